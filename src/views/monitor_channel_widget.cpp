#include "monitor_channel_widget.h"

#include "my_uikits/qm_mute_button.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/qm_vertical_battery_level_bar.h"
#include "my_uikits/qm_vertical_interval_progress_bar.h"
#include "my_uikits/qm_vertical_smooth_progress_bar.h"
#include "my_uikits/torva_common_ui.h"
#include "home_ui_state.h"
#include "providers/monitor_notifier.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"
#include "torva_channel_control_dialog.h"
#include "utils/torva_helper.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStaticText>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr qreal kUnit = 28.8;       // meter width
constexpr qreal kTileHeight = 324.8;
constexpr int kHeaderMargin = 6;
constexpr int kHeaderGap = 10;
constexpr qreal kFullScaleDbuv = 60.0;
const QColor kTileBackground(0xFF1D2327);
const QColor kInfoBackground(0xFF0F1316);
const QColor kOfflineRed(0xFFFF4040);
const QColor kAntennaGreen(0xFF2FD25A);
const QColor kAntennaGrey(0xFF848485);
const QColor kMoreDisabled(0xFF2A3034);

// Tiles are many (64 on a full bus), so their parts take colours from palettes and paint their own
// backgrounds: a style sheet per part made every tile parse and polish a dozen sheets, and
// re-polish a square whenever the antenna in use changed.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

void setFill(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// A picture of a part that looks the same on every tile (a lit square, the foot in one state),
// painted once and shared: a page paints some 25 tiles at once.
template <typename Paint>
QPixmap sharedLook(const QString &key, QSize size, qreal dpr, Paint paint)
{
    static QHash<QString, QPixmap> looks;
    const QString full = key + QStringLiteral("/%1x%2@%3").arg(size.width()).arg(size.height()).arg(dpr);
    if (const auto it = looks.constFind(full); it != looks.cend())
        return it.value();
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paint(p, QRect(QPoint(0, 0), size));
    p.end();
    if (looks.size() > 64)
        looks.clear();
    looks.insert(full, pixmap);
    return pixmap;
}

// A label of a tile: plain text or a picture, painted without a frame or a style, the text laid out
// once (QStaticText) and again only when it or the font changes. A page of tiles paints a few
// hundred of these at once.
class TileLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRect box = contentsRect();
        const Qt::Alignment align = alignment();
        const QPixmap picture = pixmap();
        if (!picture.isNull()) {
            const QSize size = picture.deviceIndependentSize().toSize();
            p.drawPixmap(QStyle::alignedRect(layoutDirection(), align, size, box), picture);
            return;
        }
        const QString shown = text();
        if (shown.isEmpty())
            return;
        if (shown != _text || font() != _font) {
            _text = shown;
            _font = font();
            _static.setTextFormat(Qt::PlainText);
            _static.setText(shown);
            _static.prepare(QTransform(), _font);
        }
        p.setFont(_font);
        p.setPen(palette().color(foregroundRole()));
        const QSize size = _static.size().toSize();
        p.drawStaticText(QStyle::alignedRect(layoutDirection(), align, size, box).topLeft(), _static);
    }

private:
    QString _text;
    QFont _font;
    QStaticText _static;
};

// An antenna's letter on a rounded square, green while that antenna is in use.
class AntennaSquare : public TileLabel {
public:
    using TileLabel::TileLabel;

    void setLit(bool lit)
    {
        setProperty("lit", lit);
        if (lit == _lit)
            return;
        _lit = lit;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QString key = QStringLiteral("antenna/%1/%2/%3").arg(text()).arg(_lit).arg(font().key());
        const QPixmap look = sharedLook(key, size(), devicePixelRatioF(), [this](QPainter &p, const QRect &box) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(_lit ? kAntennaGreen : kAntennaGrey);
            p.drawRoundedRect(QRectF(box), 4, 4);
            p.setFont(font());
            p.setPen(palette().color(foregroundRole()));
            p.drawText(box, int(alignment()), text());
        });
        QPainter(this).drawPixmap(0, 0, look);
    }

private:
    bool _lit = false;
};

// The tile's foot: "More…" in the accent colour (lighter under the pointer, grey while the channel
// cannot be controlled), the lower corners rounded like the tile's.
class MoreButton : public QPushButton {
public:
    MoreButton(const QString &text, QWidget *parent) : QPushButton(text, parent) { setAttribute(Qt::WA_Hover); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const int state = !isEnabled() ? 0 : underMouse() ? 2 : 1;
        const QString key = QStringLiteral("more/%1/%2/%3").arg(state).arg(text(), font().key());
        const QPixmap look = sharedLook(key, size(), devicePixelRatioF(), [this, state](QPainter &p, const QRect &box) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            QColor fill = QmTheme::accent();
            QColor ink = QmTheme::onAccent();
            if (state == 0) {
                fill = kMoreDisabled;
                ink = QmTheme::meterUnlit();
            } else if (state == 2) {
                fill = fill.lighter(120);
            }
            p.setBrush(fill);
            p.setClipRect(box);
            p.drawRoundedRect(QRectF(box).adjusted(0, -6, 0, 0), 6, 6);
            p.setClipping(false);
            p.setFont(font());
            p.setPen(ink);
            p.drawText(box, Qt::AlignCenter, text());
        });
        QPainter(this).drawPixmap(0, 0, look);
    }
};

// The tile's rounded background, drawn once per size and pixel ratio and shared by every tile.
const QPixmap &tileBackground(QSize size, qreal dpr)
{
    static QPixmap cached;
    if (cached.isNull() || cached.deviceIndependentSize().toSize() != size || cached.devicePixelRatio() != dpr) {
        QPixmap pixmap(size * dpr);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 6, 6);
        p.fillPath(shape, kTileBackground);
        p.end();
        cached = pixmap;
    }
    return cached;
}

// The microphone icon, scaled once per pixel ratio.
QPixmap microphoneIcon(qreal dpr)
{
    static QPixmap cached;
    static qreal cachedDpr = 0;
    if (cachedDpr != dpr) {
        cachedDpr = dpr;
        cached = QPixmap();
        QPixmap source(QStringLiteral(":/assets/images/microphone.png"));
        if (!source.isNull()) {
            // As high as the other groups' top controls (the mute button, the antenna squares):
            // the picture is tall, and at 0.9 of a unit wide it left the battery meter no room.
            cached = source.scaledToHeight(qRound(kUnit * dpr), Qt::SmoothTransformation);
            cached.setDevicePixelRatio(dpr);
        }
    }
    return cached;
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

QSize MonitorChannelWidget::sizeFor(qreal width)
{
    return QSize(qRound(width), qRound(kTileHeight * width / 160.0));
}

MonitorChannelWidget::MonitorChannelWidget(BusSession &session, HomeUiState &ui, int address_, qreal width, QWidget *parent)
    : QWidget(parent), _session(session), _ui(ui), address(address_), spacing1(width * 0.018), spacing2(width * 0.036), _width(width)
{
    setObjectName(QStringLiteral("MonitorChannelWidget%1").arg(TorvaHelper::toStringAddress(address)));
    setFixedSize(sizeFor(width));
    setAttribute(Qt::WA_StyledBackground, false);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: address and name.
    auto *header = new QWidget(this);
    header->setFixedHeight(35);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(kHeaderMargin, 0, kHeaderMargin, 0);
    headerRow->setSpacing(kHeaderGap);
    headerRow->addStretch(1);
    _addressLabel = new TileLabel(TorvaHelper::toStringAddress(address), header);
    _addressLabel->setObjectName(QStringLiteral("TileAddress"));
    _addressLabel->setFont(QmTheme::font(20, QFont::Bold));
    headerRow->addWidget(_addressLabel);
    _nameLabel = new TileLabel(header);
    _nameLabel->setObjectName(QStringLiteral("TileName"));
    _nameLabel->setFont(QmTheme::font(20));
    setTextColor(_nameLabel, Qt::white);
    headerRow->addWidget(_nameLabel);
    headerRow->addStretch(1);
    column->addWidget(header);

    // Information box: frequency, group and channel.
    auto *info = new QWidget(this);
    info->setObjectName(QStringLiteral("TileInfo"));
    setFill(info, kInfoBackground);
    info->setFixedHeight(58);
    auto *infoColumn = new QVBoxLayout(info);
    infoColumn->setContentsMargins(2, 3, 2, 3);
    infoColumn->setSpacing(1);
    _frequencyLabel = new TileLabel(info);
    _frequencyLabel->setObjectName(QStringLiteral("TileFrequency"));
    _frequencyLabel->setFont(QmTheme::font(18));
    _frequencyLabel->setAlignment(Qt::AlignCenter);
    setTextColor(_frequencyLabel, Qt::white);
    infoColumn->addWidget(_frequencyLabel);
    _grChLabel = new TileLabel(info);
    _grChLabel->setObjectName(QStringLiteral("TileGroupChannel"));
    _grChLabel->setFont(QmTheme::monoFont(15));
    _grChLabel->setAlignment(Qt::AlignCenter);
    setTextColor(_grChLabel, QmTheme::onSurfaceVariant());
    infoColumn->addWidget(_grChLabel);
    column->addWidget(info);

    // Meter row: RF | divider | AF | BA.
    _meterRow = new QWidget(this);
    auto *meters = new QHBoxLayout(_meterRow);
    meters->setContentsMargins(qRound(spacing2), qRound(spacing2), qRound(spacing2), qRound(spacing2));
    meters->setSpacing(0);
    column->addWidget(_meterRow, 1);

    _moreButton = new MoreButton(QStringLiteral("More…"), this);
    _moreButton->setObjectName(QStringLiteral("TileMoreButton"));
    _moreButton->setFixedSize(qRound(width), 33);
    _moreButton->setFont(QmTheme::font(16, QFont::DemiBold));
    _moreButton->setCursor(Qt::PointingHandCursor);
    connect(_moreButton, &QPushButton::clicked, this, &MonitorChannelWidget::_onMore);
    column->addWidget(_moreButton);

    _watch(_session.getChannelProvider(address));
    const std::shared_ptr<TorvaChannelNotifier> state = _state();
    _singleRf = !state || state->model == TorvaModel::qir8 || state->model == TorvaModel::unknown;
    _rfGroup = _buildRfBarGroup(_singleRf);
    meters->addStretch(1);
    meters->addWidget(_rfGroup, 0, Qt::AlignBottom);
    meters->addStretch(1);
    auto *divider = new QWidget(_meterRow);
    divider->setObjectName(QStringLiteral("TileDivider"));
    divider->setFixedWidth(1);
    setFill(divider, QmTheme::meterUnlit());
    meters->addWidget(divider);
    meters->addStretch(1);
    meters->addWidget(_buildAfBarGroup(), 0, Qt::AlignBottom);
    meters->addStretch(1);
    meters->addWidget(_buildBaBarGroup(), 0, Qt::AlignBottom);
    meters->addStretch(1);

    connect(&_ui.homeTab, &QmIntProvider::changed, this, &MonitorChannelWidget::_updateLease);
    connect(&_ui.ctrlDialogAddress, &QmIntProvider::changed, this, &MonitorChannelWidget::_updateLease);
    connect(&_session.exclusive(), &BusExclusiveSlot::changed, this, [this] { _refresh(); });

    _updateLease();
    _refresh();
}

MonitorChannelWidget::~MonitorChannelWidget()
{
    // The tile's lease goes with it; the list's own watch of the channel stays while it is listed.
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
    const std::shared_ptr<TorvaChannelNotifier> state = _session.getChannelProvider(address);
    if (state != _state())
        _watch(state);
    _refresh();
}

void MonitorChannelWidget::_updateLease()
{
    const int dialog = _ui.ctrlDialogAddress.value();
    const bool seen = address > 0 && _ui.homeTab.value() == HomeUiState::kMonitorTab && (dialog < 1 || dialog == address);
    if (!seen)
        _lease.release();
    else if (!_lease.isHeld())
        _lease = _session.watch(address, WatchPurpose::monitorTile);
}

void MonitorChannelWidget::_onMore()
{
    TorvaChannelControlDialog::show(_session, _ui, address, this);
}

void MonitorChannelWidget::_onMute()
{
    if (const auto state = _state())
        state->toggleMute();
}

QLabel *MonitorChannelWidget::_buildTitle(const QString &text, QWidget *parent)
{
    auto *title = new TileLabel(text, parent);
    title->setFont(QmTheme::monoFont(18, QFont::Bold));
    setTextColor(title, Qt::white);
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
        auto *square = new AntennaSquare(i == 0 ? QStringLiteral("A") : QStringLiteral("B"), group);
        square->setObjectName(i == 0 ? QStringLiteral("TileAntennaA") : QStringLiteral("TileAntennaB"));
        square->setFixedSize(qRound(kUnit), qRound(kUnit));
        square->setAlignment(Qt::AlignCenter);
        square->setFont(QmTheme::font(16, QFont::Bold));
        setTextColor(square, Qt::black);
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
    auto *mic = new TileLabel(group);
    if (const QPixmap icon = microphoneIcon(devicePixelRatioF()); !icon.isNull())
        mic->setPixmap(icon);
    col->addWidget(mic, 0, Qt::AlignHCenter);
    col->addStretch(1);
    _batteryMeter = new QmVerticalBatteryLevelBar(0, kUnit * 0.7, kUnit * 0.7 * 0.95, group);
    _batteryMeter->setObjectName(QStringLiteral("TileBatteryMeter"));
    col->addWidget(_batteryMeter, 0, Qt::AlignHCenter);
    col->addWidget(_buildTitle(QStringLiteral("BA"), group), 0, Qt::AlignHCenter);
    return group;
}

QFont MonitorChannelWidget::_nameFont(const QString &name) const
{
    // 20 px, smaller where a wide name (six characters a receiver holds) would not fit beside
    // the address: the whole name stays readable.
    const int room = qRound(_width) - kHeaderMargin * 2 - kHeaderGap - _addressLabel->sizeHint().width();
    QFont font = QmTheme::font(20);
    for (int px = 20; px > 10 && QFontMetrics(font).horizontalAdvance(name) > room; --px)
        font = QmTheme::font(px - 1);
    return font;
}

void MonitorChannelWidget::_refresh()
{
    const std::shared_ptr<TorvaChannelNotifier> s = _state();
    Shown now;
    now.valid = true;
    now.hasState = bool(s);
    now.busy = _session.exclusive().value() > 0;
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
        setTextColor(_addressLabel, now.offline ? kOfflineRed : QColor(Qt::white));
    if (all || now.name != was.name) {
        _nameLabel->setFont(_nameFont(now.name));
        _nameLabel->setText(now.name);
    }
    if (all || now.frequency != was.frequency)
        // A frequency, group or channel never reported reads "--", not 0.
        _frequencyLabel->setText(now.frequency > 0 ? QString::number(now.frequency, 'f', 3) + QStringLiteral(" MHz")
                                                   : QStringLiteral("-- MHz"));
    if (all || now.userDefined != was.userDefined || now.group != was.group || now.channel != was.channel) {
        _grChLabel->setText(now.userDefined || now.group < 1 ? QStringLiteral("GR:-- | CH:--")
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
            static_cast<AntennaSquare *>(_antennaSquares[i])->setLit(lit);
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
    p.drawPixmap(0, 0, tileBackground(size(), devicePixelRatioF()));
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
