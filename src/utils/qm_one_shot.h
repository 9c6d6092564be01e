#pragma once

#include <QTimer>

#include <coroutine>
#include <memory>

// One-shot completion signal that a single coroutine can wait for with a time-out.
//
//   bool completed = co_await signal.wait(timeoutMs);
//
// complete() resumes the waiter at once (inside complete()); a completion before the wait
// makes the wait return true immediately; completing twice, or after the time-out, does
// nothing. The signal must outlive the wait (hold it by shared_ptr across the co_await).
class QmOneShot {
public:
    QmOneShot() = default;
    QmOneShot(const QmOneShot &) = delete;
    QmOneShot &operator=(const QmOneShot &) = delete;
    ~QmOneShot() { _timer.reset(); }

    bool isCompleted() const { return _completed; }

    void complete()
    {
        if (_completed)
            return;
        _completed = true;
        if (_waiter && !_timedOut) {
            auto handle = _waiter;
            _waiter = nullptr;
            if (_timer)
                _timer->stop();
            handle.resume();
        }
    }

    struct Awaiter {
        QmOneShot *signal;
        int timeoutMs;
        bool await_ready() const noexcept { return signal->_completed; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            signal->_waiter = handle;
            signal->_timedOut = false;
            if (!signal->_timer) {
                signal->_timer = std::make_unique<QTimer>();
                signal->_timer->setSingleShot(true);
                signal->_timer->setTimerType(Qt::PreciseTimer);
                QObject::connect(signal->_timer.get(), &QTimer::timeout, signal->_timer.get(), [s = signal]() {
                    if (!s->_waiter)
                        return;
                    s->_timedOut = true;
                    auto h = s->_waiter;
                    s->_waiter = nullptr;
                    h.resume();
                });
            }
            signal->_timer->start(timeoutMs);
        }
        bool await_resume() const noexcept { return signal->_completed; }
    };

    // Waits for complete() for at most timeoutMs; answers whether it completed in time.
    Awaiter wait(int timeoutMs) { return Awaiter{this, timeoutMs}; }

private:
    bool _completed = false;
    bool _timedOut = false;
    std::coroutine_handle<> _waiter;
    std::unique_ptr<QTimer> _timer;
};
