#pragma once

#include "address_state_watch.h"
#include "freq_chart_parts.h"
#include "providers/frequency_strength.h"
#include "utils/qm_log.h"

#include <QChartView>
#include <QPointer>

#include <memory>

class FreqSpectrumNotifier;
class QCategoryAxis;
class QLabel;
class QLineSeries;
class RedrawThrottle;
class TorvaChannelNotifier;

// The spectrum chart of the channel picked in the scanner list: the sweep's points as a green
// curve over a filled area, the squelch threshold as a red line, the selected point's marker, the
// level axis in µV (1, 10, 100, 1000 at 0, 20, 40 and 60 dBµV) and the range's two ends under the
// plot. While a run goes on the chart redraws at most every 50 ms (further apart when painting
// takes longer: see RedrawThrottle::notePaintCost), each redraw replacing the curve's points in one
// call (at most two a pixel column: see envelope()); taps select a point (retuning the channel)
// only when no run goes on. The elapsed run time (mm:ss) sits over the bottom centre.
//
// The area under the curve is painted by the chart itself, one rectangle per pixel column
// (fillColumns()): a polygon of a few thousand points that zig-zag over the noise floor crosses
// every scan line thousands of times, and filling it took seconds a redraw.
class BusSession;
class HomeUiState;

class FreqSpectrumChart : public QChartView {
    Q_OBJECT
    BusSession &_session;
    HomeUiState &_ui;

public:
    static constexpr double kMaxDbuv = FreqChartParts::kMaxDbuv;

    explicit FreqSpectrumChart(BusSession &session, HomeUiState &ui, QWidget *parent = nullptr);

    // Follows another address (the scanner list's pick).
    void setAddress(int address);
    int address() const { return _address; }

    // What is drawn now (for the screen's tests and the gallery).
    QLineSeries *curveSeries() const { return _curve; }
    QLineSeries *squelchSeries() const { return _squelch; }
    QLineSeries *holdSeries() const { return _hold; }
    // The reference trace: a scan imported from a file ("before doors" against now), drawn in its
    // own colour over the sweep of whichever channel is picked, until it is replaced or cleared.
    // Points x = MHz, y = dBm, in any order; an empty list clears it.
    void setReferenceTrace(const QList<QPointF> &mhzDbm);
    // The trace as drawn: x = MHz ascending, y = dBµV.
    const QList<QPointF> &referenceTrace() const { return _reference; }
    QLineSeries *referenceSeries() const { return _referenceSeries; }
    static const QColor kReferenceColour;
    QCategoryAxis *axisX() const { return _axisX; }
    QCategoryAxis *axisY() const { return _axisY; }
    QLabel *elapsedLabel() const { return _elapsed; }
    double startFrequency() const { return _startFrequency; }
    double endFrequency() const { return _endFrequency; }
    double sqThresholdDbuv() const { return _sqThresholdDbuv; }
    // Slot of the point the marker is drawn on; -1 = none.
    int markerIndex() const { return _markerIndex; }
    int redrawCount() const { return _redraws; }
    // The position in the view of the point at frequency / level (for taps in tests).
    QPoint viewPositionOf(double frequency, double dbuv) const;
    // The tooltip text shown for a point: MHz with three decimals, a line break, its level in µV.
    static QString tooltipText(const QPointF &point);

    // The y-axis label of a level (0 "1", 20 "10", 40 "100", 60 "uV" over "1000"; others none).
    static QString leftLabel(double value);
    // "mm:ss" of a number of seconds (75 gives 01:15).
    static QString elapsedText(int seconds);
    // Where the curve of points (ascending x) is drawn: a level below the plot (an unmeasured
    // point is -999 dBµV) just under its floor, at kFloorDbuv; and, when there are more than two
    // points a pixel column, per column its lowest and highest point in their own order, with the
    // first and last point kept. A full sweep has 5,521 points on a plot about a thousand pixels
    // wide; an area reaching down to -999 dBµV is thousands of pixels tall: filling either at
    // every redraw keeps the event loop busy for seconds.
    static constexpr double kFloorDbuv = -1.0;
    static QList<QPointF> envelope(const QList<QPointF> &points, int columns);
    // The area under a curve of points (ascending x, already in view coordinates) down to
    // bottom, as one rectangle per pixel column of [left, right) reaching from the highest point
    // of the curve over that column, neighbouring columns of the same height merged.
    static QList<QRectF> fillColumns(const QList<QPointF> &viewPoints, double left, double right, double bottom);

    // Redraws now, whatever the pace (the gallery uses it before a picture).
    void redrawNow();

protected:
    void paintEvent(QPaintEvent *event) override;
    void drawBackground(QPainter *painter, const QRectF &rect) override;
    void drawForeground(QPainter *painter, const QRectF &rect) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _bind();
    void _onStateChanged();
    void _redraw();
    void _updateRange(double start, double end);
    bool _isRunning() const;
    int _nearestSlot(QPointF viewPos) const;
    int _plotColumns() const;
    void _placeElapsed();

    QmLogger _log;
    int _address = 0;
    std::shared_ptr<FreqSpectrumNotifier> _spectrum;
    AddressStateWatch _watch;

    QChart *_chart;
    QCategoryAxis *_axisX;
    QCategoryAxis *_axisY;
    QLineSeries *_squelch;
    QLineSeries *_curve;
    QLineSeries *_hold;
    QLineSeries *_referenceSeries;
    QList<QPointF> _reference;
    int _referenceColumns = -1; // plot width the reference was last thinned for; -1 = to do
    double _referenceFrom = 0, _referenceTo = 0; // the plotted range it was thinned for
    QWidget *_elapsedBox;
    QLabel *_elapsed; // mm:ss, beside the stopwatch
    RedrawThrottle *_throttle;

    double _startFrequency = 0.0;
    double _endFrequency = 0.0;
    double _sqThresholdDbuv = 0.0;
    QList<QPointF> _shownSpots; // the list last handed to the curve (shared with the state's until it changes)
    QList<QPointF> _shownHold;
    QList<QPointF> _drawnCurve; // what the curve was handed (the envelope), for the fill
    int _shownColumns = 0; // the plot's width in pixels when the curve and the hold line were handed over
    int _markerIndex = -1;
    int _hoverIndex = -1;
    SpectrumChartState _shownState = SpectrumChartState::none;
    int _redraws = 0;
};
