/*
 * Builds and maintains the tile for one channel slot of a rack receiver. The constructor seeds
 * rxAddressProvider from the receiver, and every later change of that value runs _rebuild.
 * _rebuild refreshes the watch lease, looks up the address's channel state, rebinds its changed
 * signal and recreates the whole content panel. Between rebuilds, _onNotifierChanged only pushes
 * meter levels and the QIR blink into the widgets that already exist, and it falls back to a
 * rebuild when the offline state flips. _updateButtons runs after each rebuild and on each change
 * of the session's exclusive slot. A press on the address label opens a popup menu, and the chosen
 * address is written back to both the receiver and the provider.
 */
#include "rx_channel_widget.h"

#include "my_uikits/qm_address_label.h"
#include "my_uikits/qm_blinking_button.h"
#include "my_uikits/qm_snack_bar.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/qm_vertical_battery_level_bar.h"
#include "my_uikits/qm_vertical_interval_progress_bar.h"
#include "my_uikits/torva_button_factory.h"
#include "my_uikits/torva_common_ui.h"
#include "models/racks_model.h"
#include "home_ui_state.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString twoDigits(int address)
{
    // Pads to at least two decimal digits: 7 gives "07", 42 stays "42", and a longer number is not
    // cut.
    return QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0'));
}

QLabel *meterTitle(const QString &text, qreal width, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // The font is half the given width but at least 8, so a width of 30 gives 15 and a width of 10
    // gives 8. The label is at least 14 pixels wide, rounded up.
    label->setFont(QmTheme::monoFont(qMax<qreal>(8, width * 0.5), QFont::Bold));
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    label->setAlignment(Qt::AlignCenter);
    label->setFixedWidth(qCeil(qMax<qreal>(width, 14)));
    return label;
}

// Paints the tile's dark rounded panel behind its content.
class TilePanel : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A corner radius of 4 over the whole widget rect, antialiased so the corners stay smooth.
        shape.addRoundedRect(QRectF(rect()), 4, 4);
        p.fillPath(shape, QmTheme::surfaceHigh());
    }
};

} // namespace

// componentWidth is 24% of the tile width. It sizes the label, the QIR and "..." buttons and every
// gap, so a 200-wide tile gives 48.
RxChannelWidget::RxChannelWidget(BusSession &session, HomeUiState &ui, qreal height, int slot, std::weak_ptr<Receiver> receiver, qreal width, QWidget *parent)
    : QWidget(parent), _session(session), _ui(ui), receiver(std::move(receiver)), slot(slot), tileWidth(width), tileHeight(height),
      componentWidth(width * 0.24), _log(QmLog::getLogger(QStringLiteral("RxChannelWidget")))
{
    setObjectName(QStringLiteral("RxChannelWidget"));
    setFixedSize(qRound(tileWidth), qRound(tileHeight));
    // The provider is seeded before its changed signal is connected, so this set does not run
    // _rebuild. The explicit call at the end builds the first content.
    rxAddressProvider.set(getAddress());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    connect(&rxAddressProvider, &QmIntProvider::changed, this, &RxChannelWidget::_rebuild);
    // The home tab and dialog address are hooked to the lease once here, because _rebuild runs
    // many times.
    _setupEventListener(rxAddressProvider.value());
    // The exclusive slot only affects whether the buttons act, so its changes go to _updateButtons
    // rather than to a full rebuild.
    connect(&_session.exclusive(), &BusExclusiveSlot::changed, this, &RxChannelWidget::_updateButtons);
    _rebuild();
}

RxChannelWidget::~RxChannelWidget()
{
    // The notifier is only held weakly and can outlive the tile, so its connection is cut
    // explicitly.
    QObject::disconnect(_notifierConnection);
    // The tile's lease goes with it: the channel stays polled only for its other watchers.
}

int RxChannelWidget::getAddress() const
{
    const auto r = receiver.lock();
    if (!r || slot < 0 || slot >= r->addressOfChannels.size()) {
        _log.warning(QString::number(slot) + QStringLiteral(" getAddress failed."));
        return 0;
    }
    const qint64 address = r->addressOfChannels.at(slot);
    // A stored address outside 1 to 99, including 0 or a negative value, also reads as 0, but
    // without a warning.
    return address > 0 && address <= 99 ? int(address) : 0;
}

void RxChannelWidget::_setupEventListener(int)
{
    connect(&_ui.homeTab, &QmIntProvider::changed, this, &RxChannelWidget::_updateLease);
    connect(&_ui.ctrlDialogAddress, &QmIntProvider::changed, this, &RxChannelWidget::_updateLease);
}

// The tile watches its channel while it is seen: on the Device Arrangement tab, unless the
// control dialog of another channel is open.
void RxChannelWidget::_updateLease()
{
    const int a = rxAddressProvider.value();
    const int dialog = _ui.ctrlDialogAddress.value();
    // On the Device Arrangement tab with the dialog of address 12 open, tile 12 stays seen and
    // tile 5 does not. With no dialog (a value below 1), every tile with an address is seen. An
    // empty slot (a = 0) never holds a lease.
    const bool seen = a > 0 && _ui.homeTab.value() == HomeUiState::kDeviceArrangementTab && (dialog < 1 || dialog == a);
    if (!seen) {
        _lease.release();
        return;
    }
    // An existing lease for the same address is kept instead of being watched again on every call.
    // A changed address replaces the lease with a new watch.
    if (!_lease.isHeld() || _lease.address() != a)
        _lease = _session.watch(a, WatchPurpose::tile);
}

void RxChannelWidget::_rebuild()
{
    const int a = rxAddressProvider.value();
    // Every rebuild re-evaluates the lease, because the address may be the one that just changed.
    _updateLease();

    // The address's channel state, found once per address: a scan that finds the channel binds
    // it, and its change redraws the tile.
    std::shared_ptr<TorvaChannelNotifier> notifier = a > 0 ? _session.channelState(a) : nullptr;
    // Only a different notifier rebinds the changed signal, so rebuilding for the same address
    // never stacks duplicate connections.
    if (notifier != _notifier.lock()) {
        QObject::disconnect(_notifierConnection);
        _notifierConnection = {};
        _notifier = notifier;
        if (notifier)
            _notifierConnection = connect(notifier.get(), &TorvaChannelNotifier::changed, this, &RxChannelWidget::_onNotifierChanged);
    }
    // The channel counts as offline with no state, with a state not bound to a found channel, or
    // with one that reports offline. _onNotifierChanged compares against this same expression.
    _offline = !notifier || !notifier->isBound() || notifier->isOffline;
    _log.debug(QStringLiteral("%1:%2 build,  offline : %3").arg(slot).arg(a).arg(_offline ? "yes" : "no"));

    // Draw the tile anew.
    if (_content) {
        _content->hide();
        // deleteLater defers the deletion to the event loop. A rebuild started from a handler of
        // one of the old widgets therefore does not delete that widget under itself.
        _content->deleteLater();
    }
    // These pointers refer to widgets that are going away. They are set again only for widgets
    // recreated below, and the update methods skip null ones.
    _qir = nullptr;
    _more = nullptr;
    _rf = _af = nullptr;
    _battery = nullptr;

    _content = new TilePanel(this);
    layout()->addWidget(_content);
    // m is the common gap, 14% of componentWidth: 48 gives about 6.7, which rounds to 7. The left
    // margin adds 10 to it.
    const qreal m = componentWidth * 0.14;
    auto *row = new QHBoxLayout(_content);
    row->setContentsMargins(qRound(10 + m), qRound(m), qRound(m), qRound(m));
    row->setSpacing(0);

    auto *left = new QVBoxLayout;
    left->setSpacing(0);
    // Only an assigned address that is offline turns the error colour. An empty slot stays black
    // and shows "+".
    const QColor colour = a > 0 && _offline ? QmTheme::error() : QColor(Qt::black);
    _label = TorvaCommonUI::buildAddressLabel(a > 0 ? twoDigits(a) : QStringLiteral("+"), componentWidth,
                                              componentWidth * 0.65, colour, _content);
    _label->setObjectName(QStringLiteral("RxChannelAddress"));
    _label->setCursor(Qt::PointingHandCursor);
    _label->setToolTip(QStringLiteral("Choose the channel of this slot"));
    _label->installEventFilter(this);
    left->addWidget(_label);
    // QIR and "..." exist only for an assigned, online channel. Otherwise the column just
    // stretches below the label.
    if (a > 0 && !_offline && notifier) {
        left->addStretch(1);
        _qir = new QmBlinkingButton(QStringLiteral("QIR"), notifier->isQIRing(), {},
                                    QSizeF(componentWidth, componentWidth * 0.6), _content);
        _qir->setObjectName(QStringLiteral("RxChannelQir"));
        left->addWidget(_qir);
        left->addSpacing(qRound(m));
        _more = _createButton(_content);
        left->addWidget(_more);
    } else {
        left->addStretch(1);
    }
    row->addLayout(left);

    // The divider and meters appear for any assigned address, online or not. When offline, they
    // read the notifier if there is one and zero if not.
    if (a > 0) {
        row->addSpacing(qRound(m));
        auto *divider = new QWidget(_content);
        divider->setFixedWidth(1);
        divider->setAttribute(Qt::WA_StyledBackground);
        divider->setStyleSheet(QStringLiteral("background: %1;").arg(QmTheme::meterUnlit().name()));
        row->addWidget(divider);
        row->addWidget(_createRightPart(_content));
    }
    row->addStretch(1);
    // Runs last so that freshly made buttons get the current exclusive state.
    _updateButtons();
}

QPushButton *RxChannelWidget::_createButton(QWidget *parent)
{
    // The height is 60% of componentWidth, capped at 50: 48 gives 28.8 and 100 gives 50. The font
    // is 46% of that height.
    const qreal height = qMin<qreal>(componentWidth * 0.6, 50);
    auto *button = TorvaButtonFactory::buildFilledButton(QStringLiteral("..."), QSizeF(componentWidth, height), {},
                                                         [this] {
                                                             // The address is read at press time, not at build
                                                             // time. Nothing happens without an address or
                                                             // without a showControlDialog handler.
                                                             const int a = rxAddressProvider.value();
                                                             if (a > 0 && _ui.showControlDialog)
                                                                 _ui.showControlDialog(this, a);
                                                         },
                                                         parent);
    button->setObjectName(QStringLiteral("RxChannelMore"));
    button->setFont(QmTheme::font(height * 0.46, QFont::Bold));
    button->setStyleSheet(button->styleSheet() + QStringLiteral("QPushButton { padding: 0px; }"));
    return button;
}

QWidget *RxChannelWidget::_createRightPart(QWidget *parent)
{
    const qreal w = tileWidth;
#ifdef Q_OS_WIN
    const qreal barWidth = w * 0.106;
#else
    const qreal barWidth = w * 0.11;
#endif
    // For a 200-wide tile the bars are 21.2 (Windows) or 22 wide, and the battery is 15 wide and
    // 74% of that tall.
    const qreal batteryWidth = w * 0.075;
    const qreal g = componentWidth * 0.14;
    const auto notifier = _notifier.lock();

    auto *part = new QWidget(parent);
    auto *row = new QHBoxLayout(part);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Builds one column aligned to the bottom by its leading stretch: an optional picture and gap,
    // then the meter, then its title, all centred.
    auto column = [part](QWidget *meter, const QString &title, qreal width, QWidget *above = nullptr,
                         int aboveGap = 0) {
        auto *c = new QVBoxLayout;
        c->setSpacing(1);
        c->addStretch(1);
        if (above) {
            c->addWidget(above, 0, Qt::AlignHCenter);
            c->addSpacing(aboveGap);
        }
        c->addWidget(meter, 0, Qt::AlignHCenter);
        c->addWidget(meterTitle(title, width, part), 0, Qt::AlignHCenter);
        return c;
    };

    // RF shows the stronger of levels A and B clamped to 0..6, so A 3 and B 8 gives 6. Without a
    // notifier every meter starts at 0.
    const int rf = notifier ? std::clamp(std::max(notifier->rfLevelA, notifier->rfLevelB), 0, 6) : 0;
    _rf = new QmVerticalIntervalProgressBar(rf, 6, barWidth, part);
    _rf->setObjectName(QStringLiteral("RxChannelRf"));
    _af = new QmVerticalIntervalProgressBar(notifier ? notifier->afLevel : 0, 6, barWidth, part);
    _af->setObjectName(QStringLiteral("RxChannelAf"));
    _battery = new QmVerticalBatteryLevelBar(notifier ? notifier->batteryLevel : 0, batteryWidth, batteryWidth * 0.74, part);
    _battery->setObjectName(QStringLiteral("RxChannelBattery"));
    // The microphone picture: w x 0.07 wide, but never so tall that the battery column would not
    // fit the tile.
    auto *mic = new QLabel(part);
    // The box is at least 8 wide and a fifth of the tile tall. KeepAspectRatio fits the picture
    // inside it.
    const QSizeF micBox(qMax<qreal>(8, w * 0.07), tileHeight * 0.2);
    QPixmap micPicture(QStringLiteral(":/assets/images/microphone.png"));
    // If the resource does not load, the label stays empty and keeps its default size.
    if (!micPicture.isNull()) {
        // Scaling in device pixels and then setting the ratio keeps the picture sharp on high-DPI
        // screens, while the label itself is sized in logical pixels.
        const qreal dpr = devicePixelRatioF();
        micPicture = micPicture.scaled((micBox * dpr).toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        micPicture.setDevicePixelRatio(dpr);
        mic->setPixmap(micPicture);
        mic->setFixedSize((QSizeF(micPicture.size()) / dpr).toSize());
    }

    // Each gap is a multiple of g. For g = 7 the gaps are 7 before RF, 11 (10.5 rounded) before AF
    // and 24 (23.8) before the battery.
    row->addSpacing(qRound(g));
    row->addLayout(column(_rf, QStringLiteral("RF"), barWidth));
    row->addSpacing(qRound(1.5 * g));
    row->addLayout(column(_af, QStringLiteral("AF"), barWidth));
    row->addSpacing(qRound(3.4 * g));
    row->addLayout(column(_battery, QStringLiteral("BA"), batteryWidth, mic, qRound(w * 0.021)));
    return part;
}

void RxChannelWidget::_onNotifierChanged()
{
    const auto notifier = _notifier.lock();
    // Returns quietly once the channel state has been destroyed.
    if (!notifier)
        return;
    // A flip of the offline state changes which widgets exist, so it needs a full rebuild rather
    // than an update.
    if ((!notifier->isBound() || notifier->isOffline) != _offline) {
        _rebuild();
        return;
    }
    if (_rf) {
        // A level under the calibration's low point or over its top shows as an empty or a full bar.
        const int rf = std::clamp(std::max(notifier->rfLevelA, notifier->rfLevelB), 0, 6);
        // Each setter runs only when the value differs, so unchanged updates set nothing.
        if (_rf->level() != rf)
            _rf->setLevel(rf);
    }
    if (const int af = std::clamp(notifier->afLevel, 0, 6); _af && _af->level() != af)
        _af->setLevel(af);
    if (_battery && _battery->level() != notifier->batteryLevel)
        _battery->setLevel(notifier->batteryLevel);
    if (_qir && _qir->isBlinking() != notifier->isQIRing())
        _qir->setBlinking(notifier->isQIRing());
}

void RxChannelWidget::_updateButtons()
{
    // The bus is idle when no exclusive slot is taken (a value below 1). Otherwise QIR presses do
    // nothing and "..." is disabled.
    const bool idle = _session.exclusive().value() < 1;
    if (_qir) {
        // The handler captures a weak copy, so a press after the channel state is gone does
        // nothing. The coroutine it starts holds a shared copy while qir() runs.
        std::weak_ptr<TorvaChannelNotifier> weak = _notifier;
        if (idle) {
            _qir->setOnPressed([weak] {
                if (auto notifier = weak.lock())
                    _runQir(notifier);
            });
        } else {
            _qir->setOnPressed({});
        }
    }
    if (_more)
        _more->setEnabled(idle);
}

QCoro::Task<void> RxChannelWidget::_runQir(std::shared_ptr<TorvaChannelNotifier> notifier)
{
    co_await notifier->qir();
}

// ---------------------------------------------------------------------------------------------
// Assigning a channel

QList<int> RxChannelWidget::getAvailableChannelList() const
{
    // Every address placed in a slot is excluded, including this slot's own address, so the menu
    // never offers the current address again.
    const QList<qint64> placed = _ui.racks.getSelectedChannelList();
    QList<int> available;
    for (int address : _session.foundAddressList()) {
        if (!placed.contains(address))
            available << address;
    }
    return available;
}

QList<std::pair<int, QString>> RxChannelWidget::channelMenuEntries() const
{
    QList<std::pair<int, QString>> entries;
    // "None" is offered only when there is an address to clear.
    if (getAddress() > 0)
        entries.append({0, QStringLiteral("None")});
    for (int address : getAvailableChannelList())
        entries.append({address, twoDigits(address)});
    return entries;
}

void RxChannelWidget::doSelectChannel(int address)
{
    const auto r = receiver.lock();
    if (!r)
        return;
    // The receiver is written first and then the provider, whose change rebuilds the tile. Nothing
    // changes when the receiver is gone.
    r->setChannel(slot, address);
    rxAddressProvider.set(address);
    emit edited();
}

bool RxChannelWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Only a left press on the current label opens the menu and is consumed; other buttons and
    // events pass on. Each rebuild makes a new label that installs this filter again.
    if (watched == _label && event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            openAddressMenu(mouse->globalPosition().toPoint());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RxChannelWidget::openAddressMenu(QPoint globalPosition)
{
    // With no found channel, a two-second message is shown instead of the menu.
    if (_session.foundChannelCount() == 0) {
        QmSnackBar::showMessage(this, QStringLiteral("No channel available."), 2000);
        return;
    }
    // The QPointer lets the coroutine notice when the tile is deleted while the menu is open.
    _runMenu(QPointer<RxChannelWidget>(this), globalPosition);
}

QCoro::Task<void> RxChannelWidget::_runMenu(QPointer<RxChannelWidget> tile, QPoint globalPosition)
{
    QList<QmPopupMenuItem> items;
    const QFont font = QmTheme::font(20, QFont::Bold);
    for (const auto &[value, text] : tile->channelMenuEntries()) {
        QmPopupMenuItem item;
        item.value = value;
        item.text = text;
        item.font = font;
        item.height = 48;
        items.append(item);
    }
    const std::optional<int> chosen = co_await TorvaCommonUI::showPopupMenu(tile, globalPosition, items);
    // After the await, a deleted tile or a dismissed menu ends without a change. Choosing 0 clears
    // the slot.
    if (!tile || !chosen)
        co_return;
    tile->doSelectChannel(*chosen);
}

// ---------------------------------------------------------------------------------------------
// Device-channel check

bool RxChannelWidget::isCheckingDeviceChannel() const
{
    const auto notifier = _notifier.lock();
    // True for an assigned address with no state, or with a state not yet bound. An empty slot
    // never checks.
    return rxAddressProvider.value() > 0 && (!notifier || !notifier->isBound());
}

