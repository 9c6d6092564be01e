/*
 * Keeps one address's RF-level chart in step with its FreqMonitorNotifier. The watch's change
 * callback asks the RedrawThrottle for a redraw, and _redraw copies the notifier's samples,
 * window, squelch threshold and selection into the three series and the bottom axis. windowFor
 * gives the x range and bottomLabels its labels, while the y axis is the shared level axis. Mouse
 * handlers map view positions to the nearest antenna-A sample, either to show a tooltip or, on
 * release, to ask the notifier to select it, and drawForeground paints the marker and tooltip.
 * Only setAddress moves the chart to another address.
 */
#include "freq_monitor_chart.h"

#include "freq_chart_parts.h"
#include "my_uikits/qm_theme.h"
#include "providers/freq_monitor_notifier.h"
#include "home_ui_state.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"
#include "redraw_throttle.h"
#include "torva_symbol_painter.h"
#include "utils/torva_helper.h"

#include <QCategoryAxis>
#include <QEasingCurve>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <cmath>

QPair<double, double> FreqMonitorChart::windowFor(double start, double latest)
{
    // The window is always kWindowSeconds wide. For example, start 0 with latest 12 gives (0, 30),
    // and with latest 45 it gives (15, 45).
    if (latest - start > kWindowSeconds)
        return {latest - kWindowSeconds, latest};
    return {start, start + kWindowSeconds};
}

QList<QPair<double, QString>> FreqMonitorChart::bottomLabels(double minX, double maxX, double start)
{
    QList<QPair<double, QString>> out;
    // Axis values at whole seconds from the start that are multiples of 5.
    const long long first = std::llround(std::ceil((minX - start) / 5.0)) * 5;
    QString last;
    // The 1e-9 tolerance keeps a label that falls exactly on maxX despite floating-point error.
    // qMax stops labels before the run's start.
    for (long long s = qMax(0LL, first); start + s <= maxX + 1e-9; s += 5) {
        const QString text = FreqChartParts::minutesAndSeconds(int(s));
        // Category labels in a QCategoryAxis must be unique, so a repeated text is skipped rather
        // than appended.
        if (text == last)
            continue;
        last = text;
        out.append({start + double(s), text});
    }
    return out;
}

FreqMonitorChart::FreqMonitorChart(BusSession &session, HomeUiState &ui, QWidget *parent)
    : QChartView(new QChart, parent), _session(session), _ui(ui), _log(QmLog::getLogger(QStringLiteral("FreqMonitorChart"))), _watch(session)
{
    setObjectName(QStringLiteral("MonitorChart"));
    setRenderHint(QPainter::Antialiasing);
    setMouseTracking(true);
    setMinimumSize(300, 200);
    setMaximumHeight(1000);
    setStyleSheet(QStringLiteral("background: transparent; border: none;"));

    // Made with its chart: a chart set later would leave the view's default one behind.
    _chart = chart();
    FreqChartParts::styleChart(_chart);
    _axisX = FreqChartParts::newAxis(true);
    _axisY = FreqChartParts::newAxis(true);
    FreqChartParts::makeLevelAxis(_axisY);
    _axisX->setRange(_minX, _maxX);
    // Room is reserved for a five-character "mm:ss" label centred on the right edge before any run
    // has produced labels.
    FreqChartParts::keepRoomForEndLabel(_chart, _axisX->labelsFont(), FreqChartParts::minutesAndSeconds(0));
    _chart->addAxis(_axisX, Qt::AlignBottom);
    _chart->addAxis(_axisY, Qt::AlignLeft);

    _squelch = FreqChartParts::newSquelchLine(QStringLiteral("MonitorSquelchLine"));
    _lineA = new QLineSeries;
    _lineA->setObjectName(QStringLiteral("MonitorCurveA"));
    _lineA->setPen(QPen(colourA(), 1.5));
    _lineB = new QLineSeries;
    _lineB->setObjectName(QStringLiteral("MonitorCurveB"));
    _lineB->setPen(QPen(colourB(), 1.5));
    // All three series share both axes, so later mapToPosition and mapToValue calls made through
    // _squelch also hold for the curves.
    for (QLineSeries *s : {_squelch, _lineA, _lineB}) {
        _chart->addSeries(s);
        s->attachAxis(_axisX);
        s->attachAxis(_axisY);
    }

    // The throttle is given the running test and _redraw. Every later redraw goes through its
    // request() or flush().
    _throttle = new RedrawThrottle([this] { return _isRunning(); }, [this] { _redraw(); }, this);
    // Only the address selected at construction is read here; later selections arrive through
    // setAddress.
    setAddress(_ui.selectedAddress.value());
}

void FreqMonitorChart::setAddress(int address)
{
    // Until a monitor is bound this check never returns early, so the first call binds even when
    // the address equals the default 0.
    if (_monitor && address == _address)
        return;
    _address = address;
    _bind();
}

void FreqMonitorChart::_bind()
{
    _monitor = _session.getRfMonitorProvider(_address);
    _watch.watch(_address, _monitor.get(), this, [this] { _onStateChanged(); });
    // Clearing the cached sample lists makes the sharing tests in _redraw see new data, and -1 as
    // the labelled start forces the bottom labels to be rebuilt.
    _shownA.clear();
    _shownB.clear();
    _labelledStart = -1;
    _touchedIndex = 0;
    // Flushing redraws at once for the new address instead of waiting for a state change.
    _throttle->flush();
}

bool FreqMonitorChart::_isRunning() const
{
    return _monitor && _monitor->chartState == SpectrumChartState::running;
}

void FreqMonitorChart::_onStateChanged()
{
    _throttle->request();
}

void FreqMonitorChart::redrawNow()
{
    _throttle->flush();
}

void FreqMonitorChart::_redraw()
{
    if (!_monitor)
        return;
    const FreqMonitorNotifier &m = *_monitor;
    const bool running = m.chartState == SpectrumChartState::running;
    // Series animation is off during a run so each new sample is not animated. It comes back once
    // the run stops.
    const QChart::AnimationOptions animation = running ? QChart::NoAnimation : QChart::SeriesAnimations;
    if (_chart->animationOptions() != animation)
        _chart->setAnimationOptions(animation);

    // The threshold is taken only from a live channel state. Otherwise the last value, initially
    // 0, is kept.
    if (auto channelState = _watch.channelState(); channelState && !channelState->isDisposed)
        _sqThresholdDbuv = channelState->sqThresholdDbuv;

    const auto [minX, maxX] = windowFor(m.startSeconds, m.latestSeconds);
    // The start is compared too because the labels are offsets from it, so a new run with the same
    // window still needs new texts.
    if (minX != _minX || maxX != _maxX || m.startSeconds != _labelledStart) {
        _minX = minX;
        _maxX = maxX;
        _labelledStart = m.startSeconds;
        // categoriesLabels returns a list, so iterating it while removing categories from the axis
        // is allowed.
        for (const QString &label : _axisX->categoriesLabels())
            _axisX->remove(label);
        _axisX->setRange(minX, maxX);
        _axisX->setStartValue(minX - 1e-6);
        for (const auto &[value, text] : bottomLabels(minX, maxX, m.startSeconds))
            _axisX->append(text, value);
    }

    // The squelch series is replaced only when its two end points differ, so an unchanged line is
    // not reset on every redraw.
    const QList<QPointF> squelch{{_minX, _sqThresholdDbuv}, {_maxX, _sqThresholdDbuv}};
    if (_squelch->points() != squelch)
        _squelch->replace(squelch);
    // Qt lists share their data until one side is modified. A notifier that changed spotsA no
    // longer shares with _shownA, and only then is the series replaced.
    if (!m.spotsA.isSharedWith(_shownA)) {
        _shownA = m.spotsA;
        _lineA->replace(_shownA);
    }
    _dual = m.isDualAntenna;
    const QList<QPointF> b = _dual ? m.spotsB : QList<QPointF>();
    // When the chart is not dual, b is a fresh empty list that never shares, so the emptiness test
    // stops an already empty B series from being replaced on every redraw.
    if (!b.isSharedWith(_shownB) && !(b.isEmpty() && _shownB.isEmpty())) {
        _shownB = b;
        _lineB->replace(_shownB);
    }
    _lineB->setVisible(_dual);

    // The marker is the newest sample whose time equals the selected time exactly, or -1 when none
    // does.
    _markerIndex = -1;
    for (int i = int(_shownA.size()) - 1; i >= 0; --i) {
        if (_shownA.at(i).x() == m.selectedSeconds) {
            _markerIndex = i;
            break;
        }
    }
    // During a run the tooltip is dropped and the cross cursor is removed, since taps are ignored
    // then.
    if (running)
        _hoverIndex = -1;
    setCursor(running ? Qt::ArrowCursor : Qt::CrossCursor);
    viewport()->update();
}

QPoint FreqMonitorChart::viewPositionOf(double seconds, double dbuv) const
{
    // A scene position is mapped through the squelch series' axes and then into view coordinates.
    return mapFromScene(_chart->mapToPosition(QPointF(seconds, dbuv), _squelch));
}

int FreqMonitorChart::_nearestIndex(QPointF viewPos) const
{
    if (_shownA.isEmpty() || !_chart->plotArea().contains(mapToScene(viewPos.toPoint())))
        return -1;
    const double x = _chart->mapToValue(mapToScene(viewPos.toPoint()), _squelch).x();
    // Samples are in ascending time order.
    auto it = std::lower_bound(_shownA.cbegin(), _shownA.cend(), x, [](const QPointF &p, double v) { return p.x() < v; });
    int index = int(it - _shownA.cbegin());
    // lower_bound gives the first sample at or after x, and past the end it falls back to the last
    // sample. The earlier neighbour wins only when it is strictly closer. For example, with
    // samples at 10.0 and 10.5 and x at 10.2, the distance 0.2 beats 0.3, so 10.0 is chosen, and a
    // tie keeps the later sample.
    if (index >= _shownA.size())
        index = int(_shownA.size()) - 1;
    if (index > 0 && std::abs(_shownA.at(index - 1).x() - x) < std::abs(_shownA.at(index).x() - x))
        --index;
    return index;
}

void FreqMonitorChart::mouseMoveEvent(QMouseEvent *event)
{
    QChartView::mouseMoveEvent(event);
    // Hover is suppressed during a run. The viewport is repainted only when the hovered index
    // changes.
    const int index = _isRunning() ? -1 : _nearestIndex(event->position());
    if (index != _hoverIndex) {
        _hoverIndex = index;
        viewport()->update();
    }
}

void FreqMonitorChart::leaveEvent(QEvent *event)
{
    QChartView::leaveEvent(event);
    if (_hoverIndex != -1) {
        _hoverIndex = -1;
        viewport()->update();
    }
}

void FreqMonitorChart::mouseReleaseEvent(QMouseEvent *event)
{
    QChartView::mouseReleaseEvent(event);
    // Only a left-button release counts, only when no run is going on and a monitor is bound.
    if (event->button() != Qt::LeftButton || _isRunning() || !_monitor)
        return;
    const int index = _nearestIndex(event->position());
    if (index < 0)
        return;
    // The touched index is recorded at once, while the notifier hears of the selection only after
    // kSelectDelayMs.
    _touchedIndex = index;
    // The selection follows a moment after the tap.
    std::weak_ptr<FreqMonitorNotifier> weak = _monitor;
    QTimer::singleShot(kSelectDelayMs, this, [weak, index] {
        if (auto monitor = weak.lock())
            monitor->selectSpotOnChart(index);
    });
}

void FreqMonitorChart::drawForeground(QPainter *painter, const QRectF &rect)
{
    QChartView::drawForeground(painter, rect);
    const QRectF plot = _chart->plotArea();
    painter->save();
    // The clip is widened by the symbol size on the left and right only, so markers at the
    // window's ends are not cut in half.
    painter->setClipRect(plot.adjusted(-TorvaSymbolPainter::kSize, 0, TorvaSymbolPainter::kSize, 0));
    painter->setRenderHint(QPainter::Antialiasing);

    auto marker = [&](const QList<QPointF> &points, int index, const QColor &colour) {
        if (index < 0 || index >= points.size())
            return;
        const QPointF p = points.at(index);
        if (p.x() < _minX || p.x() > _maxX)
            return;
        FreqChartParts::drawMarker(*painter, plot, _chart->mapToPosition(p, _squelch), p.y(), colour);
    };
    marker(_shownA, _markerIndex, colourA());
    // Antenna B's marker uses A's index, so B's list is assumed to follow the same sample order.
    if (_dual)
        marker(_shownB, _markerIndex, colourB());

    if (_hoverIndex >= 0 && _hoverIndex < _shownA.size()) {
        // The tooltip is drawn without the marker clip.
        painter->setClipping(false);
        const QPointF p = _shownA.at(_hoverIndex);
        // The anchor's level is capped at kMaxDbuv so the tooltip stays over the plot, while the
        // text still shows the real level.
        const QPointF pos = _chart->mapToPosition(QPointF(p.x(), qMin(p.y(), kMaxDbuv)), _squelch);
        QList<QPair<QString, QColor>> lines{{TorvaHelper::getString_uV_from_dBuV(p.y()), colourA()}};
        if (_dual && _hoverIndex < _shownB.size())
            lines.append({TorvaHelper::getString_uV_from_dBuV(_shownB.at(_hoverIndex).y()), colourB()});
        FreqChartParts::drawTooltip(*painter, plot, pos, lines, QmTheme::font(15, QFont::Bold));
    }
    painter->restore();
}
