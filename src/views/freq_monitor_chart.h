#pragma once

#include "address_state_watch.h"
#include "freq_chart_parts.h"
#include "providers/frequency_strength.h"
#include "utils/qm_log.h"

#include <QChartView>

#include <memory>

class FreqMonitorNotifier;
class QCategoryAxis;
class QLineSeries;
class RedrawThrottle;
class TorvaChannelNotifier;

// The RF-level chart of the channel picked in the scanner list: the last 30 seconds of samples
// (the window grows from the run's start, then scrolls), antenna A (or the single curve) in cyan
// and antenna B in pink, the squelch threshold in red, labels every 5 s from the run's start and
// the level axis in µV. Taps select a sample 100 ms later, only when no run goes on; the selected
// sample is marked on every curve.
class BusSession;
class HomeUiState;

class FreqMonitorChart : public QChartView {
    Q_OBJECT
    BusSession &_session;
    HomeUiState &_ui;

public:
    static constexpr double kWindowSeconds = 30.0;
    static constexpr double kMaxDbuv = FreqChartParts::kMaxDbuv;
    static constexpr int kSelectDelayMs = 100;
    static QColor colourA() { return QColor(0xFF4AE6FA); }
    static QColor colourB() { return QColor(0xFFFFAEC9); }

    explicit FreqMonitorChart(BusSession &session, HomeUiState &ui, QWidget *parent = nullptr);

    void setAddress(int address);
    int address() const { return _address; }

    QLineSeries *seriesA() const { return _lineA; }
    QLineSeries *seriesB() const { return _lineB; }
    QLineSeries *squelchSeries() const { return _squelch; }
    QCategoryAxis *axisX() const { return _axisX; }
    double minX() const { return _minX; }
    double maxX() const { return _maxX; }
    int touchedIndex() const { return _touchedIndex; }
    int markerIndex() const { return _markerIndex; }
    QPoint viewPositionOf(double seconds, double dbuv) const;

    // The x range for a run that started at start and whose newest sample is at latest.
    static QPair<double, double> windowFor(double start, double latest);
    // Bottom labels of a window: every axis value whose distance from the start rounds to a
    // multiple of 5 seconds, "mm:ss", each text once.
    static QList<QPair<double, QString>> bottomLabels(double minX, double maxX, double start);

    void redrawNow();

protected:
    void drawForeground(QPainter *painter, const QRectF &rect) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void _bind();
    void _onStateChanged();
    void _redraw();
    bool _isRunning() const;
    int _nearestIndex(QPointF viewPos) const;

    QmLogger _log;
    int _address = 0;
    std::shared_ptr<FreqMonitorNotifier> _monitor;
    AddressStateWatch _watch;

    QChart *_chart;
    QCategoryAxis *_axisX;
    QCategoryAxis *_axisY;
    QLineSeries *_squelch;
    QLineSeries *_lineA;
    QLineSeries *_lineB;
    RedrawThrottle *_throttle;

    double _sqThresholdDbuv = 0.0;
    double _minX = 0.0;
    double _maxX = kWindowSeconds;
    double _labelledStart = -1.0;
    QList<QPointF> _shownA;
    QList<QPointF> _shownB;
    bool _dual = false;
    int _touchedIndex = 0; // the point last touched
    int _hoverIndex = -1;
    int _markerIndex = -1;
};
