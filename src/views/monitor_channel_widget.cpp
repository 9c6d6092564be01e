#include "monitor_channel_widget.h"

#include "my_uikits/qm_mute_button.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/qm_vertical_battery_level_bar.h"
#include "my_uikits/qm_vertical_interval_progress_bar.h"
#include "my_uikits/qm_vertical_smooth_progress_bar.h"
#include "my_uikits/torva_common_ui.h"
#include "providers/global_provider.h"
#include "providers/monitor_notifier.h"
#include "providers/torva_channel_notifier.h"
#include "providers/torva_providers.h"
#include "torva_channel_control_dialog.h"
#include "utils/torva_helper.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr qreal kUnit = 28.8;       // meter width
constexpr qreal kTileHeight = 324.8;
constexpr qreal kFullScaleDbuv = 60.0;
const QColor kTileBackground(0xFF1D2327);
const QColor kInfoBackground(0xFF0F1316);
const QColor kOfflineRed(0xFFFF4040);
const QColor kAntennaGreen(0xFF2FD25A);
const QColor kAntennaGrey(0xFF848485);

QString squareStyle(bool lit)
{
    return QStringLiteral("color: black; background: %1; border-radius: 4px;").arg((lit ? kAntennaGreen : kAntennaGrey).name());
}

qreal fraction(double dbuv)
{
    return qMax(0.0, dbuv) / kFullScaleDbuv;
}

} // namespace

QString MonitorChannelWidget::mimeType()
{
    return QStringLiteral("application/x-ombrevo-monitor-address");
}

MonitorChannelWidget::MonitorChannelWidget(int address_, qreal width, QWidget *parent)
    : QWidget(parent), address(address_), spacing1(width * 0.018), spacing2(width * 0.036), _width(width)
{
    setObjectName(QStringLiteral("MonitorChannelWidget%1").arg(TorvaHelper::toStringAddress(address)));
    setFixedSize(qRound(width), qRound(kTileHeight * width / 160.0));
    setAttribute(Qt::WA_StyledBackground, false);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: address and name.
    auto *header = new QWidget(this);
    header->setFixedHeight(35);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(6, 0, 6, 0);
    headerRow->setSpacing(10);
    headerRow->addStretch(1);
    _addressLabel = new QLabel(TorvaHelper::toStringAddress(address), header);
    _addressLabel->setObjectName(QStringLiteral("TileAddress"));
    _addressLabel->setFont(QmTheme::font(20, QFont::Bold));
    headerRow->addWidget(_addressLabel);
    _nameLabel = new QLabel(header);
    _nameLabel->setObjectName(QStringLiteral("TileName"));
    _nameLabel->setFont(QmTheme::font(20));
    _nameLabel->setStyleSheet(QStringLiteral("color: white;"));
    headerRow->addWidget(_nameLabel);
    headerRow->addStretch(1);
    column->addWidget(header);

    // Information box: frequency, group and channel.
    auto *info = new QWidget(this);
    info->setObjectName(QStringLiteral("TileInfo"));
    info->setAttribute(Qt::WA_StyledBackground);
    info->setStyleSheet(QStringLiteral("QWidget#TileInfo { background: %1; }").arg(kInfoBackground.name()));
    info->setFixedHeight(58);
    auto *infoColumn = new QVBoxLayout(info);
    infoColumn->setContentsMargins(2, 3, 2, 3);
    infoColumn->setSpacing(1);
    _frequencyLabel = new QLabel(info);
    _frequencyLabel->setObjectName(QStringLiteral("TileFrequency"));
    _frequencyLabel->setFont(QmTheme::font(18));
    _frequencyLabel->setAlignment(Qt::AlignCenter);
    _frequencyLabel->setStyleSheet(QStringLiteral("color: white;"));
    infoColumn->addWidget(_frequencyLabel);
    _grChLabel = new QLabel(info);
    _grChLabel->setObjectName(QStringLiteral("TileGroupChannel"));
    _grChLabel->setFont(QmTheme::monoFont(15));
    _grChLabel->setAlignment(Qt::AlignCenter);
    _grChLabel->setStyleSheet(QStringLiteral("color: %1;").arg(QmTheme::onSurfaceVariant().name()));
    infoColumn->addWidget(_grChLabel);
    column->addWidget(info);

    // Meter row: RF | divider | AF | BA.
    _meterRow = new QWidget(this);
    auto *meters = new QHBoxLayout(_meterRow);
    meters->setContentsMargins(qRound(spacing2), qRound(spacing2), qRound(spacing2), qRound(spacing2));
    meters->setSpacing(0);
    column->addWidget(_meterRow, 1);

    _moreButton = new QPushButton(QStringLiteral("More…"), this);
    _moreButton->setObjectName(QStringLiteral("TileMoreButton"));
    _moreButton->setFixedSize(qRound(width), 33);
    _moreButton->setFont(QmTheme::font(16, QFont::DemiBold));
    _moreButton->setCursor(Qt::PointingHandCursor);
    _moreButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-bottom-left-radius: 6px; "
                       "border-bottom-right-radius: 6px; }"
                       "QPushButton:hover { background: %3; }"
                       "QPushButton:disabled { background: %4; color: %5; }")
            .arg(QmTheme::accent().name(), QmTheme::onAccent().name(), QmTheme::accent().lighter(120).name(),
                 QColor(0xFF2A3034).name(), QmTheme::meterUnlit().name()));
    connect(_moreButton, &QPushButton::clicked, this, &MonitorChannelWidget::_onMore);
    column->addWidget(_moreButton);

    _watch(TorvaProviders::getChannelProvider(address));
    const std::shared_ptr<TorvaChannelNotifier> state = _state();
    _singleRf = !state || state->model == TorvaModel::qir8 || state->model == TorvaModel::unknown;
    _rfGroup = _buildRfBarGroup(_singleRf);
    meters->addStretch(1);
    meters->addWidget(_rfGroup, 0, Qt::AlignBottom);
    meters->addStretch(1);
    auto *divider = new QWidget(_meterRow);
    divider->setObjectName(QStringLiteral("TileDivider"));
    divider->setFixedWidth(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(QmTheme::meterUnlit().name()));
    meters->addWidget(divider);
    meters->addStretch(1);
    meters->addWidget(_buildAfBarGroup(), 0, Qt::AlignBottom);
    meters->addStretch(1);
    meters->addWidget(_buildBaBarGroup(), 0, Qt::AlignBottom);
    meters->addStretch(1);

    connect(&gHomeTabProvider(), &QmIntProvider::changed, this, [this](int, int tab) { _onHomeTabChanged(tab); });
    connect(&gCtrlDialogAddressProvider(), &QmIntProvider::changed, this,
            [this](int, int dialog) { _onCtrlDialogChanged(dialog); });
    connect(&gBusyAddressProvider(), &QmIntProvider::changed, this, [this] { _refresh(); });

    _startMonitoringIfShown();
    _refresh();
}

MonitorChannelWidget::~MonitorChannelWidget()
{
    // Leaving the list does not stop the channel's monitoring here: the list state does that.
    disconnect(_watchConnection);
}

void MonitorChannelWidget::_watch(const std::shared_ptr<TorvaChannelNotifier> &state)
{
    disconnect(_watchConnection);
    _watched = state;
    if (state)
        _watchConnection = connect(state.get(), &TorvaChannelNotifier::changed, this, [this] { _refresh(); });
}

void MonitorChannelWidget::refreshState()
{
    const std::shared_ptr<TorvaChannelNotifier> state = TorvaProviders::getChannelProvider(address);
    if (state != _state()) {
        _watch(state);
        _startMonitoringIfShown();
    }
    _refresh();
}

void MonitorChannelWidget::_startMonitoringIfShown()
{
    const auto state = _state();
    if (state && gHomeTabProvider().value() == MonitorNotifier::kMonitorTabIndex && gCtrlDialogAddressProvider().value() == 0)
        state->startMonitoring(TorvaChannelNotifier::kMonitorChannelWidget);
}

void MonitorChannelWidget::_onHomeTabChanged(int tab)
{
    const auto state = _state();
    if (!state)
        return;
    if (tab == MonitorNotifier::kMonitorTabIndex)
        state->startMonitoring(TorvaChannelNotifier::kMonitorChannelWidget);
    else
        state->stopMonitoring(TorvaChannelNotifier::kMonitorChannelWidget);
}

void MonitorChannelWidget::_onCtrlDialogChanged(int dialogAddress)
{
    const auto state = _state();
    if (!state)
        return;
    if (dialogAddress < 1) {
        // The dialog closed: back to monitoring, on the Monitor tab only (elsewhere the tab's
        // own rule keeps these channels quiet).
        if (gHomeTabProvider().value() == MonitorNotifier::kMonitorTabIndex)
            state->startMonitoring(TorvaChannelNotifier::kMonitorChannelWidget);
    } else if (dialogAddress != address) {
        state->stopMonitoring(TorvaChannelNotifier::kMonitorChannelWidget);
    }
}

void MonitorChannelWidget::_onMore()
{
    TorvaChannelControlDialog::show(address, this);
}

void MonitorChannelWidget::_onMute()
{
    if (const auto state = _state())
        state->toggleMute();
}

QLabel *MonitorChannelWidget::_buildTitle(const QString &text, QWidget *parent)
{
    auto *title = new QLabel(text, parent);
    title->setFont(QmTheme::monoFont(18, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: white;"));
    title->setAlignment(Qt::AlignCenter);
    title->setFixedWidth(qRound(kUnit));
    return title;
}

QWidget *MonitorChannelWidget::_buildRfBarGroup(bool single)
{
    auto *group = new QWidget(_meterRow);
    group->setObjectName(QStringLiteral("TileRfGroup"));
    auto *col = new QVBoxLayout(group);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(qRound(spacing2));

    auto *squares = new QHBoxLayout;
    squares->setSpacing(qRound(spacing2));
    for (int i = 0; i < 2; ++i) {
        auto *square = new QLabel(i == 0 ? QStringLiteral("A") : QStringLiteral("B"), group);
        square->setObjectName(i == 0 ? QStringLiteral("TileAntennaA") : QStringLiteral("TileAntennaB"));
        square->setFixedSize(qRound(kUnit), qRound(kUnit));
        square->setAlignment(Qt::AlignCenter);
        square->setFont(QmTheme::font(16, QFont::Bold));
        square->setStyleSheet(squareStyle(false));
        squares->addWidget(square);
        _antennaSquares[i] = square;
    }
    col->addLayout(squares);

    auto *bars = new QHBoxLayout;
    bars->setSpacing(qRound(spacing2));
    const int count = single ? 1 : 2;
    _rfMeters[1] = nullptr;
    for (int i = 0; i < count; ++i) {
        _rfMeters[i] = new QmVerticalSmoothProgressBar(kUnit, kUnit * 4.1, 0, 0, group);
        _rfMeters[i]->setObjectName(i == 0 ? QStringLiteral("TileRfMeterA") : QStringLiteral("TileRfMeterB"));
        bars->addWidget(_rfMeters[i], 0, Qt::AlignHCenter);
    }
    col->addLayout(bars);
    col->addWidget(_buildTitle(QStringLiteral("RF"), group), 0, Qt::AlignHCenter);
    return group;
}

QWidget *MonitorChannelWidget::_buildAfBarGroup()
{
    auto *group = new QWidget(_meterRow);
    auto *col = new QVBoxLayout(group);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(qRound(spacing2));
    _muteButton = TorvaCommonUI::buildMuteButton(false, false, kUnit, [this] { _onMute(); }, group);
    _muteButton->setObjectName(QStringLiteral("TileMuteButton"));
    col->addWidget(_muteButton, 0, Qt::AlignHCenter);
    col->addStretch(1);
    _afMeter = new QmVerticalIntervalProgressBar(0, 6, kUnit, group);
    _afMeter->setObjectName(QStringLiteral("TileAfMeter"));
    col->addWidget(_afMeter, 0, Qt::AlignHCenter);
    col->addWidget(_buildTitle(QStringLiteral("AF"), group), 0, Qt::AlignHCenter);
    return group;
}

QWidget *MonitorChannelWidget::_buildBaBarGroup()
{
    auto *group = new QWidget(_meterRow);
    auto *col = new QVBoxLayout(group);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(qRound(spacing2));
    auto *mic = new QLabel(group);
    QPixmap source(QStringLiteral(":/assets/images/microphone.png"));
    if (!source.isNull()) {
        const qreal dpr = devicePixelRatioF();
        QPixmap scaled = source.scaledToWidth(qRound(kUnit * 0.9 * dpr), Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(dpr);
        mic->setPixmap(scaled);
    }
    col->addWidget(mic, 0, Qt::AlignHCenter);
    col->addStretch(1);
    _batteryMeter = new QmVerticalBatteryLevelBar(0, kUnit * 0.7, kUnit * 0.7 * 0.95, group);
    _batteryMeter->setObjectName(QStringLiteral("TileBatteryMeter"));
    col->addWidget(_batteryMeter, 0, Qt::AlignHCenter);
    col->addWidget(_buildTitle(QStringLiteral("BA"), group), 0, Qt::AlignHCenter);
    return group;
}

void MonitorChannelWidget::_refresh()
{
    const std::shared_ptr<TorvaChannelNotifier> s = _state();
    Shown now;
    now.valid = true;
    now.hasState = bool(s);
    now.busy = gBusyAddressProvider().value() > 0;
    if (s) {
        now.offline = s->isOffline;
        now.name = s->name;
        now.frequency = s->frequency;
        now.userDefined = s->isUserDefinedFrequency;
        now.group = s->group;
        now.channel = s->channel;
        now.rfA = s->rfDbuvA;
        now.rfB = s->rfDbuvB;
        now.threshold = s->sqThresholdDbuv;
        now.phase = s->isOffline ? -1 : int(s->antennaPhase);
        now.af = s->afLevel;
        now.battery = s->batteryLevel;
        now.mute = s->isMute;
    } else {
        now.frequency = 0;
        now.group = now.channel = 0;
        now.rfA = now.rfB = now.threshold = 0;
        now.af = now.battery = 0;
    }
    const Shown was = _shown;
    const bool all = !was.valid;

    // The model chooses the RF group: one meter for qir8, two for the analog models.
    const bool single = !s || s->model == TorvaModel::qir8 || s->model == TorvaModel::unknown;
    if (single != _singleRf) {
        _singleRf = single;
        auto *row = static_cast<QHBoxLayout *>(_meterRow->layout());
        QWidget *fresh = _buildRfBarGroup(single);
        delete row->replaceWidget(_rfGroup, fresh);
        delete _rfGroup;
        _rfGroup = fresh;
        fresh->show();
        _shown.valid = false;
        _refresh();
        return;
    }

    if (all || now.offline != was.offline)
        _addressLabel->setStyleSheet(QStringLiteral("color: %1;").arg(now.offline ? kOfflineRed.name() : QStringLiteral("white")));
    if (all || now.name != was.name)
        _nameLabel->setText(now.name);
    if (all || now.frequency != was.frequency)
        _frequencyLabel->setText(QString::number(now.frequency, 'f', 3) + QStringLiteral(" MHz"));
    if (all || now.userDefined != was.userDefined || now.group != was.group || now.channel != was.channel) {
        _grChLabel->setText(now.userDefined ? QStringLiteral("GR:-- | CH:--")
                                            : QStringLiteral("GR:%1 | CH:%2")
                                                  .arg(TorvaHelper::toStringAddress(now.group), TorvaHelper::toStringAddress(now.channel)));
    }
    if (single) {
        if (all || now.rfA != was.rfA || now.rfB != was.rfB || now.threshold != was.threshold)
            _rfMeters[0]->setValue(fraction(qMax(now.rfA, now.rfB)), fraction(now.threshold));
    } else {
        if (all || now.rfA != was.rfA || now.threshold != was.threshold)
            _rfMeters[0]->setValue(fraction(now.rfA), fraction(now.threshold));
        if (all || now.rfB != was.rfB || now.threshold != was.threshold)
            _rfMeters[1]->setValue(fraction(now.rfB), fraction(now.threshold));
    }
    if (all || now.phase != was.phase) {
        for (int i = 0; i < 2; ++i) {
            const bool lit = now.phase == i; // TorvaAntenna::a = 0, b = 1; offline lights neither
            _antennaSquares[i]->setStyleSheet(squareStyle(lit));
            _antennaSquares[i]->setProperty("lit", lit);
        }
    }
    if (all || now.af != was.af)
        _afMeter->setLevel(now.af);
    if (all || now.battery != was.battery)
        _batteryMeter->setLevel(now.battery);
    if (all || now.mute != was.mute)
        _muteButton->setMuted(now.mute);
    if (all || now.offline != was.offline || now.busy != was.busy) {
        _muteButton->setMuteDisabled(now.offline || now.busy);
        _moreButton->setEnabled(!now.offline && !now.busy);
    }
    _shown = now;
}

void MonitorChannelWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(shape, kTileBackground);
}

void MonitorChannelWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        _pressPosition = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void MonitorChannelWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton)
        || (event->position().toPoint() - _pressPosition).manhattanLength() < QApplication::startDragDistance()) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    auto *mime = new QMimeData;
    mime->setData(mimeType(), QByteArray::number(address));
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(grab());
    drag->setHotSpot(_pressPosition);
    drag->exec(Qt::MoveAction);
}
