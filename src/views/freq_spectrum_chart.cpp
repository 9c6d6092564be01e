/*
 * Keeps a QChartView in step with one address's spectrum state. setAddress binds the session's
 * spectrum provider and an AddressStateWatch whose changes only ask the RedrawThrottle for a
 * redraw, so bursts of changes become one _redraw. _redraw copies the provider's and channel's
 * state into the axes, the squelch, curve, hold and reference series, the marker and hover indexes
 * and the elapsed label, then schedules a repaint. drawBackground paints the plot black and the
 * fill under _drawnCurve, and drawForeground adds the marker and hover tooltip. Hover and
 * left-button taps map a view position to the nearest spot slot, but only while no run goes on.
 */
#include "freq_spectrum_chart.h"

#include "freq_chart_parts.h"
#include "my_uikits/qm_icons.h"
#include "my_uikits/qm_theme.h"
#include "providers/freq_spectrum_notifier.h"
#include "home_ui_state.h"
#include "providers/spectrum_scan_file.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"
#include "redraw_throttle.h"
#include "torva_symbol_painter.h"
#include "utils/torva_helper.h"

#include <QCategoryAxis>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QElapsedTimer>
#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

const QColor kCurveGreen(0xFF00E676);
const QColor kHoldColour(0xFFFFD54F);

int kHz(double mhz) { return TorvaChannelNotifier::toKHz(mhz); }

// The loop walks the label list the axis returned by value, so removing each category by its label
// doesn't disturb the iteration.
void clearCategories(QCategoryAxis *axis)
{
    for (const QString &label : axis->categoriesLabels())
        axis->remove(label);
}

} // namespace

QString FreqSpectrumChart::leftLabel(double value)
{
    return FreqChartParts::leftLabel(value);
}

QString FreqSpectrumChart::elapsedText(int seconds)
{
    return FreqChartParts::minutesAndSeconds(seconds);
}

QString FreqSpectrumChart::tooltipText(const QPointF &point)
{
    return QString::number(point.x(), 'f', 3) + QStringLiteral(" MHz\n") + TorvaHelper::getString_uV_from_dBuV(point.y());
}

FreqSpectrumChart::FreqSpectrumChart(BusSession &session, HomeUiState &ui, QWidget *parent)
    : QChartView(new QChart, parent), _session(session), _ui(ui), _log(QmLog::getLogger(QStringLiteral("FreqSpectrumChart"))), _watch(session)
{
    setObjectName(QStringLiteral("SpectrumChart"));
    setRenderHint(QPainter::Antialiasing);
    setMouseTracking(true);
    setMinimumSize(300, 200);
    setMaximumHeight(1000);
    setStyleSheet(QStringLiteral("background: transparent; border: none;"));

    // Made with its chart: a chart set later would leave the view's default one behind.
    _chart = chart();
    FreqChartParts::styleChart(_chart);
    // Both axes are category axes; makeLevelAxis gives the y one its µV labels.
    _axisX = FreqChartParts::newAxis(false);
    _axisY = FreqChartParts::newAxis(false);
    FreqChartParts::makeLevelAxis(_axisY);
    // A placeholder range until _updateRange sets the channel's.
    _axisX->setRange(0, 1);
    _chart->addAxis(_axisX, Qt::AlignBottom);
    _chart->addAxis(_axisY, Qt::AlignLeft);

    // Created here but added to the chart with the other series in the loop below.
    _squelch = FreqChartParts::newSquelchLine(QStringLiteral("SpectrumSquelchLine"));

    // The plot's black is painted under the fill (drawBackground), not by the chart.
    _chart->setPlotAreaBackgroundVisible(false);

    _curve = new QLineSeries;
    _curve->setObjectName(QStringLiteral("SpectrumCurve"));
    _curve->setPen(QPen(kCurveGreen, 1));

    _hold = new QLineSeries;
    _hold->setObjectName(QStringLiteral("SpectrumPeakHoldLine"));
    _hold->setPen(QPen(kHoldColour, 0.8));

    _referenceSeries = new QLineSeries;
    _referenceSeries->setObjectName(QStringLiteral("SpectrumReferenceCurve"));
    _referenceSeries->setPen(QPen(kReferenceColour, 1));

    // Every series is attached to both axes; viewPositionOf, _nearestSlot and drawForeground map
    // values through _squelch, which needs them.
    for (QAbstractSeries *s : std::initializer_list<QAbstractSeries *>{_referenceSeries, _curve, _hold, _squelch}) {
        _chart->addSeries(s);
        s->attachAxis(_axisX);
        s->attachAxis(_axisY);
    }

    // The elapsed run time over the bottom centre: a painted stopwatch (no font has to carry a
    // clock character) and mm:ss.
    _elapsedBox = new QWidget(this);
    // Lets hovers and taps over the label reach the chart under it.
    _elapsedBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *elapsedRow = new QHBoxLayout(_elapsedBox);
    elapsedRow->setContentsMargins(0, 0, 0, 0);
    elapsedRow->setSpacing(4);
    auto *clock = new QLabel(_elapsedBox);
    clock->setObjectName(QStringLiteral("SpectrumElapsedIcon"));
    // Rendered at the device pixel ratio so the 16 px icon stays sharp on high-density screens.
    clock->setPixmap(QmIcons::stopwatch(Qt::white).pixmap(QSize(16, 16), devicePixelRatioF()));
    elapsedRow->addWidget(clock);
    _elapsed = new QLabel(elapsedText(0), _elapsedBox);
    _elapsed->setObjectName(QStringLiteral("SpectrumElapsed"));
    _elapsed->setFont(QmTheme::monoFont(14, QFont::Bold));
    _elapsed->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    elapsedRow->addWidget(_elapsed);
    // Sized now so _placeElapsed can centre it by its width.
    _elapsedBox->adjustSize();

    // The throttle is given _isRunning to judge the pace and _redraw as the work it schedules.
    _throttle = new RedrawThrottle([this] { return _isRunning(); }, [this] { _redraw(); }, this);
    // A new plot width thins the curve anew.
    connect(_chart, &QChart::plotAreaChanged, this, [this] {
        // Only a change in the pixel column count needs the envelope recomputed; other plot moves
        // leave the thinned curve valid.
        if (_plotColumns() != _shownColumns)
            _throttle->request();
    });
    // Binds at once to the address already picked in the UI state.
    setAddress(_ui.selectedAddress.value());
}

void FreqSpectrumChart::setAddress(int address)
{
    // The first call always binds, since _spectrum starts empty.
    if (_spectrum && address == _address)
        return;
    _address = address;
    _bind();
}

void FreqSpectrumChart::_bind()
{
    _spectrum = _session.getSpectrumProvider(_address);
    _watch.watch(_address, _spectrum.get(), this, [this] { _onStateChanged(); });
    // Forgets what was drawn for the old address so the next _redraw hands the new provider's
    // lists over afresh.
    _shownSpots.clear();
    _shownHold.clear();
    _drawnCurve.clear();
    // Redraws now rather than waiting for the throttle's pace.
    _throttle->flush();
}

bool FreqSpectrumChart::_isRunning() const
{
    return _spectrum && _spectrum->chartState == SpectrumChartState::running;
}

void FreqSpectrumChart::_onStateChanged()
{
    _throttle->request();
}

const QColor FreqSpectrumChart::kReferenceColour(0xFFFF5FD2);

void FreqSpectrumChart::setReferenceTrace(const QList<QPointF> &mhzDbm)
{
    QList<QPointF> dbuv;
    dbuv.reserve(mhzDbm.size());
    // Subtracting kDbuvToDbm turns each dBm level into the dBµV the level axis uses.
    for (const QPointF &p : mhzDbm)
        dbuv << QPointF(p.x(), p.y() - SpectrumScanFile::kDbuvToDbm);
    // Ascending x is what the lower_bound slicing in _redraw needs; the stable sort keeps points
    // of equal frequency in file order.
    std::stable_sort(dbuv.begin(), dbuv.end(), [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); });
    _reference = dbuv;
    // Forces the next _redraw to re-slice and re-thin the new trace.
    _referenceColumns = -1;
    _throttle->request();
}

void FreqSpectrumChart::redrawNow()
{
    _throttle->flush();
}

void FreqSpectrumChart::_updateRange(double start, double end)
{
    // Empty labels mean the range was never labelled, so even an unchanged range is applied again
    // then.
    if (start == _startFrequency && end == _endFrequency && !_axisX->categoriesLabels().isEmpty())
        return;
    _startFrequency = start;
    _endFrequency = end;
    clearCategories(_axisX);
    // A zero-width or reversed range still gets min below max: start 0, end 0 gives the axis 0 to
    // 0.001.
    _axisX->setRange(start, end > start ? end : start + 0.001);
    QString endLabel;
    // Labels only for an ascending range with both ends above 400 MHz; otherwise endLabel stays
    // empty and the axis shows no ends.
    if (start > 400 && end > 400 && start < end) {
        endLabel = QString::number(end, 'f', 3) + QStringLiteral(" MHz");
        // The start value sits just below start, so the first category is a near-zero-wide sliver
        // labelled with start and the second runs from start to end.
        _axisX->setStartValue(start - 1e-6);
        _axisX->append(QString::number(start, 'f', 3), start);
        _axisX->append(endLabel, end);
    }
    // Called with an empty endLabel too, when no labels were added.
    FreqChartParts::keepRoomForEndLabel(_chart, _axisX->labelsFont(), endLabel);
}

void FreqSpectrumChart::_redraw()
{
    // Counted even when no provider is bound.
    ++_redraws;
    if (!_spectrum)
        return;
    const FreqSpectrumNotifier &s = *_spectrum;
    const bool running = s.chartState == SpectrumChartState::running;
    // No animation while the sweep fills the curve.
    const QChart::AnimationOptions animation = running ? QChart::NoAnimation : QChart::SeriesAnimations;
    // Set only when the run state flips, not on every redraw.
    if (_chart->animationOptions() != animation)
        _chart->setAnimationOptions(animation);

    // A live channel state supplies the squelch threshold and the range; without one the previous
    // values stay.
    if (auto channelState = _watch.channelState(); channelState && !channelState->isDisposed) {
        _sqThresholdDbuv = channelState->sqThresholdDbuv;
        _updateRange(channelState->startFrequency, channelState->endFrequency);
    } else if (_axisX->categoriesLabels().isEmpty() && _startFrequency == 0 && _endFrequency == 0) {
        _updateRange(0, 0);
    }

    // The squelch line spans the plotted range at the threshold and is replaced only when either
    // changed.
    const QList<QPointF> squelch{{_startFrequency, _sqThresholdDbuv}, {_endFrequency, _sqThresholdDbuv}};
    if (_squelch->points() != squelch)
        _squelch->replace(squelch);

    const int columns = _plotColumns();
    const bool resized = columns != _shownColumns;
    _shownColumns = columns;
    // A list still sharing the provider's data has not been replaced since it was handed over, so
    // the envelope is recomputed only for a new list or a new width.
    if (!s.spotList.isSharedWith(_shownSpots) || resized) {
        _shownSpots = s.spotList;
        _drawnCurve = envelope(_shownSpots, columns);
        _curve->replace(_drawnCurve);
    }
    // With peak hold off the hold line is given an empty list.
    const QList<QPointF> hold = s.isPeakHold ? s.peakHoldList : QList<QPointF>();
    // Two empty lists need no handing over, whatever their sharing.
    if ((!hold.isSharedWith(_shownHold) || resized) && !(hold.isEmpty() && _shownHold.isEmpty())) {
        _shownHold = hold;
        _hold->replace(envelope(_shownHold, columns));
    }

    // Re-thinned only when the width or plotted range changed, or setReferenceTrace reset
    // _referenceColumns.
    if (_referenceColumns != columns || _referenceFrom != _startFrequency || _referenceTo != _endFrequency) {
        _referenceColumns = columns;
        _referenceFrom = _startFrequency;
        _referenceTo = _endFrequency;
        // Thinned over the plotted range only (and a point beyond each end, so the line reaches
        // the edges): a scan much wider than the channel's range keeps the plot's resolution.
        QList<QPointF> shown = _reference;
        if (_endFrequency > _startFrequency) {
            const auto byX = [](const QPointF &p, double x) { return p.x() < x; };
            // Example: reference points at every MHz from 600 to 700 with a range 626 to 630: from
            // lands on 626, to on 631 (nextafter keeps 630 itself inside), and first 25 and last
            // 32 take 625 to 631.
            const auto from = std::lower_bound(_reference.cbegin(), _reference.cend(), _startFrequency, byX);
            const auto to = std::lower_bound(from, _reference.cend(), std::nextafter(_endFrequency, 1e300), byX);
            const qsizetype first = qMax<qsizetype>(0, (from - _reference.cbegin()) - 1);
            const qsizetype last = qMin<qsizetype>(_reference.size(), (to - _reference.cbegin()) + 1);
            shown = _reference.mid(first, last - first);
        }
        _referenceSeries->replace(envelope(shown, columns));
    }

    // No selected frequency gives -1, so no marker.
    _markerIndex = s.selectedFrequency > 0 ? s._findSpotListIndexWithFrequency(s.selectedFrequency) : -1;
    // Hover is cleared during a run; mouseMoveEvent also keeps it at -1 then.
    if (running)
        _hoverIndex = -1;
    setCursor(running ? Qt::ArrowCursor : Qt::CrossCursor);
    _shownState = s.chartState;

    // On a change of text the box is resized and recentred, since mm:ss can grow past two minute
    // digits.
    const QString elapsed = elapsedText(s.spectrumUsedSeconds);
    if (_elapsed->text() != elapsed) {
        _elapsed->setText(elapsed);
        _elapsedBox->adjustSize();
        _placeElapsed();
    }
    // Always repaints, since drawBackground's fill depends on _drawnCurve and the plot area.
    viewport()->update();
}

int FreqSpectrumChart::_plotColumns() const
{
    // Plot width in device pixels, rounded up: 500.4 logical pixels at ratio 2 gives 1001 columns.
    return qMax(0, qCeil(_chart->plotArea().width() * devicePixelRatioF()));
}

QList<QPointF> FreqSpectrumChart::envelope(const QList<QPointF> &points, int columns)
{
    QList<QPointF> line = points;
    // Every level under kFloorDbuv, or NaN, is raised to it: an unmeasured -999 becomes -1.
    for (QPointF &p : line)
        if (!(p.y() >= kFloorDbuv)) // NaN too
            p.setY(kFloorDbuv);
    const qsizetype n = line.size();
    // Thinning keeps up to two points a column plus both ends, so a list no longer than that is
    // returned as it is, only clamped.
    if (columns < 1 || n <= 2 * qsizetype(columns) + 2)
        return line;
    const double first = line.first().x();
    const double span = line.last().x() - first;
    // Ends at the same x (or descending) give no column width to divide by.
    if (!(span > 0))
        return line;
    // Example: first 600 MHz, span 10, 1000 columns: x 605.0049 falls in column 500; qBound keeps
    // the last point's column at columns - 1.
    auto columnOf = [&](const QPointF &p) { return qBound(0, int((p.x() - first) / span * columns), columns - 1); };
    QList<QPointF> out;
    out.reserve(2 * columns + 2);
    out << line.first();
    // Walks the inner points in runs of the same column; for each run its lowest and highest
    // points are kept in their x order, so a column with levels 3, 9, 1 yields 9 then 1, and a run
    // of one point yields that point once.
    for (qsizetype i = 1; i < n - 1;) {
        const int column = columnOf(line.at(i));
        qsizetype low = i;
        qsizetype high = i;
        qsizetype j = i + 1;
        for (; j < n - 1 && columnOf(line.at(j)) == column; ++j) {
            if (line.at(j).y() < line.at(low).y())
                low = j;
            if (line.at(j).y() > line.at(high).y())
                high = j;
        }
        out << line.at(qMin(low, high));
        if (low != high)
            out << line.at(qMax(low, high));
        i = j;
    }
    out << line.last();
    return out;
}

QList<QRectF> FreqSpectrumChart::fillColumns(const QList<QPointF> &viewPoints, double left, double right, double bottom)
{
    QList<QRectF> rects;
    // Columns are whole pixels counted from floor(left): left 10.5 and right 1010.5 give first 10
    // and 1001 columns.
    const int first = int(std::floor(left));
    const int columns = int(std::ceil(right)) - first;
    if (viewPoints.isEmpty() || columns <= 0 || columns > 100000)
        return rects;
    // Per column, the smallest y (the highest point on screen) the curve reaches over it.
    constexpr double kNone = std::numeric_limits<double>::infinity();
    // Infinity marks a column the curve never reaches.
    std::vector<double> top(size_t(columns), kNone);
    auto take = [&](int column, double y) {
        if (column >= 0 && column < columns && y < top[size_t(column)])
            top[size_t(column)] = y;
    };
    // x is bounded to [-1, columns], so points left or right of the range land on -1 or columns,
    // which take ignores.
    auto columnOf = [&](double x) { return int(std::floor(qBound(-1.0, x - first, double(columns)))); };
    take(columnOf(viewPoints.first().x()), viewPoints.first().y());
    for (qsizetype i = 1; i < viewPoints.size(); ++i) {
        const QPointF a = viewPoints.at(i - 1);
        const QPointF b = viewPoints.at(i);
        const int ca = columnOf(a.x());
        const int cb = columnOf(b.x());
        take(cb, b.y());
        // A segment within one column is covered by its end points; a non-increasing x would
        // divide by zero below.
        if (ca == cb || !(b.x() > a.x()))
            continue;
        // A segment over several columns: its height at each column edge it crosses (a straight
        // segment is highest at one end of the part over a column).
        for (int c = qMax(ca + 1, 0); c <= qMin(cb, columns); ++c) {
            const double x = first + c;
            const double y = a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x());
            take(c - 1, y);
            take(c, y);
        }
    }
    // Runs of equal tops merge into one rectangle; an untouched column's infinite top fails y <
    // bottom and gets none.
    for (int c = 0; c < columns;) {
        const double y = top[size_t(c)];
        int end = c + 1;
        while (end < columns && top[size_t(end)] == y)
            ++end;
        if (y < bottom)
            rects.append(QRectF(first + c, y, end - c, bottom - y));
        c = end;
    }
    return rects;
}

QPoint FreqSpectrumChart::viewPositionOf(double frequency, double dbuv) const
{
    // Mapped through _squelch because it is attached to both axes.
    return mapFromScene(_chart->mapToPosition(QPointF(frequency, dbuv), _squelch));
}

int FreqSpectrumChart::_nearestSlot(QPointF viewPos) const
{
    // -1 when nothing is shown or the position lies outside the plot.
    if (_shownSpots.isEmpty() || !_chart->plotArea().contains(mapToScene(viewPos.toPoint())))
        return -1;
    const QPointF value = _chart->mapToValue(mapToScene(viewPos.toPoint()), _squelch);
    const double first = _shownSpots.first().x();
    // Treats spots as kSlotKHz apart from the first one, counting in whole kHz, and rounds to the
    // nearest slot before bounding it to the list.
    const int slot = int(std::lround((kHz(value.x()) - kHz(first)) / double(FreqSpectrumNotifier::kSlotKHz)));
    return qBound(0, slot, int(_shownSpots.size()) - 1);
}

void FreqSpectrumChart::mouseMoveEvent(QMouseEvent *event)
{
    QChartView::mouseMoveEvent(event);
    // Repaints only when the hovered slot changes.
    const int index = _isRunning() ? -1 : _nearestSlot(event->position());
    if (index != _hoverIndex) {
        _hoverIndex = index;
        viewport()->update();
    }
}

void FreqSpectrumChart::leaveEvent(QEvent *event)
{
    QChartView::leaveEvent(event);
    if (_hoverIndex != -1) {
        _hoverIndex = -1;
        viewport()->update();
    }
}

void FreqSpectrumChart::mouseReleaseEvent(QMouseEvent *event)
{
    QChartView::mouseReleaseEvent(event);
    // Only a left-button release, outside a run, with a provider bound.
    if (event->button() != Qt::LeftButton || _isRunning() || !_spectrum)
        return;
    const int slot = _nearestSlot(event->position());
    if (slot < 0)
        return;
    // The spot's own frequency is selected, not the pointer's, so a tap snaps to a slot.
    const double frequency = _shownSpots.at(slot).x();
    _log.debug(QStringLiteral("tap at ") + QString::number(frequency, 'f', 3));
    _spectrum->trySelectFrequency(frequency); // runs on its own; the state redraws us
}

void FreqSpectrumChart::resizeEvent(QResizeEvent *event)
{
    QChartView::resizeEvent(event);
    _placeElapsed();
}

void FreqSpectrumChart::_placeElapsed()
{
    // The plot area mapped from scene to view coordinates; the box sits centred on it, 6 pixels
    // above its bottom.
    const QRectF plot = mapFromScene(_chart->plotArea()).boundingRect();
    _elapsedBox->move(int(plot.center().x() - _elapsedBox->width() / 2.0), int(plot.bottom() - _elapsedBox->height() - 6));
}

void FreqSpectrumChart::paintEvent(QPaintEvent *event)
{
    // The time the whole paint takes is handed to the throttle, which uses it to space redraws.
    QElapsedTimer clock;
    clock.start();
    QChartView::paintEvent(event);
    _throttle->notePaintCost(clock.elapsed());
}

void FreqSpectrumChart::drawBackground(QPainter *painter, const QRectF &rect)
{
    QChartView::drawBackground(painter, rect);
    const QRectF plot = _chart->plotArea();
    if (plot.isEmpty())
        return;
    painter->save();
    // The fill rectangles lie on whole pixel columns, so antialiasing would only blur their edges.
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->fillRect(plot, Qt::black);
    const double x0 = _axisX->min();
    const double x1 = _axisX->max();
    const double y0 = _axisY->min();
    const double y1 = _axisY->max();
    // Needs at least two points and axes with positive ranges, or the mapping below divides by
    // zero.
    if (_drawnCurve.size() > 1 && x1 > x0 && y1 > y0) {
        QList<QPointF> view;
        view.reserve(_drawnCurve.size());
        for (const QPointF &p : _drawnCurve)
            view.append({plot.left() + (p.x() - x0) / (x1 - x0) * plot.width(),
                         plot.bottom() - (qBound(y0, p.y(), y1) - y0) / (y1 - y0) * plot.height()});
        // The curve's green at 30 % over the plot's black, painted opaque: an opaque fill takes
        // the raster engine's fast path (a fifth of the time of a blended one).
        const QColor fill(qRound(kCurveGreen.red() * 0.3), qRound(kCurveGreen.green() * 0.3), qRound(kCurveGreen.blue() * 0.3));
        // Keeps the fill inside the plot.
        painter->setClipRect(plot);
        for (const QRectF &r : fillColumns(view, plot.left(), plot.right(), plot.bottom()))
            painter->fillRect(r, fill);
    }
    painter->restore();
}

void FreqSpectrumChart::drawForeground(QPainter *painter, const QRectF &rect)
{
    QChartView::drawForeground(painter, rect);
    const QRectF plot = _chart->plotArea();
    painter->save();
    // Widened by the symbol size sideways so a marker on a plot edge is not cut in half.
    painter->setClipRect(plot.adjusted(-TorvaSymbolPainter::kSize, 0, TorvaSymbolPainter::kSize, 0));
    painter->setRenderHint(QPainter::Antialiasing);

    if (_markerIndex >= 0 && _markerIndex < _shownSpots.size()) {
        const QPointF p = _shownSpots.at(_markerIndex);
        if (p.y() >= 0) // an unmeasured point has no marker
            FreqChartParts::drawMarker(*painter, plot, _chart->mapToPosition(p, _squelch), p.y(), kCurveGreen);
    }

    if (_hoverIndex >= 0 && _hoverIndex < _shownSpots.size()
        && _shownSpots.at(_hoverIndex).y() != FreqSpectrumNotifier::kUnmeasured) {
        const QPointF p = _shownSpots.at(_hoverIndex);
        // The level is capped at kMaxDbuv so the tooltip's anchor stays inside the plot.
        const QPointF pos = _chart->mapToPosition(QPointF(p.x(), qMin(p.y(), kMaxDbuv)), _squelch);
        QList<QPair<QString, QColor>> lines;
        for (const QString &line : tooltipText(p).split(QLatin1Char('\n')))
            lines.append({line, Qt::white});
        // The tooltip may reach past the plot's edges.
        painter->setClipping(false);
        FreqChartParts::drawTooltip(*painter, plot, pos, lines, QmTheme::font(13, QFont::Bold));
    }
    painter->restore();
}
