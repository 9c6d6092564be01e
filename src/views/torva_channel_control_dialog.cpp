/*
 * Builds and runs the frameless modal dialog that edits one receiver channel, reading everything
 * from the session's channel state object and the window's TV channel state. The static show()
 * looks the channel up, records its address in HomeUiState and centres the dialog, whose
 * constructor lays out sections in one column or, for a qir8 in a low window, two. Changes of the
 * channel state, of the bus exclusive slot and of the TV state call _refresh, _refreshBusy and
 * _refreshTv. _refresh compares a Shown snapshot so that only changed widgets are redrawn. The
 * name and frequency editors commit on focus loss through a deferred handler, and the dialog ends
 * only through close(), which releases the monitoring lease and clears the recorded address.
 */
#include "torva_channel_control_dialog.h"

#include "my_uikits/circular_button.h"
#include "my_uikits/qm_address_label.h"
#include "my_uikits/qm_auto_dismiss_dialog.h"
#include "my_uikits/qm_blinking_button.h"
#include "my_uikits/qm_floating_action_button.h"
#include "my_uikits/qm_group_widget.h"
#include "my_uikits/qm_icons.h"
#include "my_uikits/qm_mute_button.h"
#include "my_uikits/qm_switch.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/qm_vertical_battery_level_bar.h"
#include "my_uikits/qm_vertical_interval_progress_bar.h"
#include "my_uikits/torva_button_factory.h"
#include "my_uikits/torva_common_ui.h"
#include "control_dialog_parts.h"
#include "control_meter_section.h"
#include "control_sections.h"
#include "home_ui_state.h"
#include "providers/frequency_entry.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"
#include "providers/tv_channel_notifier.h"
#include "utils/torva_helper.h"

#include <QCloseEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <cmath>

using namespace ControlDialogParts;

namespace {

// A frequency never reported reads "--", not 0.000.
QString frequencyText(double mhz)
{
    // Three decimals: 606.5 reads "606.500"; zero and negative values, such as the -1 defaults,
    // read "--".
    return mhz > 0 ? QString::number(mhz, 'f', 3) : QStringLiteral("--");
}

QString editorStyle(bool enabled)
{
    // A disabled editor's text takes the unlit meter colour, and a focused one's border takes the
    // primary colour.
    return QStringLiteral("QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: 6px; padding: 0px 4px; }"
                          "QLineEdit:focus { border: 1px solid %4; }")
        .arg(enabled ? QStringLiteral("white") : QmTheme::meterUnlit().name(), QmTheme::surfaceContainer().name(),
             QmTheme::outline().name(), QmTheme::primary().name());
}

// The clickable TV frame.
class TapFrame : public QFrame {
public:
    // Set only by _buildTvChannel; while empty, presses go to QFrame as usual.
    std::function<void(QPoint)> onTap;
    using QFrame::QFrame;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && onTap) {
            // The global position lets the menu be placed in screen coordinates.
            onTap(event->globalPosition().toPoint());
            event->accept();
            return;
        }
        QFrame::mousePressEvent(event);
    }
};

// Opens the country menu and applies the choice. A named coroutine: nothing is captured, the
// dialog is not touched after the wait (the choice goes to the window's TV state, when it is
// still there).
QCoro::Task<void> runCountryMenu(QPointer<QWidget> context, QPoint position, QList<QmPopupMenuItem> items,
                                 QPointer<TvChannelNotifier> tvState)
{
    // The dialog may close during the wait, which is why only QPointers are held across it.
    const std::optional<int> chosen = co_await TorvaCommonUI::showPopupMenu(context.data(), position, items);
    if (!chosen || !tvState)
        co_return;
    TvChannelNotifier &tv = *tvState;
    // The menu numbers its items from 1 (see createPopupMenuItems in _onTapDownTvChannel), so
    // choice 3 is countries[2]. The bounds check covers a country list that changed during the
    // wait.
    const int index = *chosen - 1;
    if (index >= 0 && index < tv.countries.size())
        tv.setCountry(tv.countries.at(index));
}

} // namespace

TorvaChannelControlDialog *TorvaChannelControlDialog::show(BusSession &session, HomeUiState &ui, int address, QWidget *context)
{
    // A channel that the registry cannot find (no channel object) opens no dialog.
    const std::shared_ptr<TorvaChannelNotifier> state = session.getChannelProvider(address);
    // No dialog is built and the recorded address is left as it was.
    if (!state)
        return nullptr;
    // Recorded before construction, so the address is already set while the dialog builds.
    ui.ctrlDialogAddress.set(address);
    // The parent is context's top-level window, not context itself; a null context gives a dialog
    // without a parent.
    QWidget *window = context ? context->window() : nullptr;
    auto *dialog = new TorvaChannelControlDialog(session, ui, address, state->channelModel(), window);
    // With this attribute the dialog is deleted once done() in close() has closed it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    if (window) {
        const QRect area = window->geometry();
        // With a 1280 x 800 window at the origin and a 440 x 620 dialog, the centre (639, 399)
        // minus (220, 310) puts the dialog at (419, 89).
        dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    }
    // Qualified, because the static show() of this class hides QWidget::show.
    dialog->QDialog::show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

qreal TorvaChannelControlDialog::_determineDialogSize(TorvaModel model)
{
    // This is also the fixed height of the one-column dialog and the limit used for the two-column
    // choice.
    return model == TorvaModel::qir8 ? 750 : 620;
}

bool TorvaChannelControlDialog::_isBusy() const
{
    // Any positive value in the exclusive slot counts as busy; zero or less does not.
    return _session.exclusive().value() > 0;
}

TorvaChannelControlDialog::TorvaChannelControlDialog(BusSession &session, HomeUiState &ui, int address_, TorvaModel model_, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), _session(session), _ui(ui), address(address_), model(model_),
      _log(QmLog::getLogger(QStringLiteral("TorvaChannelControlDialog"))), _dialogHeight(_determineDialogSize(model_))
{
    setObjectName(QStringLiteral("TorvaChannelControlDialog"));
    // Found once, before the sections that read it are built: the session keeps the address's
    // channel state for its whole life.
    _watched = _session.channelState(address);
    // Needed so that the corners outside the rounded shape drawn in paintEvent stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QmTheme::styleSheet());
    // The qir8's sections are 750 high one under the other; a window lower than that (a 1280 x 720
    // screen) gets them in two columns side by side: the channel and the infra-red sync on the
    // left, the EQ, antenna and encryption over the meters on the right.
    _twoColumns = model == TorvaModel::qir8 && parent && parent->window()->height() < qRound(_dialogHeight) + 2 * kWindowMargin;

    auto *column = new QVBoxLayout;
    column->setSpacing(8);
    // In one-column mode second is the same layout as column, so the sections added to second
    // stack under the others.
    auto *second = _twoColumns ? new QVBoxLayout : column;
    second->setSpacing(8);
    if (_twoColumns) {
        // Constructing the layout with this installs it as the dialog's layout.
        auto *columns = new QHBoxLayout(this);
        columns->setContentsMargins(14, 10, 14, 10);
        columns->setSpacing(16);
        columns->addLayout(column, 1);
        columns->addLayout(second, 1);
    } else {
        setLayout(column);
        column->setContentsMargins(14, 10, 14, 10);
    }

    // 1. Address, group and channel | name, TV and firmware, frequency.
    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    auto *left = new QVBoxLayout;
    left->setSpacing(10);
    left->addWidget(_buildAddressLabel(), 0, Qt::AlignLeft);
    left->addWidget(_buildAdjustGroup(QStringLiteral("Group"), QStringLiteral("Group"), &TorvaChannelControlDialog::groupUp,
                                      &TorvaChannelControlDialog::groupDown));
    left->addWidget(_buildAdjustGroup(QStringLiteral("Channel"), QStringLiteral("Channel"),
                                      &TorvaChannelControlDialog::channelUp, &TorvaChannelControlDialog::channelDown));
    left->addStretch(1);
    auto *right = new QVBoxLayout;
    right->setSpacing(10);
    // The close button sits in the top right corner: beside the name, or in two columns at the top
    // of the right one.
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(4);
    nameRow->addWidget(_buildNameGroup(), 1);
    // The lambda calls this class's close(), not QWidget::close(). That is the only path that sets
    // _closing, so closeEvent lets the dialog go.
    auto *closeButton = new CircularButton([this] { close(); }, this);
    closeButton->setObjectName(QStringLiteral("ControlCloseButton"));
    // In two columns the button goes to the top of the right column further down.
    if (!_twoColumns)
        nameRow->addWidget(closeButton, 0, Qt::AlignTop);
    right->addLayout(nameRow);
    auto *frames = new QHBoxLayout;
    frames->setSpacing(8);
    frames->addWidget(_buildTvChannel(), 1);
    frames->addWidget(_buildFixedFrame(QStringLiteral("Firmware"), QStringLiteral("Firmware"), &_firmwareValue, &_firmwareGear), 1);
    right->addLayout(frames);
    right->addWidget(_buildFrequencyGroup());
    right->addStretch(1);
    // The left column takes 3 parts of the width and the right 7.
    top->addLayout(left, 3);
    top->addLayout(right, 7);
    column->addLayout(top);

    // 2. QIR.
    _qir = new ControlQirSection(_dialogHeight, [this] { return _state(); }, this);
    column->addWidget(_qir);

    // 3. EQ | antenna and encryption (qir8 only).
    if (_twoColumns)
        second->addWidget(closeButton, 0, Qt::AlignRight | Qt::AlignTop);
    // For other models _antenna stays null, and _refresh checks for that.
    if (model == TorvaModel::qir8) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(_buildEqForModel8(), 3, Qt::AlignTop);
        _antenna = new ControlAntennaSection(_dialogHeight, [this] { return _state(); }, this);
        row->addWidget(_antenna, 7);
        second->addLayout(row);
    }

    // 4. Meters.
    if (_twoColumns)
        column->addStretch(1);
    // The stretch pushes the meters to the bottom; in two columns the stretch added to column also
    // keeps the left column's content at the top.
    second->addStretch(1);
    _meters = new ControlMeterSection(model == TorvaModel::qir8, [this] { return _state(); }, this);
    second->addWidget(_meters);

    if (_twoColumns) {
        // Two columns are 880 wide and as high as the layout asks for; one column is 440 wide and
        // 620 or 750 high.
        const QSize needed = layout()->sizeHint();
        setFixedSize(2 * kColumnWidth, needed.height());
    } else {
        setFixedSize(kColumnWidth, qRound(_dialogHeight));
    }

    connect(&_session.exclusive(), &BusExclusiveSlot::changed, this, [this] { _refreshBusy(); });
    connect(&_ui.tvChannel, &TvChannelNotifier::changed, this, [this] { _refreshTv(); });
    if (const auto held = _watched.lock())
        _watchConnection = connect(held.get(), &TorvaChannelNotifier::changed, this, [this] { _refresh(); });
    // _shown is not yet valid, so this first call draws every widget and also applies the busy
    // state.
    _refresh();
    _refreshTv();
}

TorvaChannelControlDialog::~TorvaChannelControlDialog()
{
    // Covers deletion without close(), for example when the window is torn down.
    disconnect(_watchConnection);
    // Also when the dialog goes without its close button (its window is torn down).
    _lease.release();
    // Cleared only when it still names this dialog's address, so an address recorded for another
    // dialog is left alone.
    if (_ui.ctrlDialogAddress.value() == address)
        _ui.ctrlDialogAddress.set(0);
}

std::shared_ptr<TorvaChannelNotifier> TorvaChannelControlDialog::_state() const
{
    const auto state = _watched.lock();
    // Null when the object has expired or is not bound; every operation and section checks for
    // null before acting.
    return state && state->isBound() ? state : nullptr;
}

void TorvaChannelControlDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog shown again after being hidden does not take a second lease or start a second
    // timer.
    if (_started)
        return;
    _started = true;
    // First drawing: the set-up reads run, then the live meters; the TV channel follows the
    // channel's frequency from 50 ms on.
    if (_state()) {
        // The lease is released again in close() and in the destructor.
        _lease = _session.watch(address, WatchPurpose::controlDialog);
        QTimer::singleShot(50, this, [this] {
            // From now on _refresh also pushes each frequency change to the TV state.
            _tvFollowsFrequency = true;
            if (const auto s = _state())
                _ui.tvChannel.setFrequency(s->frequency);
        });
    }
    _ui.tvChannel.refreshCountrySetting();
}

void TorvaChannelControlDialog::close()
{
    // A second call, for example a double click on the close button, does nothing.
    if (_closing)
        return;
    _log.debug(QStringLiteral("close"));
    // An edit still in an editor is committed as when it loses focus.
    if (nameEditor->hasFocus() || frequencyEditor->hasFocus()) {
        // Read before focus moves, because hasFocus() changes once it does.
        const bool name = nameEditor->hasFocus();
        // The handlers do nothing while their editor has focus, so focus is moved first and the
        // commit is made now instead of waiting for the deferred one.
        setFocus(Qt::OtherFocusReason);
        if (name)
            _onNameEditorFocusChanged();
        else
            _onFreqEditorFocusChanged();
    }
    _lease.release();
    // Set before done() so that closeEvent accepts the close, and so that eventFilter schedules no
    // further commits.
    _closing = true;
    disconnect(_watchConnection);
    _ui.ctrlDialogAddress.set(0);
    done(QDialog::Accepted);
}

void TorvaChannelControlDialog::closeEvent(QCloseEvent *event)
{
    // Only the close button ends the dialog.
    if (!_closing) {
        // Close requests from anywhere else, such as the window system, are refused.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// QDialog calls reject() on Escape; leaving it empty keeps the dialog open.
void TorvaChannelControlDialog::reject()
{
    // Escape and clicks elsewhere do not close it.
}

void TorvaChannelControlDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset keeps the 1px outline inside the widget instead of clipping it at the
    // edges.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(shape, QmTheme::surface());
    p.setPen(QPen(QmTheme::outline(), 1));
    p.drawPath(shape);
}

// --- sections ---------------------------------------------------------------------------------

QWidget *TorvaChannelControlDialog::_buildAddressLabel()
{
    // An address of zero or less shows as empty text. The label starts red until _refresh decides
    // its colour.
    _addressLabel = TorvaCommonUI::buildAddressLabel(address > 0 ? TorvaHelper::toStringAddress(address) : QString(),
                                                     114.4, 70.928, kOfflineRed, this);
    _addressLabel->setObjectName(QStringLiteral("ControlAddressLabel"));
    return _addressLabel;
}

QWidget *TorvaChannelControlDialog::_buildAdjustGroup(const QString &title, const QString &key,
                                                      void (TorvaChannelControlDialog::*onUp)(),
                                                      void (TorvaChannelControlDialog::*onDown)())
{
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Shows "--" until the first _refresh gives a value.
    auto *value = new QmAddressLabel(QStringLiteral("--"), 64.68, 71.148, Qt::transparent, content);
    value->setObjectName(QStringLiteral("Control%1Value").arg(key));
    row->addWidget(value);
    auto *arrows = new QVBoxLayout;
    arrows->setSpacing(6);
    arrows->addStretch(1);
    // The member-function pointer is called on this; _arrow also records the action so that a busy
    // bus can remove it.
    arrows->addWidget(_arrow(23.9316, true, QStringLiteral("Control%1Up").arg(key), [this, onUp] { (this->*onUp)(); }, content));
    arrows->addWidget(_arrow(23.9316, false, QStringLiteral("Control%1Down").arg(key), [this, onDown] { (this->*onDown)(); }, content));
    arrows->addStretch(1);
    row->addLayout(arrows);
    // The key ("Group", "Channel" or "Eq") is how _setStepperValue and _refresh find this label.
    _stepperValues.insert(key, value);
    auto *group = new QmGroupWidget(title, content, kFrameGrey, QmTheme::surface(), 6, 8, this);
    group->setObjectName(QStringLiteral("Control%1Group").arg(key));
    return group;
}

QWidget *TorvaChannelControlDialog::_buildNameGroup()
{
    nameEditor = new QLineEdit;
    nameEditor->setObjectName(QStringLiteral("ControlNameEditor"));
    nameEditor->setMaxLength(6);
    nameEditor->setAlignment(Qt::AlignCenter);
    nameEditor->setFont(QmTheme::font(42));
    nameEditor->setStyleSheet(editorStyle(true));
    nameEditor->setFixedHeight(50);
    // Routes the editor's focus events to eventFilter, which commits the edit.
    nameEditor->installEventFilter(this);
    // Return commits, as leaving the editor does.
    connect(nameEditor, &QLineEdit::returnPressed, this, [this] { setFocus(Qt::OtherFocusReason); });
    auto *group = new QmGroupWidget(QStringLiteral("Name"), nameEditor, kFrameGrey, QmTheme::surface(), 6, 12, this);
    group->setObjectName(QStringLiteral("ControlNameGroup"));
    return group;
}

QWidget *TorvaChannelControlDialog::_buildFixedFrame(const QString &label, const QString &key, QLabel **value, QLabel **gear)
{
    // Both the TV and firmware frames are TapFrames; only the TV frame gets an onTap.
    auto *frame = new TapFrame(this);
    frame->setObjectName(QStringLiteral("Control%1Frame").arg(key));
    frame->setStyleSheet(QStringLiteral("QFrame#Control%1Frame { border: 1px solid %2; border-radius: 6px; }")
                             .arg(key, QmTheme::outline().name()));
    frame->setFixedHeight(44);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(4);
    auto *name = new QLabel(label, frame);
    name->setFont(QmTheme::font(16));
    name->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(kFrameGrey.name()));
    row->addWidget(name);
    row->addStretch(1);
    *value = new QLabel(frame);
    (*value)->setObjectName(QStringLiteral("Control%1Value").arg(key));
    (*value)->setFont(QmTheme::monoFont(24));
    (*value)->setStyleSheet(QStringLiteral("color: white; border: none;"));
    (*value)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The value label starts hidden and the gear icon stands in its place; _refresh and _refreshTv
    // swap which one shows.
    row->addWidget(*value);
    *gear = new QLabel(frame);
    (*gear)->setObjectName(QStringLiteral("Control%1Gear").arg(key));
    (*gear)->setPixmap(QmIcons::settings(kFrameGrey).pixmap(QSize(22, 22), devicePixelRatioF()));
    (*gear)->setStyleSheet(QStringLiteral("border: none;"));
    row->addWidget(*gear);
    (*value)->hide();
    return frame;
}

QWidget *TorvaChannelControlDialog::_buildTvChannel()
{
    QWidget *frame = _buildFixedFrame(QStringLiteral("TV"), QStringLiteral("Tv"), &_tvValue, &_tvGear);
    frame->setCursor(Qt::PointingHandCursor);
    // _buildFixedFrame returns a TapFrame, so the cast holds.
    static_cast<TapFrame *>(frame)->onTap = [this](QPoint position) { _onTapDownTvChannel(position); };
    return frame;
}

QWidget *TorvaChannelControlDialog::_buildFrequencyGroup()
{
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *left = new QVBoxLayout;
    left->setSpacing(4);
    frequencyEditor = new QLineEdit(content);
    frequencyEditor->setObjectName(QStringLiteral("ControlFrequencyEditor"));
    // Seven characters fit three digits, a point and three decimals, as in "606.125".
    frequencyEditor->setMaxLength(7);
    frequencyEditor->setAlignment(Qt::AlignCenter);
    frequencyEditor->setFont(QmTheme::monoFont(36));
    frequencyEditor->setStyleSheet(editorStyle(true));
    frequencyEditor->setFixedHeight(48);
    // One to three digits, an optional point and up to three decimals; anything typed beyond a
    // matching beginning is refused.
    frequencyEditor->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{1,3}\\.?\\d{0,3}")), frequencyEditor));
    // Its focus events go to eventFilter, the same way as the name editor's.
    frequencyEditor->installEventFilter(this);
    connect(frequencyEditor, &QLineEdit::returnPressed, this, [this] { setFocus(Qt::OtherFocusReason); });
    left->addWidget(frequencyEditor);
    // The text is set in _refresh from the channel's start and end frequencies.
    _rangeLabel = new QLabel(content);
    _rangeLabel->setObjectName(QStringLiteral("ControlFrequencyRange"));
    _rangeLabel->setFont(QmTheme::monoFont(16));
    _rangeLabel->setStyleSheet(QStringLiteral("color: %1;").arg(kFrameGrey.name()));
    _rangeLabel->setAlignment(Qt::AlignCenter);
    left->addWidget(_rangeLabel);
    row->addLayout(left, 1);
    auto *arrows = new QVBoxLayout;
    arrows->setSpacing(8);
    arrows->addWidget(_arrow(34, true, QStringLiteral("ControlFrequencyUp"), [this] {
        // Does nothing while the channel state is unbound.
        if (const auto s = _state())
            s->frequencyUp();
    }, content));
    arrows->addWidget(_arrow(34, false, QStringLiteral("ControlFrequencyDown"), [this] {
        if (const auto s = _state())
            s->frequencyDown();
    }, content));
    row->addLayout(arrows);
    auto *group = new QmGroupWidget(QStringLiteral("Frequency (MHz)"), content, kFrameGrey, QmTheme::surface(), 6, 12, this);
    group->setObjectName(QStringLiteral("ControlFrequencyGroup"));
    return group;
}

QWidget *TorvaChannelControlDialog::_buildEqForModel8()
{
    // Without a channel state the section is an empty box.
    if (!_state()) {
        auto *empty = new QWidget(this);
        // There is no "Eq" entry in _stepperValues in this case, so _refresh leaves the EQ alone.
        // The check runs only once, at construction.
        empty->setFixedSize(1, 1);
        return empty;
    }
    return _buildAdjustGroup(QStringLiteral("EQ"), QStringLiteral("Eq"), &TorvaChannelControlDialog::_eqUp,
                             &TorvaChannelControlDialog::_eqDown);
}

QmFloatingActionButton *TorvaChannelControlDialog::_arrow(qreal size, bool up, const QString &name,
                                                         std::function<void()> action, QWidget *parent)
{
    auto *button = TorvaButtonFactory::buildIconFAB(size, up ? QmIcons::arrowUp() : QmIcons::arrowDown(), action, parent);
    button->setObjectName(name);
    // The action is kept beside the button so that _refreshBusy can swap in an empty QmAction
    // while busy and restore this one afterwards.
    _busyButtons.append({button, std::move(action)});
    return button;
}

// --- editors and menus ------------------------------------------------------------------------

bool TorvaChannelControlDialog::eventFilter(QObject *watched, QEvent *event)
{
    // FocusIn also schedules a commit, but the handlers return early while their editor has focus,
    // so nothing is committed then.
    if (event->type() == QEvent::FocusOut || event->type() == QEvent::FocusIn) {
        // A popup (menu) takes the focus only for a moment; the editor keeps it.
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        // While closing, close() has already committed directly.
        if (reason != Qt::PopupFocusReason && !_closing) {
            // Handled once the focus has settled; several focus events in a row make one
            // commit.
            if (watched == nameEditor && !_nameCommitPending) {
                _nameCommitPending = true;
                // A zero-delay timer runs after the pending focus events, and the flag folds a
                // FocusOut and FocusIn in the same pass into one call that sees the final focus.
                QTimer::singleShot(0, this, [this] {
                    _nameCommitPending = false;
                    _onNameEditorFocusChanged();
                });
            } else if (watched == frequencyEditor && !_frequencyCommitPending) {
                _frequencyCommitPending = true;
                QTimer::singleShot(0, this, [this] {
                    _frequencyCommitPending = false;
                    _onFreqEditorFocusChanged();
                });
            }
        }
    }
    // Events are only observed, never swallowed.
    return QDialog::eventFilter(watched, event);
}

void TorvaChannelControlDialog::_onNameEditorFocusChanged()
{
    if (nameEditor->hasFocus())
        return;
    const QString text = nameEditor->text();
    // lastName follows the state in _refresh, so only text that differs from the channel's current
    // name is sent.
    if (text == lastName)
        return;
    const auto state = _state();
    if (!state)
        return;
    state->rename(text);
    // Set at once, so a later commit with the same text sends no second rename.
    lastName = text;
}

void TorvaChannelControlDialog::_onFreqEditorFocusChanged()
{
    if (frequencyEditor->hasFocus())
        return;
    const auto state = _state();
    if (!state)
        return;
    const FrequencyEntry::Result entry =
        FrequencyEntry::evaluate(frequencyEditor->text(), state->frequency, state->startFrequency, state->endFrequency);
    switch (entry.kind) {
    case FrequencyEntry::Result::Kind::unchanged:
        return;
    case FrequencyEntry::Result::Kind::refused:
        _revertEditorFrequency(state->frequency);
        return;
    case FrequencyEntry::Result::Kind::accepted:
        if (entry.snapped)
            frequencyEditor->setText(frequencyText(entry.kHz / 1000.0));
        state->setFrequency(entry.kHz / 1000.0);
        return;
    }
}

void TorvaChannelControlDialog::_revertEditorFrequency(double frequency)
{
    QmAutoDismissDialog::showWarning(this, QStringLiteral("Out of range"));
    // The editor goes back to the channel's current frequency.
    frequencyEditor->setText(frequencyText(frequency));
}

void TorvaChannelControlDialog::_onTapDownTvChannel(QPoint globalPosition)
{
    const TvChannelNotifier &tv = _ui.tvChannel;
    // Without labels there is nothing to choose, so no menu opens.
    if (tv.countryLabels.isEmpty())
        return;
    // The task is not awaited, and the dialog may close while the menu is open. The menu opens 60
    // px left of and 30 px below the tap, with the current country marked by its 1-based index.
    runCountryMenu(this, globalPosition + QPoint(-60, 30),
                   TorvaCommonUI::createPopupMenuItems(tv.countryLabels, 1, tv.selectedCountryIndex + 1),
                   QPointer<TvChannelNotifier>(&_ui.tvChannel));
}

// --- operations ---------------------------------------------------------------------------------

void TorvaChannelControlDialog::groupUp()
{
    // Each operation does nothing while the channel state is unbound.
    if (const auto s = _state())
        s->groupUp();
}

void TorvaChannelControlDialog::groupDown()
{
    if (const auto s = _state())
        s->groupDown();
}

void TorvaChannelControlDialog::channelUp()
{
    if (const auto s = _state())
        s->channelUp();
}

void TorvaChannelControlDialog::channelDown()
{
    if (const auto s = _state())
        s->channelDown();
}

void TorvaChannelControlDialog::_eqUp()
{
    if (const auto s = _state())
        s->eqUp();
}

void TorvaChannelControlDialog::_eqDown()
{
    if (const auto s = _state())
        s->eqDown();
}

// --- redrawing ------------------------------------------------------------------------------------

void TorvaChannelControlDialog::_setStepperValue(const QString &key, int value, int minimum)
{
    // A value below minimum shows "--". For example, group 0 with minimum 1, which _refresh passes
    // for a user-defined frequency, shows "--". A key that has no label changes nothing.
    if (QmAddressLabel *label = _stepperValues.value(key))
        label->setText(value < minimum ? QStringLiteral("--") : TorvaHelper::toStringAddress(value));
}

void TorvaChannelControlDialog::_setFrequencyText(double frequency)
{
    frequencyEditor->setText(frequencyText(frequency));
}

void TorvaChannelControlDialog::_refresh()
{
    const std::shared_ptr<TorvaChannelNotifier> s = _state();
    Shown now;
    // valid marks the snapshot as drawn, so the next call compares against it instead of redrawing
    // everything.
    now.valid = true;
    now.hasState = bool(s);
    if (s) {
        now.offline = s->isOffline;
        now.name = s->name;
        now.frequency = s->frequency;
        now.start = s->startFrequency;
        now.end = s->endFrequency;
        // A user-defined frequency has no group or channel, so both become 0 and show "--".
        now.group = s->isUserDefinedFrequency ? 0 : s->group;
        now.channel = s->isUserDefinedFrequency ? 0 : s->channel;
        now.eq = s->eqLevel;
        now.sq = s->sqLevel;
        now.af = s->afLevel;
        now.battery = s->batteryLevel;
        now.rfA = s->rfLevelA;
        now.rfB = s->rfLevelB;
        now.antenna = int(s->antenna);
        now.phase = int(s->antennaPhase);
        now.mute = s->isMute;
        now.encryption = s->isEncryption;
        now.qiring = s->isQIRing();
        now.firmware = s->channelFirmwareVersion();
    } else {
        // Without a state the EQ is -1 (empty text) and the firmware is empty (the gear shows);
        // hasState false turns the address red.
        now.group = now.channel = 0;
        now.eq = -1;
        now.sq = now.af = now.battery = now.rfA = now.rfB = 0;
        now.antenna = now.phase = int(TorvaAntenna::phase);
        now.firmware.clear();
    }
    const Shown was = _shown;
    // True only on the first call, because _shown starts with valid false.
    const bool all = !was.valid;

    if (all || now.offline != was.offline || now.hasState != was.hasState)
        _addressLabel->setColour(now.offline || !now.hasState ? kOfflineRed : QColor(Qt::black));
    if (all || now.group != was.group)
        _setStepperValue(QStringLiteral("Group"), now.group, 1);
    if (all || now.channel != was.channel)
        _setStepperValue(QStringLiteral("Channel"), now.channel, 1);
    if (all || now.eq != was.eq) {
        if (QmAddressLabel *eq = _stepperValues.value(QStringLiteral("Eq")))
            eq->setText(now.eq < 0 ? QString() : TorvaHelper::toStringAddress(now.eq));
    }
    if (all || now.name != was.name) {
        lastName = now.name;
        // Text the user is typing is not overwritten, but lastName still moves on, so a commit is
        // compared against the latest name.
        if (!nameEditor->hasFocus())
            nameEditor->setText(now.name);
    }
    if (all || now.frequency != was.frequency) {
        _setFrequencyText(now.frequency);
        // The TV follows only after the delay started in showEvent.
        if (_tvFollowsFrequency)
            _ui.tvChannel.setFrequency(now.frequency);
    }
    if (all || now.start != was.start || now.end != was.end)
        _rangeLabel->setText(frequencyText(qMax(0.0, now.start)) + QStringLiteral(" ~ ") + frequencyText(qMax(0.0, now.end)));
    if (all || now.firmware != was.firmware) {
        _firmwareValue->setText(now.firmware);
        // With no firmware the gear icon shows in place of the text.
        _firmwareValue->setVisible(!now.firmware.isEmpty());
        _firmwareGear->setVisible(now.firmware.isEmpty());
    }
    if (all || now.qiring != was.qiring)
        _qir->showSyncing(now.qiring);
    // The antenna and meter sections are updated on every call, without a comparison.
    if (_antenna)
        _antenna->show(now.antenna, now.encryption);
    _meters->show(ControlMeterSection::Levels{now.rfA, now.rfB, now.phase, now.sq, now.af, now.battery, now.mute});
    // busy belongs to _refreshBusy; it is carried over so that this snapshot does not reset it.
    now.busy = was.busy;
    _shown = now;
    if (all)
        _refreshBusy();
}

void TorvaChannelControlDialog::_refreshBusy()
{
    const bool busy = _isBusy();
    // busy starts at -1, so the first call never matches and always applies the state.
    if (int(busy) == _shown.busy)
        return;
    _shown.busy = int(busy);
    for (const auto &[button, action] : std::as_const(_busyButtons))
        button->setOnPressed(busy ? QmAction() : action);
    nameEditor->setEnabled(!busy);
    // The style is set again so that the text colour follows the enabled state.
    nameEditor->setStyleSheet(editorStyle(!busy));
    frequencyEditor->setEnabled(!busy);
    frequencyEditor->setStyleSheet(editorStyle(!busy));
    _meters->setBusy(busy);
    _qir->setBusy(busy);
}

void TorvaChannelControlDialog::_refreshTv()
{
    const int tv = _ui.tvChannel.tvChannel;
    // A negative value gives empty text and shows the gear, 0 reads "--", and any other number,
    // such as 21, reads "21".
    const QString text = tv < 0 ? QString() : tv == 0 ? QStringLiteral("--") : QString::number(tv);
    _tvValue->setText(text);
    _tvValue->setVisible(!text.isEmpty());
    _tvGear->setVisible(text.isEmpty());
}
