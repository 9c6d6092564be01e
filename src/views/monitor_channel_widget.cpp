/*
 * Paints one Monitor-tab tile for a channel address and keeps it in step with the channel state
 * the session holds. The constructor builds the fonts, the two child buttons and the meters, then
 * _placeParts fixes every painted rectangle. _refresh copies the state into a Shown snapshot,
 * compares it with the last one and repaints only the rectangles whose values changed. paintEvent
 * redraws only what meets the dirty rectangle, using pixmaps cached for the whole process
 * (sharedLook, tileBackground, microphoneIcon) and per-tile QStaticText layouts. A left-button
 * drag carries the address as MIME data to the page.
 */
#include "monitor_channel_widget.h"

#include "alert_tile_mark.h"

#include "my_uikits/qm_mute_button.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/torva_common_ui.h"
#include "home_ui_state.h"
#include "providers/monitor_notifier.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"
#include "torva_channel_control_dialog.h"
#include "utils/torva_helper.h"

#include <QApplication>
#include <QDrag>
#include <QHash>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>

namespace {

constexpr qreal kUnit = 28.8;       // meter width
// Height of a tile 160 wide; sizeFor scales it, so width 160 gives 325 and width 200 gives 406.
constexpr qreal kTileHeight = 324.8;
constexpr int kHeaderMargin = 6;
constexpr int kHeaderGap = 10;
constexpr int kHeaderHeight = 35;
constexpr int kInfoHeight = 58;
constexpr int kMoreHeight = 33;
// fraction() divides by this, so 30 dBµV reads 0.5; nothing here clamps values above 60, which
// give fractions above 1.
constexpr qreal kFullScaleDbuv = 60.0;
const QColor kTileBackground(0xFF1D2327);
const QColor kInfoBackground(0xFF0F1316);
const QColor kOfflineRed(0xFFFF4040);
const QColor kAntennaGreen(0xFF2FD25A);
const QColor kAntennaGrey(0xFF848485);
const QColor kMoreDisabled(0xFF2A3034);

// A picture of a part that looks the same on every tile (a lit square, the foot in one state),
// painted once and shared: a page paints some 25 tiles at once.
template <typename Paint>
QPixmap sharedLook(const QString &key, QSize size, qreal dpr, Paint paint)
{
    // One cache for the whole process, keyed by the full key below, so every tile with the same
    // look, size and pixel ratio reuses one pixmap.
    static QHash<QString, QPixmap> looks;
    // Size and pixel ratio are part of the key, e.g. "…/160x33@2", so a screen change or a resized
    // tile gets a new picture instead of a stretched one.
    const QString full = key + QStringLiteral("/%1x%2@%3").arg(size.width()).arg(size.height()).arg(dpr);
    if (const auto it = looks.constFind(full); it != looks.cend())
        return it.value();
    // Allocated in device pixels (160x33 at ratio 2 is 320x66); setting the ratio makes drawPixmap
    // place it at its logical size.
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paint(p, QRect(QPoint(0, 0), size));
    p.end();
    // Past 64 entries the whole cache is dropped before the insert, so it never holds more than 65
    // pictures.
    if (looks.size() > 64)
        looks.clear();
    looks.insert(full, pixmap);
    return pixmap;
}

// The tile's foot: "More…" in the accent colour (lighter under the pointer, grey while the channel
// cannot be controlled), the lower corners rounded like the tile's.
class MoreButton : public QPushButton {
public:
    MoreButton(const QString &text, QWidget *parent) : QPushButton(text, parent) { setAttribute(Qt::WA_Hover); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // 0 disabled, 1 normal, 2 under the pointer; the state is in the key, so each look is
        // painted once and shared.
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
            // The rectangle reaches 6 px above the box and is clipped to it, which cuts off the
            // upper rounded corners and leaves only the lower ones.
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
    // Holds a single picture: it is repainted only when the size or pixel ratio asked for differs
    // from the cached one, so tiles of one size share it.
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
    // A reference to the static pixmap, valid until a call with another size or ratio replaces it.
    return cached;
}

// The microphone icon, scaled once per pixel ratio.
QPixmap microphoneIcon(qreal dpr)
{
    static QPixmap cached;
    static qreal cachedDpr = 0;
    // cachedDpr starts at 0, so the first call always loads; later calls reload only on a new
    // ratio.
    if (cachedDpr != dpr) {
        cachedDpr = dpr;
        cached = QPixmap();
        QPixmap source(QStringLiteral(":/assets/images/microphone.png"));
        // A missing resource leaves the cache null, and paintEvent then draws no microphone.
        if (!source.isNull()) {
            // As high as the other groups' top controls (the mute button, the antenna squares):
            // the picture is tall, and at 0.9 of a unit wide it left the battery meter no room.
            cached = source.scaledToHeight(qRound(kUnit * dpr), Qt::SmoothTransformation);
            // At ratio 2 the picture is scaled to qRound(57.6) = 58 device pixels and drawn 29 px
            // high.
            cached.setDevicePixelRatio(dpr);
        }
    }
    return cached;
}

qreal fraction(double dbuv)
{
    // Negative readings count as 0; 45 dBµV gives 0.75.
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
    : QWidget(parent), _session(session), _ui(ui), address(address_), spacing1(width * 0.018), spacing2(width * 0.036), _width(width),
      _batteryLook(kUnit * 0.7, kUnit * 0.7 * 0.95)
{
    setObjectName(QStringLiteral("MonitorChannelWidget%1").arg(TorvaHelper::toStringAddress(address)));
    setFixedSize(sizeFor(width));
    // The rounded background comes from tileBackground in paintEvent, not from the style.
    setAttribute(Qt::WA_StyledBackground, false);
    // The tile paints its texts, squares, pictures and meters itself; only the two buttons are
    // widgets, placed by hand: a page of tiles is laid out, polished and painted far faster than
    // with a widget and a layout for every part.
    _addressFont = QmTheme::font(20, QFont::Bold);
    _frequencyFont = QmTheme::font(18);
    _grChFont = QmTheme::monoFont(15);
    _titleFont = QmTheme::monoFont(18, QFont::Bold);
    _squareFont = QmTheme::font(16, QFont::Bold);
    _nameFontNow = QmTheme::font(20);

    // The information box sits right under the 35 px header and spans the full width.
    _infoRect = QRect(0, kHeaderHeight, qRound(width), kInfoHeight);
    _moreButton = new MoreButton(QStringLiteral("More…"), this);
    _moreButton->setObjectName(QStringLiteral("TileMoreButton"));
    _moreButton->setFont(QmTheme::font(16, QFont::DemiBold));
    _moreButton->setCursor(Qt::PointingHandCursor);
    // "More…" fills the bottom kMoreHeight of the tile; the height must come from setFixedSize
    // above.
    _moreButton->setGeometry(0, height() - kMoreHeight, qRound(width), kMoreHeight);
    connect(_moreButton, &QPushButton::clicked, this, &MonitorChannelWidget::_onMore);

    _muteButton = TorvaCommonUI::buildMuteButton(false, false, kUnit, [this] { _onMute(); }, this);
    _muteButton->setObjectName(QStringLiteral("TileMuteButton"));
    _afMeter = new QmBlockMeter(0, 6, kUnit, this);
    // A level change on the block meter repaints only its own rectangle.
    connect(_afMeter, &QmBlockMeter::shownLevelChanged, this, [this] { update(_afRect); });

    // Found once: the session keeps the address's channel state for its whole life.
    _watched = _session.channelState(address);
    // The connection is made only if the state object exists now; it is kept so the destructor can
    // drop it.
    if (const auto held = _watched.lock())
        _watchConnection = connect(held.get(), &TorvaChannelNotifier::changed, this, [this] { _refresh(); });
    const std::shared_ptr<TorvaChannelNotifier> state = _state();
    // The same model rule as in _refresh; the two must agree, or _refresh rebuilds the meters on
    // its first call.
    _singleRf = !state || state->model == TorvaModel::qir8 || state->model == TorvaModel::unknown;
    // The meters must exist before _placeParts, which reads _rfMeters[0]->size().
    _makeRfMeters(_singleRf);
    _placeParts();

    // Whether the tile is seen depends on the tab and on the dialog address, so each change
    // re-checks the lease.
    connect(&_ui.homeTab, &QmIntProvider::changed, this, &MonitorChannelWidget::_updateLease);
    connect(&_ui.ctrlDialogAddress, &QmIntProvider::changed, this, &MonitorChannelWidget::_updateLease);
    // The exclusive slot decides the busy state that disables the buttons.
    connect(&_session.exclusive(), &BusExclusiveSlot::changed, this, [this] { _refresh(); });

    _updateLease();
    // _shown is still invalid here, so this first refresh sets every text, meter and button.
    _refresh();
    // The channel's alerts, over the tile.
    new AlertTileMark(this, address, _ui, _infoRect);
}

std::shared_ptr<TorvaChannelNotifier> MonitorChannelWidget::_state() const
{
    auto state = _watched.lock();
    // A state object that exists but is not bound counts as none, so the tile shows dashes and
    // zero meters.
    return state && state->isBound() ? state : nullptr;
}

MonitorChannelWidget::~MonitorChannelWidget()
{
    // The tile's lease goes with it; the list's own watch of the channel stays while it is listed.
    disconnect(_watchConnection);
}

void MonitorChannelWidget::_updateLease()
{
    const int dialog = _ui.ctrlDialogAddress.value();
    // Seen means a real address, the Monitor tab, and either no dialog (value below 1) or this
    // channel's own dialog: with the dialog of 5 open, tile 3 releases and tile 5 keeps its lease.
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
    // Does nothing while the channel has no bound state.
    if (const auto state = _state())
        state->toggleMute();
}

QFont MonitorChannelWidget::_nameFont(const QString &name) const
{
    // 20 px, smaller where a wide name (six characters a receiver holds) would not fit beside
    // the address: the whole name stays readable.
    const int room = qRound(_width) - kHeaderMargin * 2 - kHeaderGap
                     - QFontMetrics(_addressFont).horizontalAdvance(addressText());
    QFont font = QmTheme::font(20);
    // Shrinks one pixel at a time until the name fits; the loop stops at 10 px, so a name too wide
    // even then is clipped in paintedTexts. An empty name keeps 20 px.
    for (int px = 20; px > 10 && QFontMetrics(font).horizontalAdvance(name) > room; --px)
        font = QmTheme::font(px - 1);
    return font;
}

void MonitorChannelWidget::_makeRfMeters(bool single)
{
    // Also called from _refresh when the model changes, so the old meters are deleted first.
    for (auto *&meter : _rfMeters) {
        delete meter;
        meter = nullptr;
    }
    // With one meter _rfMeters[1] stays null; paintEvent, hideEvent and _placeParts test for it.
    const int count = single ? 1 : 2;
    for (int i = 0; i < count; ++i) {
        _rfMeters[i] = new QmSmoothMeter(kUnit, kUnit * 4.1, 0, 0, this);
        // The rectangle is looked up when the meter changes, so it stays right after _placeParts
        // moves it.
        connect(_rfMeters[i], &QmSmoothMeter::changed, this, [this, i] { update(_rfRects[i]); });
    }
}

void MonitorChannelWidget::_placeParts()
{
    // The meter row between the information box and "More…", spacing2 inside its edges: from
    // the bottom up each group has its title, its meter and, on top, its extra part.
    const int unit = qRound(kUnit);
    const int gap = qRound(spacing2);
    // At width 160: gap 6, info bottom 92, so the row is QRect(0, 93, 160, 199) inset to left 6,
    // top 99, width 148, height 187.
    const QRect row = QRect(0, _infoRect.bottom() + 1, width(), height() - kMoreHeight - _infoRect.bottom() - 1)
                          .adjusted(gap, gap, -gap, -gap);
    const int titleHeight = QFontMetrics(_titleFont).height();
    // All meter bottoms line up here, leaving the title height and a gap below.
    const int meterBottom = row.bottom() + 1 - titleHeight - gap;

    // Groups spread evenly: RF (two squares wide), the divider, AF, BA.
    const int rfWidth = 2 * unit + gap;
    const int baWidth = _batteryLook.size().width();
    const int used = rfWidth + 1 + unit + baWidth;
    // Five equal spaces: before RF, either side of the divider, between AF and BA, and after BA;
    // the remainder of the integer division is left at the right edge.
    const int space = (row.width() - used) / 5;
    int x = row.left() + space;
    const int rfLeft = x;
    x += rfWidth + space;
    _dividerRect = QRect(x, row.top(), 1, row.height());
    x += 1 + space;
    const int afLeft = x;
    x += unit + space;
    const int baLeft = x;

    // RF: the meter(s) centred under the two squares.
    const QSize rfSize = _rfMeters[0]->size();
    const int rfTop = meterBottom - rfSize.height();
    // Two meters sit one under each square; a single meter is centred under both.
    if (_rfMeters[1]) {
        _rfRects[0] = QRect(QPoint(rfLeft, rfTop), rfSize);
        _rfRects[1] = QRect(QPoint(rfLeft + unit + gap, rfTop), rfSize);
    } else {
        _rfRects[0] = QRect(QPoint(rfLeft + (rfWidth - rfSize.width()) / 2, rfTop), rfSize);
        // Left empty so rfMeterRect(1) is empty and nothing is painted there.
        _rfRects[1] = QRect();
    }
    // The squares are one unit high, a gap above the meter's top.
    const int squaresTop = rfTop - gap - unit;
    _squareRects[0] = QRect(rfLeft, squaresTop, unit, unit);
    _squareRects[1] = QRect(rfLeft + unit + gap, squaresTop, unit, unit);
    _titleRects[0] = QRect(rfLeft, meterBottom + gap, rfWidth, titleHeight);

    // AF: the mute button on top, the block meter above its title.
    _muteButton->move(afLeft + (unit - _muteButton->width()) / 2, row.top());
    const QSize afSize = _afMeter->size();
    _afRect = QRect(QPoint(afLeft + (unit - afSize.width()) / 2, meterBottom - afSize.height()), afSize);
    _titleRects[1] = QRect(afLeft, meterBottom + gap, unit, titleHeight);

    // BA: the microphone on top, the battery above its title.
    _micRect = QRect(baLeft, row.top(), baWidth, unit);
    const QSize baSize = _batteryLook.size();
    _batteryRect = QRect(QPoint(baLeft, meterBottom - baSize.height()), baSize);
    // The BA title is one unit wide, centred on the battery's width.
    _titleRects[2] = QRect(baLeft + (baWidth - unit) / 2, meterBottom + gap, unit, titleHeight);
}

QString MonitorChannelWidget::addressText() const
{
    return TorvaHelper::toStringAddress(address);
}

QRect MonitorChannelWidget::_headerRect() const
{
    return QRect(0, 0, width(), kHeaderHeight);
}

QList<MonitorChannelWidget::PaintedText> MonitorChannelWidget::paintedTexts() const
{
    QList<PaintedText> texts;
    // Header: the address and the name side by side, centred together.
    const QFontMetrics addressMetrics(_addressFont);
    const QFontMetrics nameMetrics(_nameFontNow);
    const int addressWidth = addressMetrics.horizontalAdvance(addressText());
    // An empty name takes no width and no gap, so the address is centred alone.
    const int nameWidth = _shown.name.isEmpty() ? 0 : nameMetrics.horizontalAdvance(_shown.name);
    const int together = addressWidth + (nameWidth > 0 ? kHeaderGap + nameWidth : 0);
    const QRect header = _headerRect().adjusted(kHeaderMargin, 0, -kHeaderMargin, 0);
    // A pair wider than the header starts at the left margin instead of going negative.
    int x = header.left() + qMax(0, (header.width() - together) / 2);
    texts << PaintedText{addressText(), QRect(x, header.top(), addressWidth, header.height()), _addressFont,
                         Qt::AlignLeft | Qt::AlignVCenter, addressColour()};
    if (nameWidth > 0)
        texts << PaintedText{_shown.name, QRect(x + addressWidth + kHeaderGap, header.top(),
                                                qMin(nameWidth, header.right() + 1 - (x + addressWidth + kHeaderGap)), header.height()),
                             _nameFontNow, Qt::AlignLeft | Qt::AlignVCenter, Qt::white};
    // Information box: the frequency over the group and channel.
    const QRect info = _infoRect.adjusted(2, 3, -2, -3);
    // The info box is 52 px high after the inset: the frequency takes 25, the group and channel
    // the 26 below a one-pixel gap.
    const int half = (info.height() - 1) / 2;
    texts << PaintedText{_frequencyText, QRect(info.left(), info.top(), info.width(), half), _frequencyFont, Qt::AlignCenter,
                         Qt::white};
    texts << PaintedText{_grChText, QRect(info.left(), info.top() + half + 1, info.width(), info.height() - half - 1), _grChFont,
                         Qt::AlignCenter, QmTheme::onSurfaceVariant()};
    // At most seven texts come out (address, optional name, frequency, group/channel, three
    // titles), matching _laidOut's size; without a name the indices shift, which only costs new
    // layouts.
    const QString titles[3] = {QStringLiteral("RF"), QStringLiteral("AF"), QStringLiteral("BA")};
    for (int i = 0; i < 3; ++i)
        texts << PaintedText{titles[i], _titleRects[i], _titleFont, Qt::AlignCenter, Qt::white};
    return texts;
}

void MonitorChannelWidget::_refresh()
{
    const std::shared_ptr<TorvaChannelNotifier> s = _state();
    // A fresh snapshot, compared field by field with _shown below.
    Shown now;
    now.valid = true;
    now.hasState = bool(s);
    // Busy while the session's exclusive slot holds a value above 0.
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
        // Offline forces -1, so neither antenna square is lit.
        now.phase = s->isOffline ? -1 : int(s->antennaPhase);
        now.af = s->afLevel;
        now.battery = s->batteryLevel;
        now.mute = s->isMute;
    } else {
        // Zeros read as "-- MHz", dashed group and channel and empty meters below.
        now.frequency = 0;
        now.group = now.channel = 0;
        now.rfA = now.rfB = now.threshold = 0;
        now.af = now.battery = 0;
    }
    const Shown was = _shown;
    // Everything is redone on the first call and after the meters are rebuilt.
    const bool all = !was.valid;

    // The model chooses the RF group: one meter for qir8, two for the analog models.
    const bool single = !s || s->model == TorvaModel::qir8 || s->model == TorvaModel::unknown;
    // _singleRf is updated before the nested call, so that call passes this check; _shown is
    // marked invalid so it sets every part again onto the new meters.
    if (single != _singleRf) {
        _singleRf = single;
        _makeRfMeters(single);
        _placeParts();
        update();
        _shown.valid = false;
        _refresh();
        return;
    }

    // The header, the information box and the squares repaint their own rectangles.
    if (all || now.offline != was.offline)
        update(_headerRect());
    if (all || now.name != was.name) {
        _nameFontNow = _nameFont(now.name);
        update(_headerRect());
    }
    if (all || now.frequency != was.frequency) {
        // A frequency, group or channel never reported reads "--", not 0.
        _frequencyText = now.frequency > 0 ? QString::number(now.frequency, 'f', 3) + QStringLiteral(" MHz")
                                           : QStringLiteral("-- MHz");
        update(_infoRect);
    }
    if (all || now.userDefined != was.userDefined || now.group != was.group || now.channel != was.channel) {
        // A user-defined frequency or a group below 1 shows dashes for both group and channel.
        _grChText = now.userDefined || now.group < 1 ? QStringLiteral("GR:-- | CH:--")
                                                     : QStringLiteral("GR:%1 | CH:%2")
                                                           .arg(TorvaHelper::toStringAddress(now.group), TorvaHelper::toStringAddress(now.channel));
        update(_infoRect);
    }
    // Off screen the meters take their values at once; on screen they move there.
    const bool seen = isVisible();
    if (single) {
        // One meter shows the stronger antenna: rfA 20 and rfB 35 give 35 / 60 ≈ 0.583.
        if (all || now.rfA != was.rfA || now.rfB != was.rfB || now.threshold != was.threshold)
            _rfMeters[0]->setValue(fraction(qMax(now.rfA, now.rfB)), fraction(now.threshold), seen);
    } else {
        if (all || now.rfA != was.rfA || now.threshold != was.threshold)
            _rfMeters[0]->setValue(fraction(now.rfA), fraction(now.threshold), seen);
        if (all || now.rfB != was.rfB || now.threshold != was.threshold)
            _rfMeters[1]->setValue(fraction(now.rfB), fraction(now.threshold), seen);
    }
    if (all || now.phase != was.phase) {
        for (const QRect &square : _squareRects)
            update(square);
    }
    if (all || now.af != was.af)
        _afMeter->setLevel(now.af, seen);
    if (all || now.battery != was.battery) {
        _batteryLevel = now.battery;
        update(_batteryRect);
    }
    if (all || now.mute != was.mute)
        _muteButton->setMuted(now.mute);
    // Mute and "More…" are disabled while the channel is offline or the bus is busy.
    if (all || now.offline != was.offline || now.busy != was.busy) {
        _muteButton->setMuteDisabled(now.offline || now.busy);
        _moreButton->setEnabled(!now.offline && !now.busy);
    }
    // Stored last, so the next call compares against what is now shown.
    _shown = now;
}

bool MonitorChannelWidget::antennaLit(int antenna) const
{
    // TorvaAntenna::a = 0, b = 1; offline lights neither.
    return _shown.valid && _shown.phase == antenna;
}

QColor MonitorChannelWidget::addressColour() const
{
    // Also red while the state is missing only if offline was set; without state offline stays
    // false, so the address is white.
    return _shown.offline ? kOfflineRed : QColor(Qt::white);
}

void MonitorChannelWidget::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const qreal dpr = devicePixelRatioF();
    // The background is drawn whole each time; the painter is already clipped to the update
    // region.
    p.drawPixmap(0, 0, tileBackground(size(), dpr));
    const QRect dirty = event->rect();
    // Each later part is drawn only if it meets the dirty rectangle, so a meter tick repaints just
    // that meter.
    if (dirty.intersects(_infoRect))
        p.fillRect(_infoRect, kInfoBackground);

    // Each text laid out once (QStaticText) and again only when it or its font changes: a page
    // paints some 25 tiles at once.
    const QList<PaintedText> texts = paintedTexts();
    // The cache is indexed by position in paintedTexts(), never past its seven entries.
    for (qsizetype i = 0; i < texts.size() && i < qsizetype(std::size(_laidOut)); ++i) {
        const PaintedText &t = texts.at(i);
        if (!dirty.intersects(t.rect))
            continue;
        LaidOutText &cached = _laidOut[i];
        // The text is laid out again only when its text or font differs from the cached one.
        if (cached.text != t.text || cached.font != t.font) {
            cached.text = t.text;
            cached.font = t.font;
            cached.layout.setTextFormat(Qt::PlainText);
            cached.layout.setText(t.text);
            cached.layout.prepare(QTransform(), t.font);
        }
        p.setFont(t.font);
        p.setPen(t.colour);
        const QSize size = cached.layout.size().toSize();
        // alignedRect places the laid-out size inside the text's rectangle by its alignment.
        p.drawStaticText(QStyle::alignedRect(layoutDirection(), t.alignment, size, t.rect).topLeft(), cached.layout);
    }

    for (int i = 0; i < 2; ++i) {
        const QRect &box = _squareRects[i];
        if (!dirty.intersects(box))
            continue;
        const bool lit = antennaLit(i);
        const QString letter = i == 0 ? QStringLiteral("A") : QStringLiteral("B");
        // Letter, lit state and font are in the key, so the four possible squares are painted once
        // for all tiles.
        const QPixmap look = sharedLook(QStringLiteral("antenna/%1/%2/%3").arg(letter).arg(lit).arg(_squareFont.key()), box.size(), dpr,
                                        [&](QPainter &sp, const QRect &r) {
                                            sp.setRenderHint(QPainter::Antialiasing);
                                            sp.setPen(Qt::NoPen);
                                            sp.setBrush(lit ? kAntennaGreen : kAntennaGrey);
                                            sp.drawRoundedRect(QRectF(r), 4, 4);
                                            sp.setFont(_squareFont);
                                            sp.setPen(Qt::black);
                                            sp.drawText(r, Qt::AlignCenter, letter);
                                        });
        p.drawPixmap(box.topLeft(), look);
    }
    for (int i = 0; i < 2; ++i)
        if (_rfMeters[i] && dirty.intersects(_rfRects[i]))
            _rfMeters[i]->paint(p, _rfRects[i].topLeft(), dpr);
    if (dirty.intersects(_afRect))
        _afMeter->paint(p, _afRect.topLeft());
    if (dirty.intersects(_batteryRect))
        _batteryLook.paint(p, _batteryRect.topLeft(), _batteryLevel);
    if (dirty.intersects(_dividerRect))
        p.fillRect(_dividerRect, QmTheme::meterUnlit());
    if (dirty.intersects(_micRect)) {
        const QPixmap mic = microphoneIcon(dpr);
        if (!mic.isNull()) {
            const QSize shown = mic.deviceIndependentSize().toSize();
            p.drawPixmap(QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, shown, _micRect), mic);
        }
    }
}

void MonitorChannelWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The block meter runs only while the tile is shown.
    _afMeter->start();
}

void MonitorChannelWidget::hideEvent(QHideEvent *event)
{
    // Hidden tiles stop animating: the block meter pauses and each RF meter is settled.
    _afMeter->pause();
    for (auto *meter : _rfMeters)
        if (meter)
            meter->settle();
    QWidget::hideEvent(event);
}

void MonitorChannelWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        _pressPosition = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void MonitorChannelWidget::mouseMoveEvent(QMouseEvent *event)
{
    // Until the pointer has moved the platform's drag distance with the left button held, the move
    // is handled normally.
    if (!(event->buttons() & Qt::LeftButton)
        || (event->position().toPoint() - _pressPosition).manhattanLength() < QApplication::startDragDistance()) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    auto *mime = new QMimeData;
    // The address as decimal text; the page reads it back with toInt and reorders the list.
    mime->setData(mimeType(), QByteArray::number(address));
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(grab());
    // The hot spot keeps the picture under the pointer where the tile was pressed.
    drag->setHotSpot(_pressPosition);
    // The tile does not move itself; the page's drop handler changes the monitor list, and the
    // rebuild places the tile.
    drag->exec(Qt::MoveAction);
}
