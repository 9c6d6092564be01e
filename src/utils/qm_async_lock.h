#pragma once

#include <coroutine>
#include <deque>

// First-in first-out asynchronous mutual-exclusion lock for coroutines on one event loop.
// Not re-entrant. Waiters are resumed in the order they called lock(); on unlock the lock is
// handed straight to the next waiter, so nobody can overtake a waiter that is queued.
//
//   co_await lock.lock();
//   ... critical section (may suspend) ...
//   lock.unlock();
//
// QmAsyncLock::Guard unlocks on scope exit.
class QmAsyncLock {
public:
    QmAsyncLock() = default;
    QmAsyncLock(const QmAsyncLock &) = delete;
    QmAsyncLock &operator=(const QmAsyncLock &) = delete;

    struct Awaiter {
        QmAsyncLock *lock;
        bool await_ready() const noexcept
        {
            if (!lock->_locked) {
                lock->_locked = true;
                return true;
            }
            return false;
        }
        void await_suspend(std::coroutine_handle<> handle) { lock->_waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };

    // Awaitable that completes once the caller holds the lock.
    Awaiter lock() { return Awaiter{this}; }

    // Releases the lock; the next waiter (if any) now holds it and is resumed at once.
    void unlock()
    {
        if (_waiters.empty()) {
            _locked = false;
            return;
        }
        auto next = _waiters.front();
        _waiters.pop_front();
        next.resume();
    }

    bool isLocked() const { return _locked; }
    int waiterCount() const { return int(_waiters.size()); }

    class Guard {
    public:
        explicit Guard(QmAsyncLock &lock) : _lock(&lock) {}
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard()
        {
            if (_lock)
                _lock->unlock();
        }
        void release()
        {
            if (_lock) {
                auto *l = _lock;
                _lock = nullptr;
                l->unlock();
            }
        }

    private:
        QmAsyncLock *_lock;
    };

private:
    bool _locked = false;
    std::deque<std::coroutine_handle<>> _waiters;
};
