#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace QmTaskScopeDetail {
// Resumes a waiting coroutine from the event loop, never inside the code that finished the work
// it waited for (that code may still be inside a signal of an object the waiter then destroys).
// Without an application object there is no event loop: it resumes at once.
inline void resumeLater(std::coroutine_handle<> handle)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [handle]() { handle.resume(); }, Qt::QueuedConnection);
    else
        handle.resume();
}
} // namespace QmTaskScopeDetail

// The outcome of one operation started under a QmTaskScope. Copies share one result. Drop it to
// let the operation run on its own ("fire and forget"), or co_await it for the result:
//
//   const bool ok = co_await notifier->toggleMute();
//
// Any number of coroutines may await one outcome; each is resumed from the event loop once the
// operation has ended (at once when it has ended already). T must be default-constructible: an
// operation that ends by an exception gives T{}.
template<typename T>
class QmOutcome {
public:
    QmOutcome() : _state(std::make_shared<State>()) {}

    // An outcome that is already known.
    static QmOutcome ready(T value)
    {
        QmOutcome outcome;
        outcome.set(std::move(value));
        return outcome;
    }

    bool isDone() const { return _state->value.has_value(); }
    // The result; T{} while the operation runs.
    T result() const { return _state->value.value_or(T{}); }

    // Ends the outcome (only the first call counts) and resumes its waiters from the event loop.
    void set(T value) const
    {
        if (_state->value)
            return;
        _state->value = std::move(value);
        auto waiters = std::exchange(_state->waiters, {});
        for (auto handle : waiters)
            QmTaskScopeDetail::resumeLater(handle);
    }

    // Holds a plain pointer: the outcome being awaited (a local, or the temporary of the co_await
    // expression) keeps the state alive, and an awaiter that owns nothing cannot be destroyed
    // twice by GCC 12's handling of co_await temporaries.
    struct Awaiter {
        typename QmOutcome::State *state;
        bool await_ready() const noexcept { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        T await_resume() const { return state->value.value_or(T{}); }
    };
    Awaiter operator co_await() const { return Awaiter{_state.get()}; }

private:
    struct State {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
    };
    static QCoro::Task<void> _runVoid(std::shared_ptr<State> state, QmOutcome<bool> outcome, QCoro::Task<void> task)
    {
        try {
            co_await std::move(task);
        } catch (...) {
        }
        outcome.set(true);
        state->taskEnded();
    }

    std::shared_ptr<State> _state;
};

// A small owner of running tasks. Every operation an object starts without waiting for it is
// started under the object's scope, so the object can ask them all to stop and anybody can wait
// until none is left:
//
//   QmOutcome<bool> done = _tasks.start(_work());   // runs at once, owned by the scope
//   _tasks.requestStop();                           // every task stops at its next step
//   co_await _tasks.whenIdle();                     // until no task is left
//
// A task looks at isStopRequested() after each of its steps (each co_await) and winds down when
// it is set. A stop request is final: it is made when the owner is disposed. Tasks started after
// it still run (and should see the request at their first step). Copies of a scope share one set
// of tasks; a task keeps that set alive until it ends. Everything runs on one thread.
class QmTaskScope {
public:
    QmTaskScope() : _state(std::make_shared<State>()) {}

    template<typename T>
    QmOutcome<T> start(QCoro::Task<T> task)
    {
        QmOutcome<T> outcome;
        ++_state->count;
        _run(_state, outcome, std::move(task));
        return outcome;
    }

    // A task without a result: its outcome is true once it has ended.
    QmOutcome<bool> start(QCoro::Task<void> task)
    {
        QmOutcome<bool> outcome;
        ++_state->count;
        _runVoid(_state, outcome, std::move(task));
        return outcome;
    }

    void requestStop() { _state->stopRequested = true; }
    bool isStopRequested() const { return _state->stopRequested; }
    // Tasks started under the scope that have not ended yet.
    int taskCount() const { return _state->count; }

    // Completes (from the event loop) once no task of the scope is left; at once when none is.
    QCoro::Task<void> whenIdle() const { return _whenIdle(_state); }

private:
    struct State {
        int count = 0;
        bool stopRequested = false;
        std::vector<std::coroutine_handle<>> idleWaiters;

        void taskEnded()
        {
            if (--count > 0)
                return;
            auto waiters = std::exchange(idleWaiters, {});
            for (auto handle : waiters)
                QmTaskScopeDetail::resumeLater(handle);
        }
    };

    struct IdleAwaiter {
        State *state; // kept alive by the waiting coroutine's own shared_ptr
        bool await_ready() const noexcept { return state->count == 0; }
        void await_suspend(std::coroutine_handle<> handle) { state->idleWaiters.push_back(handle); }
        void await_resume() const noexcept {}
    };

    static QCoro::Task<void> _whenIdle(std::shared_ptr<State> state)
    {
        // Another task may have started between the last one ending and this waiter resuming.
        while (state->count > 0)
            co_await IdleAwaiter{state.get()};
    }

    template<typename T>
    static QCoro::Task<void> _run(std::shared_ptr<State> state, QmOutcome<T> outcome, QCoro::Task<T> task)
    {
        std::optional<T> value;
        try {
            value = co_await std::move(task);
        } catch (...) {
            // Device code reports results, not exceptions; a stray one must not leave the scope
            // counting a task that is gone.
        }
        outcome.set(value.value_or(T{}));
        state->taskEnded();
    }

    static QCoro::Task<void> _runVoid(std::shared_ptr<State> state, QmOutcome<bool> outcome, QCoro::Task<void> task)
    {
        try {
            co_await std::move(task);
        } catch (...) {
        }
        outcome.set(true);
        state->taskEnded();
    }

    std::shared_ptr<State> _state;
};
