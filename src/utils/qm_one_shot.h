#pragma once

#include <coroutine>

class QmOneShotTimer;

// One-shot completion signal that a single coroutine can wait for with a time-out.
//
//   bool completed = co_await signal.wait(timeoutMs);
//
// complete() resumes the waiter at once (inside complete()); a completion before the wait
// makes the wait return true immediately; completing twice, or after the time-out, does
// nothing. The signal must outlive the wait (hold it by shared_ptr across the co_await).
//
// Every exchange on the bus makes one of these, so the time-out does not make a QTimer of its
// own: it borrows a timer object from a small pool of the thread and gives it back when the
// wait ends (or the signal goes away).
class QmOneShot {
public:
    QmOneShot() = default;
    QmOneShot(const QmOneShot &) = delete;
    QmOneShot &operator=(const QmOneShot &) = delete;
    ~QmOneShot();

    bool isCompleted() const { return _completed; }

    void complete();

    struct Awaiter {
        QmOneShot *signal;
        int timeoutMs;
        bool await_ready() const noexcept { return signal->_completed; }
        void await_suspend(std::coroutine_handle<> handle) { signal->_startWait(handle, timeoutMs); }
        bool await_resume() const noexcept { return signal->_completed; }
    };

    // Waits for complete() for at most timeoutMs; answers whether it completed in time.
    Awaiter wait(int timeoutMs) { return Awaiter{this, timeoutMs}; }

private:
    friend class QmOneShotTimer;
    void _startWait(std::coroutine_handle<> handle, int timeoutMs);
    void _timedOutNow();
    void _releaseTimer();

    bool _completed = false;
    bool _timedOut = false;
    std::coroutine_handle<> _waiter;
    QmOneShotTimer *_timer = nullptr;
};
