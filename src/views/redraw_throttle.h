#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// Paces the redraws of a screen that follows a fast stream of notifications. request() redraws at
// once while the stream is calm; while it runs (busy() answers true) redraws come at most every
// intervalMs, the last request of an interval always drawn at its end.
class RedrawThrottle : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 50;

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
        const qint64 since = _last.isValid() ? _last.elapsed() : kIntervalMs;
        _timer.start(int(qMax<qint64>(0, kIntervalMs - since)));
    }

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
};
