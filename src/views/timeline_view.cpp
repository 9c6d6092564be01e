/*
 * Paints a recording's channel rows against time and turns wheel, drag and pointer into a new
 * range or cursor. Times are in ms from the recording's start. setRange keeps the shown _from.._to
 * inside _spanFrom.._spanTo and at least kMinRangeMs wide, and emits rangeChanged so the owner can
 * load data for it. Data come as per-address lists of Recording::Summary columns covering their
 * own fromMs..toMs. paintEvent and _summaryAt map each pixel column to the data columns its time
 * covers and merge them, so data read for an older range still land in the right place.
 * _startUtcMs only turns recording times into clock labels.
 */
#include "timeline_view.h"

#include "my_uikits/qm_theme.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// At this many dBuV an RF trace reaches the top of its row's drawing height.
constexpr double kRfTop = 100.0; // dBuV at the top of a row
// Height of the time axis strip; row r starts at kAxisHeight + r * kRowHeight.
constexpr int kAxisHeight = 22;

// One colour per event kind; any other value draws gray.
QColor eventColor(Recording::EventKind kind)
{
    switch (kind) {
    case Recording::EventKind::alertRaised:
        return QColor(0xE5, 0x48, 0x4D);
    case Recording::EventKind::alertCleared:
        return QColor(0x6B, 0xA3, 0x6B);
    case Recording::EventKind::change:
        return QColor(0x5B, 0x9B, 0xD5);
    case Recording::EventKind::marker:
        return QColor(0xF2, 0xC1, 0x4E);
    }
    return Qt::gray;
}

} // namespace

TimelineView::TimelineView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TimelineView"));
    // Mouse moves arrive without a button pressed, so the cursor follows the pointer.
    setMouseTracking(true);
    // paintEvent fills its whole update rect first, so Qt skips clearing the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(kAxisHeight + kRowHeight);
}

QSize TimelineView::sizeHint() const
{
    return QSize(800, kAxisHeight + kRowHeight * std::max<int>(1, int(_rows.size())));
}

QRect TimelineView::_plotRect() const
{
    // Right of the row labels, under the axis, with 4 px kept on the right. The width is at least
    // 1, so divisions by the plot width never divide by zero. A 900 px wide view gives an 800 px
    // plot from x 96.
    return QRect(kLabelWidth, kAxisHeight, std::max(1, width() - kLabelWidth - 4), height() - kAxisHeight);
}

int TimelineView::plotColumns() const
{
    return _plotRect().width();
}

void TimelineView::setSpan(qint64 fromMs, qint64 toMs)
{
    _spanFrom = fromMs;
    // The span is never narrower than kMinRangeMs: setSpan(0, 3000) keeps 0..10000. The range is
    // not adjusted here; it is clamped at the next setRange.
    _spanTo = std::max(toMs, fromMs + kMinRangeMs);
}

void TimelineView::setRange(qint64 fromMs, qint64 toMs)
{
    // The width is clamped to kMinRangeMs..span width, keeping the asked centre when clamped, and
    // is then moved inside the span. With span 0..600000, 100000..102000 becomes 96000..106000,
    // and 590000..610000 becomes 580000..600000.
    qint64 w = std::clamp(toMs - fromMs, kMinRangeMs, std::max(kMinRangeMs, _spanTo - _spanFrom));
    qint64 from = fromMs;
    if (toMs - fromMs != w)
        from = fromMs + (toMs - fromMs - w) / 2;
    from = std::clamp(from, _spanFrom, std::max(_spanFrom, _spanTo - w));
    // No change, no signal: an owner that requests on every rangeChanged is not asked again for
    // the same range.
    if (from == _from && from + w == _to)
        return;
    _from = from;
    _to = from + w;
    update();
    emit rangeChanged(_from, _to);
}

void TimelineView::setRows(const QList<Row> &rows)
{
    _rows = rows;
    // The minimum height grows with the rows, so a scroll area around the view scrolls.
    setMinimumHeight(kAxisHeight + kRowHeight * std::max<int>(1, int(_rows.size())));
    updateGeometry();
    update();
}

void TimelineView::setData(const TimelineData &data)
{
    _data = data;
    update();
}

void TimelineView::setStartUtcMs(qint64 utcMs)
{
    _startUtcMs = utcMs;
    update();
}

void TimelineView::setCursorMs(std::optional<qint64> ms)
{
    // Moves within the same ms neither repaint nor emit.
    if (_cursor == ms)
        return;
    _cursor = ms;
    update();
    emit cursorMoved();
}

qint64 TimelineView::timeAtX(double x) const
{
    const QRect plot = _plotRect();
    // Linear over the plot: with the plot from x 96, 800 px wide, and range 0..80000, x 496 gives
    // 40000. x may lie outside the plot.
    return _from + qint64(std::llround((x - plot.left()) * double(_to - _from) / plot.width()));
}

double TimelineView::xAtTime(qint64 ms) const
{
    const QRect plot = _plotRect();
    // Inverse of timeAtX, unrounded; times outside the range give an x outside the plot.
    return plot.left() + double(ms - _from) * plot.width() / double(_to - _from);
}

std::optional<Recording::Summary> TimelineView::_summaryAt(int address, int x) const
{
    const auto it = _data.rows.constFind(address);
    // No summary without data for the address, without columns, or with an empty data range.
    if (it == _data.rows.constEnd() || _data.columns <= 0 || _data.toMs <= _data.fromMs)
        return std::nullopt;
    // The columns of the data cover the plot's time at x (also when they were read for another range).
    const QRect plot = _plotRect();
    const double msPerPx = double(_to - _from) / plot.width();
    const double t0 = _from + (x - plot.left()) * msPerPx, t1 = t0 + msPerPx;
    const double dataMsPerColumn = double(_data.toMs - _data.fromMs) / _data.columns;
    // Pixel x covers [t0, t1), and data column c covers d ms from fromMs + c*d. c0 is the column
    // holding t0, and c1 is the last column starting before t1, never below c0. Data 0..80000 at
    // 400 columns (d 200) shown on 0..80000 over 800 px: x 3 past the plot's left gives t0 300 and
    // t1 400, so c0 = c1 = 1. Zoomed out, one pixel merges several columns.
    const int c0 = int(std::floor((t0 - _data.fromMs) / dataMsPerColumn));
    const int c1 = std::max(c0, int(std::ceil((t1 - _data.fromMs) / dataMsPerColumn)) - 1);
    Recording::Summary s;
    // Only existing columns are merged; a pixel outside the data's range merges none and gives no
    // summary.
    for (int c = std::max(c0, 0); c <= std::min<int>(c1, int(it->size()) - 1); ++c)
        s.merge(it->at(c));
    if (s.isEmpty())
        return std::nullopt;
    return s;
}

QString TimelineView::cursorText(int row) const
{
    if (!_cursor || row < 0 || row >= _rows.size())
        return QString();
    const auto s = _summaryAt(_rows[row].address, int(std::floor(xAtTime(*_cursor))));
    if (!s)
        return QStringLiteral("no reading");
    // Not on and no RF on either side reads as offline. Otherwise the merged values are shown,
    // with "(offline)" appended when onLo is false.
    if (!s->onLo && s->rfaHi == 0 && s->rfbHi == 0)
        return QStringLiteral("offline");
    // One value when low and high agree, else low–high, both through Recording::rfDbuv with one
    // decimal.
    auto range = [](int lo, int hi) {
        return lo == hi ? QString::number(Recording::rfDbuv(lo), 'f', 1)
                        : QStringLiteral("%1–%2").arg(Recording::rfDbuv(lo), 0, 'f', 1).arg(Recording::rfDbuv(hi), 0, 'f', 1);
    };
    return QStringLiteral("A %1  B %2 dBµV  audio %3  battery %4%5")
        .arg(range(s->rfaLo, s->rfaHi), range(s->rfbLo, s->rfbHi))
        .arg(s->afHi)
        .arg(s->batLo)
        .arg(s->onLo ? QString() : QStringLiteral("  (offline)"));
}

void TimelineView::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const QRect plot = _plotRect();
    // The whole update rect is filled, as WA_OpaquePaintEvent requires.
    p.fillRect(event->rect(), QmTheme::background());
    if (_rows.isEmpty()) {
        // Nothing to put on a time axis yet: say where recordings come from instead.
        p.setFont(QmTheme::font(14));
        p.setPen(QmTheme::onSurfaceVariant());
        p.drawText(rect().adjusted(24, 0, -24, 0), Qt::AlignCenter | Qt::TextWordWrap,
                   QStringLiteral("Nothing recorded yet.\nA show is recorded once a scan finds the rack, or with Record; "
                                  "Open… shows a saved recording."));
        return;
    }
    p.setFont(QmTheme::font(11));
    const QColor text = QmTheme::onSurface();
    const QColor grid = QmTheme::outline();

    // Time axis: about one label per 110 px on a round step.
    static const qint64 kSteps[] = {1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000, 600000, 900000,
                                    1800000, 3600000, 7200000};
    const double msPerPx = double(_to - _from) / plot.width();
    // The smallest step at least 110 px wide, else the largest. At 10 min over 800 px (750 ms per
    // px), 60000 gives 80 px and 120000 gives 160 px, so the step is 2 min.
    qint64 step = kSteps[std::size(kSteps) - 1];
    for (qint64 s : kSteps) {
        if (s / msPerPx >= 110) {
            step = s;
            break;
        }
    }
    p.setPen(text);
    // The cursor's time goes over the axis: no axis label under it.
    const bool cursorShown = _cursor && *_cursor >= _from && *_cursor < _to;
    const int cursorX = cursorShown ? int(std::floor(xAtTime(*_cursor))) : 0;
    // The cursor's time label sits right of its line, 90 px wide; axis labels that would overlap
    // it are skipped below.
    const QRect cursorLabel = cursorShown ? QRect(cursorX + 4, 2, 90, kAxisHeight - 4) : QRect();
    // Ticks fall on multiples of step in UTC ms, turned back into recording time and starting
    // after _from. Start 7000, _from 0 and step 5000 give UTC 10000, so the first tick is at 3000.
    const qint64 firstTick = ((_startUtcMs + _from) / step + 1) * step - _startUtcMs;
    for (qint64 t = firstTick; t < _to; t += step) {
        const int x = int(xAtTime(t));
        p.setPen(grid);
        p.drawLine(x, plot.top(), x, plot.bottom());
        p.setPen(text);
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(_startUtcMs + t).toLocalTime();
        // Seconds are shown only for steps under a minute.
        const QString label = at.toString(step < 60000 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
        const int half = p.fontMetrics().horizontalAdvance(label) / 2 + 2;
        // The grid line is still drawn; only the label is left out.
        if (cursorShown && QRect(x - half, 2, 2 * half, kAxisHeight - 4).intersects(cursorLabel))
            continue;
        p.drawText(QRect(x - 50, 2, 100, kAxisHeight - 4), Qt::AlignCenter, label);
    }

    // Only rows meeting the update rect are painted: an update rect starting at y 190 starts at
    // row 3, since (190 − 22) / 56 = 3.
    const int firstRow = std::max(0, (event->rect().top() - kAxisHeight) / kRowHeight);
    const int lastRow = std::min<int>(int(_rows.size()) - 1, (event->rect().bottom() - kAxisHeight) / kRowHeight);
    const QColor rfA = rfAColor(), rfB = rfBColor(), audio = audioColor(), battery = batteryColor();
    // Which columns of the data each pixel column takes (the same for every row).
    const int x0 = std::max(plot.left(), event->rect().left()), x1 = std::min(plot.right(), event->rect().right());
    std::vector<std::pair<int, int>> spans;
    // Pixels before or after the data get a span whose end is below its start after clamping to
    // 0..columns−1, so nothing is drawn there.
    if (_data.columns > 0 && _data.toMs > _data.fromMs && x1 >= x0) {
        spans.reserve(x1 - x0 + 1);
        const double dataMsPerColumn = double(_data.toMs - _data.fromMs) / _data.columns;
        for (int x = x0; x <= x1; ++x) {
            const double t0 = _from + (x - plot.left()) * msPerPx, t1 = t0 + msPerPx;
            const int c0 = int(std::floor((t0 - _data.fromMs) / dataMsPerColumn));
            const int c1 = std::max(c0, int(std::ceil((t1 - _data.fromMs) / dataMsPerColumn)) - 1);
            spans.emplace_back(std::max(c0, 0), std::min(c1, _data.columns - 1));
        }
    }
    // Reused for every row: cleared per row and drawn in batches, one pen or brush each.
    QVector<QLine> linesA, linesB;
    QVector<QRect> audioBars, offline;
    QVector<QPoint> batteryDots;
    for (int r = firstRow; r <= lastRow; ++r) {
        const Row &row = _rows[r];
        const int top = kAxisHeight + r * kRowHeight;
        const int bottom = top + kRowHeight - 6;
        p.setPen(grid);
        p.drawLine(0, top + kRowHeight - 1, width(), top + kRowHeight - 1);
        p.setPen(text);
        p.drawText(QRect(6, top, kLabelWidth - 10, kRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("%1 %2").arg(row.address, 2, 10, QLatin1Char('0')).arg(row.name));
        const auto it = _data.rows.constFind(row.address);
        // Without data for this row, only the label and separator are drawn.
        if (it == _data.rows.constEnd() || spans.empty())
            continue;
        const QList<Recording::Summary> &columns = *it;
        // 0.46 px per dB: kRfTop stands 46 px above the row's bottom, and 50 dBuV stands 23 px
        // above it.
        const double scale = (kRowHeight - 10) / kRfTop;
        auto yOf = [&](int step) { return bottom - int(Recording::rfDbuv(step) * scale); };
        linesA.clear();
        linesB.clear();
        audioBars.clear();
        offline.clear();
        batteryDots.clear();
        for (int x = x0; x <= x1; ++x) {
            const auto [c0, c1] = spans[x - x0];
            Recording::Summary s;
            // Also bounded by this row's own column count, which may be below _data.columns.
            for (int c = c0; c <= c1 && c < columns.size(); ++c)
                s.merge(columns.at(c));
            if (s.isEmpty())
                continue;
            if (!s.onLo)
                offline << QRect(x, top + 2, 1, kRowHeight - 8);
            // Audio as a bar from the bottom (0..6 on a sixth of the row), battery as a dot.
            if (s.afHi > 0)
                audioBars << QRect(x, bottom - s.afHi * 2, 1, s.afHi * 2);
            linesB << QLine(x, yOf(s.rfbLo), x, yOf(s.rfbHi));
            linesA << QLine(x, yOf(s.rfaLo), x, yOf(s.rfaHi));
            // Battery is capped at 5, and a higher value is drawn higher: 5 at top + 4, 0 at top +
            // 14.
            batteryDots << QPoint(x, top + 4 + (5 - std::min(s.batLo, 5)) * 2);
        }
        // Drawing order: offline shade at alpha 60, audio bars, RF B, RF A, then battery dots on
        // top.
        p.setPen(Qt::NoPen);
        QColor offlineFill = offlineColor();
        offlineFill.setAlpha(60);
        p.setBrush(offlineFill);
        p.drawRects(offline);
        p.setBrush(audio);
        p.drawRects(audioBars);
        p.setBrush(Qt::NoBrush);
        p.setPen(rfB);
        p.drawLines(linesB);
        p.setPen(rfA);
        p.drawLines(linesA);
        p.setPen(battery);
        p.drawPoints(batteryDots.constData(), int(batteryDots.size()));
    }

    // Events and markers over every row.
    for (const RecordingReader::Event &e : _data.events) {
        if (e.tMs < _from || e.tMs >= _to)
            continue;
        const int x = int(xAtTime(e.tMs));
        p.setPen(eventColor(e.kind));
        // An event goes on the last row with its address; with no such row it spans the whole
        // plot.
        int row = -1;
        for (int r = 0; r < _rows.size(); ++r)
            if (_rows[r].address == e.address)
                row = r;
        const int top = row >= 0 ? kAxisHeight + row * kRowHeight : plot.top();
        const int bottom = row >= 0 ? top + kRowHeight - 2 : plot.bottom();
        p.drawLine(x, top, x, bottom);
        // Markers show their text and changes show what and after; alerts are lines only.
        if (e.kind == Recording::EventKind::marker || e.kind == Recording::EventKind::change)
            p.drawText(QPoint(x + 3, top + 12), e.kind == Recording::EventKind::marker ? e.what
                                                                                       : QStringLiteral("%1 %2").arg(e.what, e.after));
    }

    if (cursorShown) {
        const int x = cursorX;
        p.setPen(QPen(QmTheme::onSurface(), 1, Qt::DashLine));
        p.drawLine(x, plot.top(), x, plot.bottom());
        p.setPen(text);
        const QString at = QDateTime::fromMSecsSinceEpoch(_startUtcMs + *_cursor).toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz"));
        // The label's box is filled so grid lines and axis labels don't show through it.
        p.fillRect(cursorLabel, QmTheme::surface());
        p.drawText(cursorLabel.adjusted(2, 0, 0, 0), Qt::AlignVCenter, at);
        // In the right third of the plot the value boxes go left of the line, so they stay in
        // view.
        const bool leftSide = x > plot.left() + plot.width() * 2 / 3;
        // Value boxes are drawn only for the rows being repainted.
        for (int r = firstRow; r <= lastRow; ++r) {
            const QString line = cursorText(r);
            const int w = p.fontMetrics().horizontalAdvance(line) + 8;
            const QRect box(leftSide ? x - w - 4 : x + 4, kAxisHeight + r * kRowHeight + kRowHeight / 2 - 9, w, 18);
            p.fillRect(box, QColor(0, 0, 0, 170));
            p.drawText(box.adjusted(4, 0, 0, 0), Qt::AlignVCenter, line);
        }
    }
}

void TimelineView::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return;
    // Zooms around the pointer's time: it stays under the pointer.
    const double x = event->position().x();
    const qint64 at = timeAtX(x);
    // 0.8 per 120 units: one notch forward narrows the range to 80 %, one backward widens it to
    // 125 %.
    const double factor = std::pow(0.8, delta / 120.0);
    const qint64 w = std::max<qint64>(kMinRangeMs, qint64((_to - _from) * factor));
    const QRect plot = _plotRect();
    const double share = std::clamp((x - plot.left()) / plot.width(), 0.0, 1.0);
    // The pointer's time keeps its share of the width. Range 0..100000, plot from 96 over 800 px,
    // pointer at 296: share 0.25, time 25000, new width 80000, so 5000..85000. setRange's clamping
    // can still shift it at the span's edges.
    const qint64 from = at - qint64(w * share);
    setRange(from, from + w);
    event->accept();
}

void TimelineView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // A drag is measured from the press: the start x and the range at that moment.
        _dragX = int(event->position().x());
        _dragFrom = _from;
        _dragTo = _to;
    }
}

void TimelineView::mouseMoveEvent(QMouseEvent *event)
{
    const double x = event->position().x();
    if (_dragX) {
        // Shift in ms at the press's scale: dragging 100 px right over 0..80000 on 800 px moves
        // the range 10000 ms earlier, clamped to the span by setRange.
        const qint64 shift = qint64((x - *_dragX) * double(_dragTo - _dragFrom) / _plotRect().width());
        setRange(_dragFrom - shift, _dragTo - shift);
    }
    // Over the row labels the cursor keeps its last time.
    if (x >= _plotRect().left())
        setCursorMs(timeAtX(x));
}

void TimelineView::mouseReleaseEvent(QMouseEvent *event)
{
    // Only the left button ends a drag.
    if (event->button() == Qt::LeftButton)
        _dragX.reset();
}

void TimelineView::leaveEvent(QEvent *)
{
    // While dragging, the cursor stays when the pointer leaves.
    if (!_dragX)
        setCursorMs(std::nullopt);
}

void TimelineView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Same range, new plot width: the owner asks for data at the new column count.
    emit rangeChanged(_from, _to);
}
