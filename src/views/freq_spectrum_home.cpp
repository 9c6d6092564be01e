/*
 * Builds the spectrum sub-tab for one bus address and keeps it in step with that address's
 * FreqSpectrumNotifier. The constructor builds three bands of widgets once, then binds the
 * notifier that the session returns for the selected address. Changes from the watched notifier
 * and from the channel-info list go through a RedrawThrottle into _refresh. A change of the
 * exclusive slot calls _refresh directly. _refresh rewrites texts only when they differ, and
 * enables controls from the busy, running and analysing flags. Button handlers forward to the
 * notifier; the screen itself holds only the Single/Continuous choice and the one-hot step list.
 */
#include "freq_spectrum_home.h"

#include "coordinate_dialog.h"
#include "free_channel_upload_dialog.h"
#include "freq_spectrum_chart.h"
#include "my_uikits/qm_address_label.h"
#include "my_uikits/qm_auto_dismiss_dialog.h"
#include "my_uikits/qm_blinking_button.h"
#include "my_uikits/qm_color_bg_label.h"
#include "my_uikits/qm_floating_action_button.h"
#include "my_uikits/qm_flow_layout.h"
#include "my_uikits/qm_group_widget.h"
#include "my_uikits/qm_icons.h"
#include "my_uikits/qm_snack_bar.h"
#include "my_uikits/qm_switch.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/torva_button_factory.h"
#include "my_uikits/torva_common_ui.h"
#include "providers/freq_spectrum_notifier.h"
#include "home_ui_state.h"
#include "providers/spectrum_scan_file.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"
#include "redraw_throttle.h"
#include "spectrum_file_bar.h"
#include "squelch_column.h"
#include "utils/filepath_helper.h"
#include "utils/torva_helper.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

// Background of the Total Channels and Found value labels.
const QColor kValueGrey(0xFFB0BEC5);
// Text colour of both strength readouts.
const QColor kStrengthGreen(0xFF00E676);

// A parent-owned label in the theme font at medium weight; captions here use 16 or, in the
// analysis group, 15.
QLabel *caption(const QString &text, QWidget *parent, int size = 16)
{
    auto *label = new QLabel(text, parent);
    label->setFont(QmTheme::font(size, QFont::Medium));
    return label;
}

// Comparing before setting means a refresh that changes nothing calls no setText; it serves QLabel
// and QPushButton alike.
template <typename W>
void setTextIfChanged(W *widget, const QString &text)
{
    if (widget->text() != text)
        widget->setText(text);
}

// Same compare-before-set for the colour label, whose text is optional; _refresh passes
// std::nullopt while the total is unknown.
void setColourLabel(QmColorBgLabel *label, const std::optional<QString> &text)
{
    if (label->text() != text)
        label->setText(text);
}

// Rebuilt from the current theme colours for every segment: unchecked segments are transparent
// with an outline, checked ones are filled with the accent, and hover tints only unchecked ones.
QString toggleStyleSheet()
{
    const QColor accent = QmTheme::accent();
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; padding: 5px 10px; }"
                          "QPushButton:checked { background: %3; color: %4; border-color: %3; }"
                          "QPushButton:hover:!checked { background: %5; }"
                          "QPushButton:focus { outline: none; }")
        .arg(QmTheme::onSurface().name(), QmTheme::outline().name(), accent.name(), QmTheme::onAccent().name(),
             QmTheme::surfaceHigh().name());
}

// A row of toggle buttons drawn as one segmented control.
QWidget *toggleGroup(const QStringList &labels, int minWidth, QList<QPushButton *> *buttons, const QString &objectPrefix,
                     QWidget *parent)
{
    // Buttons are appended to *buttons in label order, so callers index them like labels. Both
    // callers pass an empty list.
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto *b = new QPushButton(labels.at(i), box);
        b->setObjectName(objectPrefix + labels.at(i));
        b->setCheckable(true);
        b->setFixedHeight(34);
        b->setFont(QmTheme::font(15, QFont::Medium));
        b->setCursor(Qt::PointingHandCursor);
        // Only the first segment gets left corners and only the last gets right corners; with a
        // single label the second check appends to the first, so it gets all four.
        QString radius = QStringLiteral("border-radius: 0px;");
        if (i == 0)
            radius = QStringLiteral("border-top-left-radius: 6px; border-bottom-left-radius: 6px;");
        if (i == labels.size() - 1)
            radius += QStringLiteral("border-top-right-radius: 6px; border-bottom-right-radius: 6px;");
        b->setStyleSheet(toggleStyleSheet() + QStringLiteral("QPushButton { %1 }").arg(radius));
        row->addWidget(b);
        buttons->append(b);
    }
    // Segments as wide as each other, and each at least as wide as its text.
    int widest = minWidth;
    for (QPushButton *b : std::as_const(*buttons))
        widest = qMax(widest, b->sizeHint().width());
    for (QPushButton *b : std::as_const(*buttons))
        b->setMinimumWidth(widest);
    return box;
}

// The group selector's face while no group is chosen: a full-width dash and the menu's triangle,
// or an em dash where no installed font has the full-width one.
QString noGroupFace(const QFont &font)
{
    return QmTheme::renderableOr(QStringLiteral("\uFF0D \u25BC"), QStringLiteral("\u2014 \u25BC"), font);
}

// Scales to height times the device pixel ratio and marks the pixmap with that ratio, so it draws
// sharp at height logical pixels; for example, 46 at ratio 2.0 scales to 92 pixels. A missing
// image leaves the label empty, but it keeps its fixed height.
QLabel *picture(const QString &path, int height, QWidget *parent)
{
    auto *label = new QLabel(parent);
    QPixmap pm(path);
    if (!pm.isNull()) {
        const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
        pm = pm.scaledToHeight(int(height * dpr), Qt::SmoothTransformation);
        pm.setDevicePixelRatio(dpr);
        label->setPixmap(pm);
    }
    label->setFixedHeight(height);
    return label;
}

} // namespace

// The order matters: the bands, the throttle and the connections must exist before _bindAddress,
// which uses _squelch, _chart, _peakHoldBox and _throttle.
FreqSpectrumHome::FreqSpectrumHome(BusSession &session, HomeUiState &ui, std::function<void(int)> setTabIndex, QWidget *parent)
    : QWidget(parent), _session(session), _ui(ui), _log(QmLog::getLogger(QStringLiteral("FreqSpectrumHome"))), _setTabIndex(std::move(setTabIndex)), _watch(session)
{
    setObjectName(QStringLiteral("FreqSpectrumHome"));
    // The chooser is static and shared by every instance. It is set only while empty, so one
    // installed earlier survives construction. The filter follows the proposed suffix: a name
    // ending in .abc gives "Scan files (*.abc)".
    if (!saveFileChooser) {
        saveFileChooser = [](QWidget *parent, const QString &proposed) {
            return QFileDialog::getSaveFileName(parent, QStringLiteral("Export sweep"), proposed,
                                                QStringLiteral("Scan files (*.") + QFileInfo(proposed).suffix() + QStringLiteral(")"));
        };
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 12, 8);
    column->setSpacing(10);
    column->addWidget(_buildTopBand());
    column->addWidget(_buildMiddleBand());
    // Stretch 1 gives the bottom band, with the chart, all spare height.
    column->addWidget(_buildBottomBand(), 1);

    // The first lambda tells the throttle whether a sweep is running; the second is the redraw it
    // calls.
    _throttle = new RedrawThrottle(
        [this] { return _spectrum && _spectrum->chartState == SpectrumChartState::running; }, [this] { _refresh(); }, this);

    // A new selected address rebinds. A change of the exclusive slot refreshes immediately,
    // bypassing the throttle. Channel-info list changes take the throttled path.
    connect(&_ui.selectedAddress, &QmIntProvider::changed, this, [this](int, int current) { _bindAddress(current); });
    connect(&_session.exclusive(), &BusExclusiveSlot::changed, this, [this] { _refresh(); });
    connect(&_ui.frAnTab, &QmIntProvider::changed, this, &FreqSpectrumHome::_onFrAnTabChanged);
    connect(&_session.chInfoListProvider(), &RxChannelInfoListProvider::changed, this,
            &FreqSpectrumHome::_onStateChanged);
    // _spectrum is still null here, so the early return in _bindAddress cannot skip this first
    // bind.
    _bindAddress(_ui.selectedAddress.value());
}

// --- building ---

QWidget *FreqSpectrumHome::_buildTopBand()
{
    auto *band = new QWidget(this);
    auto *row = new QHBoxLayout(band);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);

    // Starts empty; _refresh writes the address text.
    _addressLabel = TorvaCommonUI::buildAddressLabel(QString(), 80, 60, Qt::black, band);
    _addressLabel->setObjectName(QStringLiteral("SpectrumAddressLabel"));
    row->addWidget(_addressLabel, 0, Qt::AlignVCenter);

    // Free Channel Analysis: each caption stays with its value; the pieces wrap onto a second line
    // when the window is too narrow for one.
    auto *inner = new QWidget;
    auto *g = new QmFlowLayout(inner, 10);
    g->setPrefersOneLine(true);
    g->setContentsMargins(0, 6, 0, 0);
    // Each caption and its value share one box, so the flow layout wraps them together; the value
    // is reparented into that box.
    auto piece = [inner, g](const QString &title, QWidget *value) {
        auto *box = new QWidget(inner);
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(caption(title, box, 15));
        value->setParent(box);
        row->addWidget(value, 0, Qt::AlignVCenter);
        g->addWidget(box);
    };
    // _refresh replaces this text with the chosen group's address or the no-group face; a click
    // opens the group menu through _chooseGroup.
    _groupButton = new QPushButton(inner);
    _groupButton->setObjectName(QStringLiteral("SpectrumGroupButton"));
    _groupButton->setFont(QmTheme::monoFont(16, QFont::Bold));
    _groupButton->setText(noGroupFace(_groupButton->font()));
    _groupButton->setMinimumWidth(64);
    _groupButton->setFixedHeight(34);
    _groupButton->setCursor(Qt::PointingHandCursor);
    _groupButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; padding: 4px 8px; }"
                                               "QPushButton:disabled { color: %3; }")
                                    .arg(QmTheme::surfaceHigh().name(), QmTheme::onSurface().name(),
                                         QmTheme::onSurfaceVariant().name()));
    connect(_groupButton, &QPushButton::clicked, this, &FreqSpectrumHome::_chooseGroup);
    piece(QStringLiteral("Group"), _groupButton);
    _totalLabel = TorvaCommonUI::buildColorBgLabel(34, QStringLiteral("0"), kValueGrey, inner);
    _totalLabel->setObjectName(QStringLiteral("SpectrumTotalChannels"));
    piece(QStringLiteral("Total Channels"), _totalLabel);
    // Starts at kFoundWidth; _refresh widens it to kFoundImdWidth while it shows the accepted /
    // free pair.
    _foundLabel = TorvaCommonUI::buildColorBgLabel(kFoundWidth, QStringLiteral("0"), kValueGrey, inner);
    _foundLabel->setObjectName(QStringLiteral("SpectrumFoundChannels"));
    piece(QStringLiteral("Found"), _foundLabel);
    // Intermodulation-safe upload: "Found" then reads accepted / free.
    _imdSwitch = new QmSwitch(false, [this] {
        if (_spectrum)
            _spectrum->setImdSafe(!_spectrum->imdSafe);
    }, inner);
    _imdSwitch->setObjectName(QStringLiteral("SpectrumImdSwitch"));
    _imdSwitch->setToolTip(QStringLiteral("Upload only free channels clear of the intermodulation products of the receivers on the bus"));
    piece(QStringLiteral("IMD safe"), _imdSwitch);
    _analyzeButton = TorvaButtonFactory::buildOutlinedButton(QStringLiteral("Analyze"), QIcon(), [this] { _analyze(); }, inner);
    _analyzeButton->setObjectName(QStringLiteral("SpectrumAnalyzeButton"));
    g->addWidget(_analyzeButton);
    _uploadButton = TorvaButtonFactory::buildOutlinedButton(QStringLiteral("Upload"), QIcon(), [this] { _upload(); }, inner);
    _uploadButton->setObjectName(QStringLiteral("SpectrumUploadButton"));
    g->addWidget(_uploadButton);
    auto *group = new QmGroupWidget(QStringLiteral("Free Channel Analysis"), inner, QmTheme::primary(),
                                    QmTheme::background(), 6, 10, band);
    group->setObjectName(QStringLiteral("SpectrumAnalysisGroup"));
    row->addWidget(group, 0, Qt::AlignVCenter);
    row->addStretch(1);

    // Device box
    auto *device = new QWidget(band);
    auto *d = new QHBoxLayout(device);
    d->setContentsMargins(0, 0, 0, 0);
    d->setSpacing(10);
    d->addWidget(picture(QStringLiteral(":/assets/images/torva_device.png"), 46, device), 0, Qt::AlignVCenter);
    // Created with an empty handler; _refresh installs one only while the bus is free and no sweep
    // runs.
    _qirButton = new QmBlinkingButton(QStringLiteral("QIR"), false, {}, QSizeF(80, 40), device);
    _qirButton->setObjectName(QStringLiteral("SpectrumQirButton"));
    d->addWidget(_qirButton, 0, Qt::AlignVCenter);
    d->addWidget(picture(QStringLiteral(":/assets/images/microphone.png"), 36, device), 0, Qt::AlignVCenter);
    row->addWidget(device, 0, Qt::AlignVCenter);
    return band;
}

QWidget *FreqSpectrumHome::_buildMiddleBand()
{
    auto *band = new QWidget(this);
    auto *row = new QHBoxLayout(band);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(18);

    // Frequency and strength
    auto *panel = new QWidget(band);
    // A fixed horizontal policy keeps the panel at its size hint, so spare width goes to the
    // stretch after the mode controls.
    panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto *grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->addWidget(caption(QStringLiteral("Frequency"), panel), 0, 0);
    auto *arrows = new QHBoxLayout;
    arrows->setSpacing(6);
    // Both arrows move by the selected step in kHz, which is 0 when no step is selected.
    _leftButton = TorvaButtonFactory::buildIconFAB(28, QmIcons::arrowLeft(), [this] {
        if (_spectrum)
            _spectrum->goLeftFrequency(getSelectedStepValue());
    }, panel);
    _leftButton->setObjectName(QStringLiteral("SpectrumLeftButton"));
    _rightButton = TorvaButtonFactory::buildIconFAB(28, QmIcons::arrowRight(), [this] {
        if (_spectrum)
            _spectrum->goRightFrequency(getSelectedStepValue());
    }, panel);
    _rightButton->setObjectName(QStringLiteral("SpectrumRightButton"));
    arrows->addWidget(_leftButton);
    arrows->addWidget(_rightButton);
    grid->addLayout(arrows, 0, 1);
    _frequencyText = new QLabel(panel);
    _frequencyText->setObjectName(QStringLiteral("SpectrumFrequencyText"));
    _frequencyText->setFont(QmTheme::monoFont(17, QFont::Bold));
    _frequencyText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Spans columns 2 and 3, so the frequency sits over both strength readouts.
    grid->addWidget(_frequencyText, 0, 2, 1, 2);
    grid->addWidget(caption(QStringLiteral("Strength"), panel), 1, 0);
    _strengthUv = new QLabel(panel);
    _strengthUv->setObjectName(QStringLiteral("SpectrumStrengthUv"));
    _strengthUv->setFixedWidth(90);
    _strengthDbm = new QLabel(panel);
    _strengthDbm->setObjectName(QStringLiteral("SpectrumStrengthDbm"));
    _strengthDbm->setFixedWidth(90);
    _strengthDbm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel *l : {_strengthUv, _strengthDbm}) {
        l->setFont(QmTheme::monoFont(16, QFont::Bold));
        l->setStyleSheet(QStringLiteral("color: %1;").arg(kStrengthGreen.name()));
    }
    grid->addWidget(_strengthUv, 1, 1, 1, 2);
    grid->addWidget(_strengthDbm, 1, 3);
    row->addWidget(panel);

    // Mode and step
    auto *modes = new QWidget(band);
    auto *m = new QGridLayout(modes);
    m->setContentsMargins(0, 0, 0, 0);
    m->setHorizontalSpacing(10);
    m->setVerticalSpacing(8);
    m->addWidget(caption(QStringLiteral("Sweep"), modes), 0, 0);
    QList<QPushButton *> modeButtons;
    // minWidth 0: both mode segments take the width of the wider text.
    m->addWidget(toggleGroup({QStringLiteral("Single"), QStringLiteral("Continuous")}, 0, &modeButtons,
                             QStringLiteral("SpectrumMode"), modes), 0, 1, Qt::AlignLeft);
    _singleButton = modeButtons.at(0);
    _continuousButton = modeButtons.at(1);
    // Qt toggles a checkable button on click before this runs. _pressMode then resets both checks
    // from _continuous, which also undoes the click while a sweep runs.
    connect(_singleButton, &QPushButton::clicked, this, [this] { _pressMode(false); });
    connect(_continuousButton, &QPushButton::clicked, this, [this] { _pressMode(true); });
    m->addWidget(caption(QStringLiteral("Step (kHz)"), modes), 1, 0);
    QStringList stepLabels;
    // Labels come from stepValues, so _stepButtons[i], _steps[i] and stepValues()[i] all refer to
    // the same step.
    for (int v : stepValues())
        stepLabels << QString::number(v);
    m->addWidget(toggleGroup(stepLabels, 56, &_stepButtons, QStringLiteral("SpectrumStep"), modes), 1, 1, Qt::AlignLeft);
    for (int i = 0; i < _stepButtons.size(); ++i)
        connect(_stepButtons.at(i), &QPushButton::clicked, this, [this, i] { _pressStep(i); });
    row->addWidget(modes);
    row->addStretch(1);

    // Run / Stop / Clear, peaks
    auto *buttons = new QWidget(band);
    auto *b = new QGridLayout(buttons);
    b->setContentsMargins(0, 0, 0, 0);
    b->setSpacing(8);
    const QSizeF size(106, 34);
    // One button serves both roles: while running it stops, otherwise it runs; _refresh keeps its
    // text matching.
    _runButton = TorvaButtonFactory::buildFilledButton(QStringLiteral("Run"), size, QIcon(), [this] {
        if (_spectrum && _spectrum->chartState == SpectrumChartState::running)
            _stop();
        else
            _run();
    }, buttons);
    _runButton->setObjectName(QStringLiteral("SpectrumRunButton"));
    _clearButton = TorvaButtonFactory::buildFilledButton(QStringLiteral("Clear"), size, QIcon(), [this] {
        if (_spectrum)
            _spectrum->clearSpectrum();
    }, buttons);
    _clearButton->setObjectName(QStringLiteral("SpectrumClearButton"));
    _topPeakButton = TorvaButtonFactory::buildFilledButton(QStringLiteral("\u25B2 Peak"), size, QIcon(), [this] {
        if (_spectrum)
            _spectrum->goTopPeak();
    }, buttons);
    _topPeakButton->setObjectName(QStringLiteral("SpectrumTopPeakButton"));
    _nextPeakButton = TorvaButtonFactory::buildFilledButton(QStringLiteral("\u279C Peak"), size, QIcon(), [this] {
        if (_spectrum)
            _spectrum->goNextPeak();
    }, buttons);
    _nextPeakButton->setObjectName(QStringLiteral("SpectrumNextPeakButton"));
    b->addWidget(_runButton, 0, 0);
    b->addWidget(_clearButton, 0, 1);
    b->addWidget(_topPeakButton, 1, 0);
    b->addWidget(_nextPeakButton, 1, 1);
    // Row 1 holds both peak buttons and column 1 holds Clear and Next Peak. These minimums keep
    // the grid's footprint while _refresh hides those three.
    b->setRowMinimumHeight(1, 34);
    b->setColumnMinimumWidth(1, 106);
    row->addWidget(buttons);
    // Sets the initial checks from the member defaults: Single and 25 kHz.
    _applyChoices();
    return band;
}

QWidget *FreqSpectrumHome::_buildBottomBand()
{
    auto *band = new QWidget(this);
    auto *row = new QHBoxLayout(band);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    auto *left = new QVBoxLayout;
    left->setSpacing(4);
    auto *tools = new QHBoxLayout;
    tools->setSpacing(12);
    tools->addStretch(1);
    _peakHoldBox = new QCheckBox(QStringLiteral("Peak hold"), band);
    _peakHoldBox->setObjectName(QStringLiteral("SpectrumPeakHoldBox"));
    _peakHoldBox->setFont(QmTheme::font(14, QFont::Medium));
    _peakHoldBox->setToolTip(QStringLiteral("In Continuous mode, also draw the highest level seen at each point since Run"));
    // Forwards each toggle to the bound notifier; _bindAddress loads the box from the notifier
    // with signals blocked.
    connect(_peakHoldBox, &QCheckBox::toggled, this, [this](bool on) {
        if (_spectrum)
            _spectrum->setPeakHold(on);
    });
    tools->addWidget(_peakHoldBox);
    // Beside the sweep's file tools, which it works from (the last sweep's carriers), rather than
    // in the top band, whose width sets the window's narrowest.
    _coordinateButton = TorvaButtonFactory::buildOutlinedButton(QStringLiteral("Coordinate…"), QIcon(), [this] { _coordinate(); }, band);
    _coordinateButton->setObjectName(QStringLiteral("SpectrumCoordinateButton"));
    _coordinateButton->setToolTip(QStringLiteral("Plan intermodulation-free frequencies for chosen receivers, clear of the sweep's carriers above the squelch line"));
    _coordinateButton->setFont(QmTheme::font(14, QFont::Medium));
    _coordinateButton->setFixedHeight(30);
    tools->addWidget(_coordinateButton);
    // The chart is created before the file bar, which takes it. The export button is taken from
    // the bar so that _refresh can enable it.
    _chart = new FreqSpectrumChart(_session, _ui, band);
    _fileBar = new SpectrumFileBar(_chart, [this] { _export(); }, band);
    _exportButton = _fileBar->exportButton();
    tools->addWidget(_fileBar);
    left->addLayout(tools);
    left->addWidget(_chart, 1);
    row->addLayout(left, 1);

    _squelch = new SquelchColumn(_session, QStringLiteral("Spectrum"), band);
    row->addWidget(_squelch);
    return band;
}

// --- following the state ---

void FreqSpectrumHome::showEvent(QShowEvent *event)
{
    // Every show re-runs the preparation, so a binding made while hidden is initialised when the
    // tab appears.
    QWidget::showEvent(event);
    _prepare();
}

std::shared_ptr<TorvaChannelNotifier> FreqSpectrumHome::_channelState() const
{
    // May be null; every caller checks it before use.
    return _watch.boundChannelState();
}

void FreqSpectrumHome::_bindAddress(int address)
{
    // Skips rebinding to the same address once a notifier exists. The first call always binds
    // because _spectrum starts null.
    if (address == _address && _spectrum)
        return;
    _address = address;
    _log.debug(QStringLiteral("build, Address = ") + QString::number(address));
    _spectrum = _session.getSpectrumProvider(address);
    // The watch now follows the new address and notifier, and reports their changes through
    // _onStateChanged.
    _watch.watch(address, _spectrum.get(), this, [this] { _onStateChanged(); });
    _squelch->setAddress(address);
    _chart->setAddress(address);
    {
        // The blocker keeps setChecked from firing toggled, which would write the value straight
        // back to the notifier.
        const QSignalBlocker block(_peakHoldBox);
        _peakHoldBox->setChecked(_spectrum->isPeakHold);
    }
    // A hidden page defers preparation to showEvent.
    if (isVisible())
        _prepare();
    // Flushing shows the new address's state at once instead of waiting for a throttled request.
    _throttle->flush();
}

void FreqSpectrumHome::_onStateChanged()
{
    // Every state change goes through the throttle, whose predicate reports whether a sweep is
    // running.
    _throttle->request();
}

void FreqSpectrumHome::_prepare()
{
    if (!_spectrum)
        return;
    _prepareFor(_channelState(), _spectrum, _address);
}

// Takes the notifiers and address by value, so they stay alive across the awaits even if
// _bindAddress replaces _spectrum. The channel state is initialised first, then the spectrum.
QCoro::Task<void> FreqSpectrumHome::_prepareFor(std::shared_ptr<TorvaChannelNotifier> channelState,
                                                std::shared_ptr<FreqSpectrumNotifier> spectrum, int address)
{
    if (channelState)
        co_await channelState->initForSpectrumHome();
    co_await spectrum->initWithAddress(address);
}

void FreqSpectrumHome::_onFrAnTabChanged(int previous, int current)
{
    Q_UNUSED(current);
    // Reacts only when leaving sub-tab 0 while a sweep runs; any other tab change passes
    // untouched.
    if (previous != 0 || !_spectrum || _spectrum->chartState != SpectrumChartState::running)
        return;
    QmSnackBar::showWarning(this, kLeaveWarning, kWarningMs);
    // Switched back once the tab bar has finished its own change.
    QTimer::singleShot(0, this, [this] {
        if (_setTabIndex)
            _setTabIndex(0);
    });
}

void FreqSpectrumHome::_refresh()
{
    if (!_spectrum)
        return;
    const FreqSpectrumNotifier &s = *_spectrum;
    const auto channelState = _channelState();
    const int a = _address;
    // Any nonzero value of the exclusive slot counts as the bus being busy.
    const bool busy = _session.exclusive().value() != 0;
    const bool running = s.chartState == SpectrumChartState::running;
    const bool finished = s.chartState == SpectrumChartState::finish;
    const bool analysing = s.analysisState == FreeChannelAnalysisState::analysing;

    // Top band
    const QString addressText = a > 0 ? TorvaHelper::toStringAddress(a) : QString();
    if (_addressLabel->text() != addressText)
        _addressLabel->setText(addressText);
    // Groups below 1 show the no-group face; otherwise the group's address followed by the menu
    // triangle.
    const QString groupFace = s.analysisGroup < 1 ? noGroupFace(_groupButton->font())
                                                  : TorvaHelper::toStringAddress(s.analysisGroup) + QStringLiteral(" \u25BC");
    if (_groupButton->text() != groupFace)
        _groupButton->setText(groupFace);
    _groupButton->setEnabled(!busy && !running);
    // _loggedGroup and _loggedTotal start at -1, so the first refresh logs both, and later ones
    // log only changes.
    if (s.analysisGroup != _loggedGroup) {
        _loggedGroup = s.analysisGroup;
        _log.debug(QStringLiteral("Select Analysis Group = ") + QString::number(s.analysisGroup));
    }
    if (s.totalChannel != _loggedTotal) {
        _loggedTotal = s.totalChannel;
        _log.debug(QStringLiteral("Total Channels = ") + QString::number(s.totalChannel));
    }
    // With an address and a group chosen but a total of 0, the label is blanked rather than
    // showing "0"; with no group chosen it reads "0".
    if (a >= 1 && s.analysisGroup >= 1 && s.totalChannel == 0)
        setColourLabel(_totalLabel, std::nullopt);
    else
        setColourLabel(_totalLabel, QString::number(s.totalChannel));
    // Only with IMD safe on, a finished analysis and a report does Found read accepted / free, for
    // example "12 / 32" at width 70.
    const bool imdCounted = s.imdSafe && s.analysisState == FreeChannelAnalysisState::finish && s.report;
    if (_imdSwitch->isOn() != s.imdSafe)
        _imdSwitch->setOn(s.imdSafe);
    const int foundWidth = imdCounted ? kFoundImdWidth : kFoundWidth;
    // setFixedWidth sets the minimum and maximum alike, so reading the minimum tells whether the
    // width must change.
    if (_foundLabel->minimumWidth() != foundWidth)
        _foundLabel->setFixedWidth(foundWidth);
    if (imdCounted)
        setColourLabel(_foundLabel, QString::number(s.acceptedChannels) + QStringLiteral(" / ") + QString::number(s.foundChannels));
    else
        setColourLabel(_foundLabel, (s.foundChannels == 0 && analysing) ? QString() : QString::number(s.foundChannels));
    _analyzeButton->setEnabled(s.analysisGroup >= 1 && !analysing && !running && !busy);
    // Upload needs found channels from a finished analysis, with no sweep running and the bus
    // free.
    _uploadButton->setEnabled(s.foundChannels > 0 && s.analysisState == FreeChannelAnalysisState::finish && !running
                              && !busy);
    _coordinateButton->setEnabled(_address >= 1 && !analysing && !running && !busy);

    const bool qiring = channelState && channelState->isQIRing();
    if (_qirButton->isBlinking() != qiring)
        _qirButton->setBlinking(qiring);
    // isEnabled decides whether to install or clear the handler, so the handler changes only when
    // that disagrees with the bus and sweep state.
    if (!busy && !running) {
        if (!_qirButton->isEnabled())
            _qirButton->setOnPressed([this] {
                if (auto state = _channelState())
                    state->qir();
            });
    } else if (_qirButton->isEnabled()) {
        _qirButton->setOnPressed({});
    }

    // Middle band
    setTextIfChanged(_frequencyText, s.selectedFrequency == 0 ? QString()
                                                              : QString::number(s.selectedFrequency, 'f', 3) + QStringLiteral(" MHz"));
    // Only levels above kUnmeasured are shown; otherwise both readouts are blank.
    const bool knownLevel = s.selectedStrength > FreqSpectrumNotifier::kUnmeasured;
    setTextIfChanged(_strengthUv, knownLevel ? TorvaHelper::getString_uV_from_dBuV(s.selectedStrength) : QString());
    setTextIfChanged(_strengthDbm, knownLevel ? TorvaHelper::getString_dBm_From_dBuV(s.selectedStrength) : QString());
    const bool arrows = !busy && !running && !analysing;
    _leftButton->setEnabled(arrows);
    _rightButton->setEnabled(arrows);

    setTextIfChanged(_runButton, running ? QStringLiteral("Stop") : QStringLiteral("Run"));
    // Stays enabled while running so that Stop is reachable; otherwise it needs an address of 1 or
    // more.
    _runButton->setEnabled(running || a >= 1);
    _clearButton->setVisible(finished);
    _topPeakButton->setVisible(finished);
    _nextPeakButton->setVisible(finished);

    // Bottom band
    _exportButton->setEnabled(finished);
    // Passes 0 when there is no channel state or its level is not positive.
    _squelch->showLevel(channelState && channelState->sqLevel > 0 ? channelState->sqLevel : 0, busy);
}

// --- actions ---

int FreqSpectrumHome::getSelectedStepValue() const
{
    const QList<int> values = stepValues();
    // The first true entry wins, and _pressStep keeps only one true. {false, false, true, false}
    // gives 100; all false gives 0, which _run rejects.
    for (int i = 0; i < _steps.size() && i < values.size(); ++i)
        if (_steps.at(i))
            return values.at(i);
    return 0;
}

void FreqSpectrumHome::_applyChoices()
{
    _singleButton->setChecked(!_continuous);
    _continuousButton->setChecked(_continuous);
    for (int i = 0; i < _stepButtons.size(); ++i)
        _stepButtons.at(i)->setChecked(_steps.value(i));
}

void FreqSpectrumHome::_pressMode(bool continuous)
{
    // While a sweep runs, the choice is ignored, but _applyChoices still runs to undo the check Qt
    // toggled on click.
    if (!(_spectrum && _spectrum->chartState == SpectrumChartState::running))
        _continuous = continuous;
    _applyChoices();
}

void FreqSpectrumHome::_pressStep(int index)
{
    if (!(_spectrum && _spectrum->chartState == SpectrumChartState::running)) {
        // One-hot: index 2 gives {false, false, true, false}.
        for (int i = 0; i < _steps.size(); ++i)
            _steps[i] = (i == index);
    }
    _applyChoices();
}

void FreqSpectrumHome::_run()
{
    const int step = getSelectedStepValue();
    // Without a positive step or a notifier, nothing runs; without channel state, the run is
    // skipped without notice.
    if (step <= 0 || !_spectrum)
        return;
    if (auto channelState = _channelState())
        _spectrum->runSpectrum(channelState, _continuous, step);
}

void FreqSpectrumHome::_stop()
{
    if (auto channelState = _channelState(); channelState && _spectrum)
        _spectrum->stopSpectrum(channelState);
}

void FreqSpectrumHome::_chooseGroup()
{
    if (!_spectrum)
        return;
    // The menu is anchored at the button's bottom-left in global coordinates. The limits are
    // passed as values, so the coroutine does not read the notifier before the menu closes.
    _chooseGroupFrom(QPointer<FreqSpectrumHome>(this), _groupButton->mapToGlobal(QPoint(0, _groupButton->height())),
                     _spectrum->maxGroup, _spectrum->analysisGroup);
}

// self is a QPointer because the widget can be destroyed while the menu is open, and it is checked
// after the await. A maxGroup below 1 shows no menu, and a selection below 1 is passed as -1.
QCoro::Task<void> FreqSpectrumHome::_chooseGroupFrom(QPointer<FreqSpectrumHome> self, QPoint at, int maxGroup, int selected)
{
    QStringList texts;
    for (int g = 1; g <= maxGroup; ++g)
        texts << TorvaHelper::toStringAddress(g);
    if (texts.isEmpty())
        co_return;
    QList<QmPopupMenuItem> items = TorvaCommonUI::createPopupMenuItems(texts, 1, selected >= 1 ? selected : -1);
    const std::optional<int> chosen = co_await TorvaCommonUI::showPopupMenu(self.data(), at, items);
    // No group is set when the widget is gone, the menu returns no value, or no notifier is bound.
    if (!self || !chosen || !self->_spectrum)
        co_return;
    self->_spectrum->setAnalysisGroup(*chosen);
}

void FreqSpectrumHome::_analyze()
{
    if (_spectrum)
        _spectrum->analyzeFreeChannels(_channelState());
}

void FreqSpectrumHome::_upload()
{
    // Upload needs a notifier, channel state and an analysis report.
    if (!_spectrum || !_channelState() || !_spectrum->report)
        return;
    FreeChannelUploadDialog::show(_session, this, _spectrum->report);
}

void FreqSpectrumHome::_coordinate()
{
    if (_address < 1)
        return;
    // The dialog deletes itself when closed; open() shows it window-modal and returns at once.
    auto *dialog = new CoordinateDialog(_session, _address, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

QString FreqSpectrumHome::proposedExportName() const
{
    // A negative address is clamped to 0 before formatting. The extension follows the format
    // chosen in the file bar.
    return QStringLiteral("sweep_%1_%2.%3")
        .arg(TorvaHelper::toStringAddress(qMax(0, _address)),
             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")),
             SpectrumScanFile::extensionOf(_fileBar->format()));
}

void FreqSpectrumHome::_export()
{
    // Only a finished sweep can be exported.
    if (!_spectrum || _spectrum->chartState != SpectrumChartState::finish)
        return;
    // The points as they are now: a new run may start while the dialog is open.
    const QList<QPointF> points = _spectrum->spotList;
    const QString folder = FilePathHelper::documentsFolder();
    // With no chooser, or an empty path from it, the export stops silently.
    const QString path = saveFileChooser ? saveFileChooser(this, QDir(folder).filePath(proposedExportName())) : QString();
    if (path.isEmpty())
        return;
    QString error;
    // The step the points were measured at, not the one selected since.
    const int step = _spectrum->sweptStepKHz > 0 ? _spectrum->sweptStepKHz : getSelectedStepValue();
    const ScanFileInfo info{QStringLiteral("Channel ") + TorvaHelper::toStringAddress(qMax(0, _address)), QDateTime::currentDateTime(),
                            step};
    // On failure, the path and error are logged and a warning is shown, and no success message
    // follows.
    if (!SpectrumScanFile::write(path, _fileBar->format(), points, info, &error)) {
        _log.warning(QStringLiteral("export to ") + path + QStringLiteral(" failed: ") + error);
        QmAutoDismissDialog::showWarning(this, QStringLiteral("Cannot write \"%1\": %2").arg(QFileInfo(path).fileName(), error));
        return;
    }
    // The logged count comes from measuredCount over the snapshot, not from the list's size.
    _log.info(QStringLiteral("exported ") + QString::number(SpectrumScanFile::measuredCount(points))
              + QStringLiteral(" points to ") + path);
    QmSnackBar::showMessage(this, QStringLiteral("\"%1\" has been saved successfully").arg(QFileInfo(path).fileName()), 2000);
}
