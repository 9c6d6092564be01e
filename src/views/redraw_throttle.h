#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// Paces the redraws of a screen that follows a fast stream of notifications. request() redraws at
// once while the stream is calm; while it runs (busy() answers true) redraws come at most every
// kIntervalMs, the last request of an interval always drawn at its end. A screen whose painting
// is costly reports each paint's duration (notePaintCost): redraws then come at least
// kCostFactor times that far apart, so that painting never takes more than a share of the event
// loop, whatever the machine.
class RedrawThrottle : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 50;
    static constexpr int kCostFactor = 4;
    static constexpr int kMaxIntervalMs = 1000;

    RedrawThrottle(std::function<bool()> busy, std::function<void()> redraw, QObject *parent = nullptr)
        : QObject(parent), _busy(std::move(busy)), _redraw(std::move(redraw))
    {
        _timer.setSingleShot(true);
        connect(&_timer, &QTimer::timeout, this, &RedrawThrottle::flush);
    }

    void request()
    {
        if (!_busy()) {
            flush();
            return;
        }
        if (_timer.isActive())
            return;
        const int interval = intervalMs();
        const qint64 since = _last.isValid() ? _last.elapsed() : interval;
        _timer.start(int(qMax<qint64>(0, interval - since)));
    }

    // The duration of the latest paint of what this throttle redraws.
    void notePaintCost(qint64 ms) { _paintCostMs = int(qBound(qint64(0), ms, qint64(kMaxIntervalMs))); }

    // The least time between two redraws while busy.
    int intervalMs() const { return qBound(kIntervalMs, kCostFactor * _paintCostMs, kMaxIntervalMs); }

    // Redraws now (cancelling a pending one).
    void flush()
    {
        _timer.stop();
        _last.start();
        _redraw();
    }

    bool isPending() const { return _timer.isActive(); }

private:
    std::function<bool()> _busy;
    std::function<void()> _redraw;
    QTimer _timer;
    QElapsedTimer _last;
    int _paintCostMs = 0;
};
