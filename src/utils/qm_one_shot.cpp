#include "qm_one_shot.h"

#include <QObject>
#include <QTimerEvent>

#include <utility>
#include <vector>

// A timer object lent to one waiting signal at a time. It stays in the thread that made it (the
// pool is per thread), so it is always started and stopped from its own thread.
class QmOneShotTimer : public QObject {
public:
    QmOneShot *owner = nullptr;

    void start(int ms) { _id = startTimer(ms, Qt::PreciseTimer); }

    void stop()
    {
        if (_id != 0) {
            killTimer(_id);
            _id = 0;
        }
    }

protected:
    void timerEvent(QTimerEvent *event) override
    {
        if (event->timerId() != _id)
            return;
        stop();
        if (QmOneShot *signal = std::exchange(owner, nullptr))
            signal->_timedOutNow();
    }

private:
    int _id = 0;
};

namespace {

// The thread's idle timer objects. A few suffice: a thread waits on few exchanges at once.
struct TimerPool {
    std::vector<QmOneShotTimer *> idle;
    ~TimerPool()
    {
        for (QmOneShotTimer *timer : idle)
            delete timer;
    }
};

TimerPool &pool()
{
    thread_local TimerPool threadPool;
    return threadPool;
}

constexpr std::size_t kKeptIdle = 8;

} // namespace

QmOneShot::~QmOneShot()
{
    _releaseTimer();
}

void QmOneShot::complete()
{
    if (_completed)
        return;
    _completed = true;
    if (_waiter && !_timedOut) {
        auto handle = std::exchange(_waiter, nullptr);
        _releaseTimer();
        handle.resume();
    }
}

void QmOneShot::_startWait(std::coroutine_handle<> handle, int timeoutMs)
{
    _waiter = handle;
    _timedOut = false;
    if (!_timer) {
        TimerPool &timers = pool();
        if (timers.idle.empty()) {
            _timer = new QmOneShotTimer;
        } else {
            _timer = timers.idle.back();
            timers.idle.pop_back();
        }
        _timer->owner = this;
    }
    _timer->start(timeoutMs);
}

void QmOneShot::_timedOutNow()
{
    // The timer has stopped and let go of this signal; it goes back to the pool before the
    // waiter runs, since the waiter may end this signal's life.
    _releaseTimer();
    if (!_waiter)
        return;
    _timedOut = true;
    auto handle = std::exchange(_waiter, nullptr);
    handle.resume();
}

void QmOneShot::_releaseTimer()
{
    QmOneShotTimer *timer = std::exchange(_timer, nullptr);
    if (!timer)
        return;
    timer->stop();
    timer->owner = nullptr;
    TimerPool &timers = pool();
    if (timers.idle.size() < kKeptIdle)
        timers.idle.push_back(timer);
    else
        delete timer;
}
