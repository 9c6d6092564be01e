#include "freq_spectrum_chart.h"

#include "my_uikits/qm_theme.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/global_provider.h"
#include "providers/torva_channel_notifier.h"
#include "providers/torva_providers.h"
#include "redraw_throttle.h"
#include "torva_symbol_painter.h"
#include "utils/torva_helper.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QEasingCurve>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>

#include <cmath>

namespace {

const QColor kCurveGreen(0xFF00E676);
const QColor kHoldColour(0xFFFFD54F);
const QColor kLabelColour(0xFFB8C2C6);

int kHz(double mhz) { return TorvaChannelNotifier::toKHz(mhz); }

void clearCategories(QCategoryAxis *axis)
{
    for (const QString &label : axis->categoriesLabels())
        axis->remove(label);
}

} // namespace

QString FreqSpectrumChart::leftLabel(double value)
{
    switch (int(value)) { // cut to a whole number
    case 0: return QStringLiteral("1");
    case 20: return QStringLiteral("10");
    case 40: return QStringLiteral("100");
    case 60: return QStringLiteral("<br>uV<br>1000");
    default: return QString();
    }
}

QString FreqSpectrumChart::elapsedText(int seconds)
{
    if (seconds < 0)
        seconds = 0;
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString FreqSpectrumChart::tooltipText(const QPointF &point)
{
    return QString::number(point.x(), 'f', 3) + QStringLiteral(" MHz\n") + TorvaHelper::getString_uV_from_dBuV(point.y());
}

FreqSpectrumChart::FreqSpectrumChart(QWidget *parent)
    : QChartView(new QChart, parent), _log(QmLog::getLogger(QStringLiteral("FreqSpectrumChart")))
{
    setObjectName(QStringLiteral("SpectrumChart"));
    setRenderHint(QPainter::Antialiasing);
    setMouseTracking(true);
    setMinimumSize(300, 200);
    setStyleSheet(QStringLiteral("background: transparent; border: none;"));

    // Made with its chart: a chart set later would leave the view's default one behind.
    _chart = chart();
    _chart->legend()->hide();
    _chart->setBackgroundVisible(false);
    _chart->setPlotAreaBackgroundBrush(Qt::black);
    _chart->setPlotAreaBackgroundVisible(true);
    _chart->setMargins(QMargins(4, 8, 8, 4));
    _chart->setAnimationDuration(100);
    _chart->setAnimationEasingCurve(QEasingCurve::Linear);
    _chart->setAnimationOptions(QChart::SeriesAnimations);

    const QFont labelFont = QmTheme::font(12, QFont::Bold);
    _axisX = new QCategoryAxis;
    _axisY = new QCategoryAxis;
    for (QCategoryAxis *axis : {_axisX, _axisY}) {
        axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        axis->setGridLineVisible(false);
        axis->setLineVisible(false);
        axis->setLabelsFont(labelFont);
        axis->setLabelsColor(kLabelColour);
        axis->setTruncateLabels(false);
    }
    _axisY->setRange(0, kMaxDbuv);
    _axisY->setStartValue(-1e-6);
    for (int v : {0, 20, 40, 60})
        _axisY->append(leftLabel(v), v);
    _axisX->setRange(0, 1);
    _chart->addAxis(_axisX, Qt::AlignBottom);
    _chart->addAxis(_axisY, Qt::AlignLeft);

    _squelch = new QLineSeries;
    _squelch->setObjectName(QStringLiteral("SpectrumSquelchLine"));
    QPen red(QColor(0xFFFF1744), 2);
    red.setCapStyle(Qt::RoundCap);
    _squelch->setPen(red);

    _curve = new QLineSeries(this); // the area's upper line; not added to the chart by itself
    _curve->setObjectName(QStringLiteral("SpectrumCurve"));
    _area = new QAreaSeries(_curve);
    QColor fill = kCurveGreen;
    fill.setAlphaF(0.3);
    _area->setBrush(fill);
    _area->setPen(QPen(kCurveGreen, 1));

    _hold = new QLineSeries;
    _hold->setObjectName(QStringLiteral("SpectrumPeakHoldLine"));
    _hold->setPen(QPen(kHoldColour, 0.8));

    for (QAbstractSeries *s : std::initializer_list<QAbstractSeries *>{_area, _hold, _squelch}) {
        _chart->addSeries(s);
        s->attachAxis(_axisX);
        s->attachAxis(_axisY);
    }

    _elapsed = new QLabel(this);
    _elapsed->setObjectName(QStringLiteral("SpectrumElapsed"));
    _elapsed->setFont(QmTheme::monoFont(14, QFont::Bold));
    _elapsed->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    _elapsed->setText(QStringLiteral("\u23F1 ") + elapsedText(0));
    _elapsed->adjustSize();

    _throttle = new RedrawThrottle([this] { return _isRunning(); }, [this] { _redraw(); }, this);
    // A new plot width thins the curve anew.
    connect(_chart, &QChart::plotAreaChanged, this, [this] {
        if (_plotColumns() != _shownColumns)
            _throttle->request();
    });
    setAddress(gSelectedAddressProvider().value());
}

FreqSpectrumChart::~FreqSpectrumChart()
{
    for (const auto &c : _connections)
        disconnect(c);
}

void FreqSpectrumChart::setAddress(int address)
{
    if (_spectrum && address == _address)
        return;
    _address = address;
    _bind();
}

void FreqSpectrumChart::_bind()
{
    for (const auto &c : _connections)
        disconnect(c);
    _connections.clear();
    _spectrum = TorvaProviders::getSpectrumProvider(_address);
    auto channelState = TorvaProviders::getChannelProvider(_address);
    _channelState = channelState;
    _connections << connect(_spectrum.get(), &FreqSpectrumNotifier::changed, this, &FreqSpectrumChart::_onStateChanged);
    if (channelState)
        _connections << connect(channelState.get(), &TorvaChannelNotifier::changed, this,
                                &FreqSpectrumChart::_onStateChanged);
    _shownSpots.clear();
    _shownHold.clear();
    _throttle->flush();
}

bool FreqSpectrumChart::_isRunning() const
{
    return _spectrum && _spectrum->chartState == SpectrumChartState::running;
}

void FreqSpectrumChart::_onStateChanged()
{
    // A new scan replaces the channel state objects: follow the new one.
    auto current = TorvaProviders::getChannelProvider(_address);
    if (current != _channelState.lock()) {
        _bind();
        return;
    }
    _throttle->request();
}

void FreqSpectrumChart::redrawNow()
{
    _throttle->flush();
}

void FreqSpectrumChart::_updateRange(double start, double end)
{
    if (start == _startFrequency && end == _endFrequency && !_axisX->categoriesLabels().isEmpty())
        return;
    _startFrequency = start;
    _endFrequency = end;
    clearCategories(_axisX);
    _axisX->setRange(start, end > start ? end : start + 0.001);
    if (start > 400 && end > 400 && start < end) {
        _axisX->setStartValue(start - 1e-6);
        _axisX->append(QString::number(start, 'f', 3), start);
        _axisX->append(QString::number(end, 'f', 3) + QStringLiteral(" MHz"), end);
    }
}

void FreqSpectrumChart::_redraw()
{
    ++_redraws;
    if (!_spectrum)
        return;
    const FreqSpectrumNotifier &s = *_spectrum;
    const bool running = s.chartState == SpectrumChartState::running;
    // No animation while the sweep fills the curve.
    const QChart::AnimationOptions animation = running ? QChart::NoAnimation : QChart::SeriesAnimations;
    if (_chart->animationOptions() != animation)
        _chart->setAnimationOptions(animation);

    if (auto channelState = _channelState.lock(); channelState && !channelState->isDisposed) {
        _sqThresholdDbuv = channelState->sqThresholdDbuv;
        _updateRange(channelState->startFrequency, channelState->endFrequency);
    } else if (_axisX->categoriesLabels().isEmpty() && _startFrequency == 0 && _endFrequency == 0) {
        _updateRange(0, 0);
    }

    const QList<QPointF> squelch{{_startFrequency, _sqThresholdDbuv}, {_endFrequency, _sqThresholdDbuv}};
    if (_squelch->points() != squelch)
        _squelch->replace(squelch);

    const int columns = _plotColumns();
    const bool resized = columns != _shownColumns;
    _shownColumns = columns;
    if (!s.spotList.isSharedWith(_shownSpots) || resized) {
        _shownSpots = s.spotList;
        _curve->replace(envelope(_shownSpots, columns));
    }
    const QList<QPointF> hold = s.isPeakHold ? s.peakHoldList : QList<QPointF>();
    if ((!hold.isSharedWith(_shownHold) || resized) && !(hold.isEmpty() && _shownHold.isEmpty())) {
        _shownHold = hold;
        _hold->replace(envelope(_shownHold, columns));
    }

    _markerIndex = s.selectedFrequency > 0 ? s._findSpotListIndexWithFrequency(s.selectedFrequency) : -1;
    if (running)
        _hoverIndex = -1;
    setCursor(running ? Qt::ArrowCursor : Qt::CrossCursor);
    _shownState = s.chartState;

    const QString elapsed = QStringLiteral("\u23F1 ") + elapsedText(s.spectrumUsedSeconds);
    if (_elapsed->text() != elapsed) {
        _elapsed->setText(elapsed);
        _elapsed->adjustSize();
        _placeElapsed();
    }
    viewport()->update();
}

int FreqSpectrumChart::_plotColumns() const
{
    return qMax(0, qCeil(_chart->plotArea().width() * devicePixelRatioF()));
}

QList<QPointF> FreqSpectrumChart::envelope(const QList<QPointF> &points, int columns)
{
    QList<QPointF> line = points;
    for (QPointF &p : line)
        if (!(p.y() >= kFloorDbuv)) // NaN too
            p.setY(kFloorDbuv);
    const qsizetype n = line.size();
    if (columns < 1 || n <= 2 * qsizetype(columns) + 2)
        return line;
    const double first = line.first().x();
    const double span = line.last().x() - first;
    if (!(span > 0))
        return line;
    auto columnOf = [&](const QPointF &p) { return qBound(0, int((p.x() - first) / span * columns), columns - 1); };
    QList<QPointF> out;
    out.reserve(2 * columns + 2);
    out << line.first();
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

QPoint FreqSpectrumChart::viewPositionOf(double frequency, double dbuv) const
{
    return mapFromScene(_chart->mapToPosition(QPointF(frequency, dbuv), _squelch));
}

int FreqSpectrumChart::_nearestSlot(QPointF viewPos) const
{
    if (_shownSpots.isEmpty() || !_chart->plotArea().contains(mapToScene(viewPos.toPoint())))
        return -1;
    const QPointF value = _chart->mapToValue(mapToScene(viewPos.toPoint()), _squelch);
    const double first = _shownSpots.first().x();
    const int slot = int(std::lround((kHz(value.x()) - kHz(first)) / double(FreqSpectrumNotifier::kSlotKHz)));
    return qBound(0, slot, int(_shownSpots.size()) - 1);
}

void FreqSpectrumChart::mouseMoveEvent(QMouseEvent *event)
{
    QChartView::mouseMoveEvent(event);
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
    if (event->button() != Qt::LeftButton || _isRunning() || !_spectrum)
        return;
    const int slot = _nearestSlot(event->position());
    if (slot < 0)
        return;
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
    const QRectF plot = mapFromScene(_chart->plotArea()).boundingRect();
    _elapsed->move(int(plot.center().x() - _elapsed->width() / 2.0), int(plot.bottom() - _elapsed->height() - 6));
}

void FreqSpectrumChart::drawForeground(QPainter *painter, const QRectF &rect)
{
    QChartView::drawForeground(painter, rect);
    const QRectF plot = _chart->plotArea();
    painter->save();
    painter->setClipRect(plot.adjusted(-TorvaSymbolPainter::kSize, 0, TorvaSymbolPainter::kSize, 0));
    painter->setRenderHint(QPainter::Antialiasing);

    if (_markerIndex >= 0 && _markerIndex < _shownSpots.size()) {
        const QPointF p = _shownSpots.at(_markerIndex);
        const QPointF pos = _chart->mapToPosition(QPointF(p.x(), p.y()), _squelch);
        if (p.y() > kMaxDbuv) {
            TorvaSymbolPainter(kCurveGreen).draw(*painter, QPointF(pos.x(), qMin(pos.y(), plot.top() - 1)), plot.top());
        } else if (p.y() >= 0) {
            painter->setPen(QPen(Qt::white, 3));
            painter->setBrush(kCurveGreen);
            painter->drawEllipse(pos, 2, 2);
        }
    }

    if (_hoverIndex >= 0 && _hoverIndex < _shownSpots.size()
        && _shownSpots.at(_hoverIndex).y() != FreqSpectrumNotifier::kUnmeasured) {
        const QPointF p = _shownSpots.at(_hoverIndex);
        const QPointF pos = _chart->mapToPosition(QPointF(p.x(), qMin(p.y(), kMaxDbuv)), _squelch);
        const QString text = tooltipText(p);
        painter->setClipping(false);
        painter->setFont(QmTheme::font(13, QFont::Bold));
        QRectF box = painter->boundingRect(QRectF(0, 0, 400, 100), Qt::AlignCenter, text).adjusted(-8, -5, 8, 5);
        box.moveCenter(QPointF(pos.x(), pos.y() - box.height() / 2 - 10));
        if (box.top() < plot.top())
            box.moveTop(plot.top() + 4);
        if (box.left() < plot.left())
            box.moveLeft(plot.left());
        if (box.right() > plot.right())
            box.moveRight(plot.right());
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0x37, 0x47, 0x4F, 230));
        painter->drawRoundedRect(box, 4, 4);
        painter->setPen(Qt::white);
        painter->drawText(box, Qt::AlignCenter, text);
        painter->setPen(QPen(QColor(255, 255, 255, 90), 1, Qt::DashLine));
        painter->drawLine(QPointF(pos.x(), plot.top()), QPointF(pos.x(), plot.bottom()));
    }
    painter->restore();
}
