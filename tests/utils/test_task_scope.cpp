// The task scope of the state objects: tasks counted until they end, waiting until none is left,
// a stop request seen at the next step, and outcomes that any number of coroutines await and
// that resume them from the event loop, never inside the code that ended the task.

#include "utils/qm_task_scope.h"

#include <QtTest>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <memory>

namespace {

// Counts its steps (20 ms each) until the scope asks it to stop or it has done `steps`.
QCoro::Task<int> stepper(QmTaskScope scope, int steps, std::shared_ptr<int> done)
{
    int n = 0;
    while (n < steps && !scope.isStopRequested()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        ++n;
        ++*done;
    }
    co_return n;
}

QCoro::Task<int> immediately(int value)
{
    co_return value;
}

QCoro::Task<void> awaitOutcome(QmOutcome<int> outcome, std::shared_ptr<QList<int>> seen)
{
    const int value = co_await outcome;
    seen->append(value);
}

QCoro::Task<void> awaitIdle(QmTaskScope scope, std::shared_ptr<bool> idle)
{
    co_await scope.whenIdle();
    *idle = true;
}

} // namespace

class TestTaskScope : public QObject {
    Q_OBJECT
private slots:
    // Tasks are counted until they end; whenIdle completes only once the last one has ended, and
    // at once for an idle scope; each outcome carries its task's result.
    void idleOnceEveryTaskHasEnded()
    {
        QmTaskScope scope;
        auto done = std::make_shared<int>(0);
        QmOutcome<int> shortOne = scope.start(stepper(scope, 2, done));
        QmOutcome<int> longOne = scope.start(stepper(scope, 6, done));
        QCOMPARE(scope.taskCount(), 2);
        auto idle = std::make_shared<bool>(false);
        awaitIdle(scope, idle);

        QTRY_VERIFY(shortOne.isDone());
        QCOMPARE(shortOne.result(), 2);
        QVERIFY(!*idle);
        QTRY_VERIFY(*idle);
        QCOMPARE(longOne.result(), 6);
        QCOMPARE(scope.taskCount(), 0);

        auto again = std::make_shared<bool>(false);
        awaitIdle(scope, again);
        QVERIFY(*again);
    }

    // A stop request ends every task at its next step; tasks that already ended keep their results.
    void stopAtTheNextStep()
    {
        QmTaskScope scope;
        auto done = std::make_shared<int>(0);
        QmOutcome<int> a = scope.start(stepper(scope, 1000, done));
        QmOutcome<int> b = scope.start(stepper(scope, 1000, done));
        QTRY_VERIFY(*done >= 4);
        scope.requestStop();
        const int stepsAtStop = *done;
        QCoro::waitFor(scope.whenIdle());
        QVERIFY(*done <= stepsAtStop + 2); // the step under way of each
        QVERIFY(a.result() < 1000 && b.result() < 1000);
        QVERIFY(scope.isStopRequested());
    }

    // Two coroutines await one outcome; both are resumed, from the event loop, after the task that
    // set it has returned; an outcome known at once does not suspend its awaiter.
    void outcomesResumeFromTheEventLoop()
    {
        QmTaskScope scope;
        auto seen = std::make_shared<QList<int>>();
        QmOutcome<int> outcome;
        awaitOutcome(outcome, seen);
        awaitOutcome(outcome, seen);
        outcome.set(7);
        outcome.set(8); // only the first counts
        QCOMPARE(seen->size(), 0);
        QTRY_COMPARE(*seen, (QList<int>{7, 7}));

        QmOutcome<int> ready = scope.start(immediately(5));
        QVERIFY(ready.isDone());
        QCOMPARE(scope.taskCount(), 0);
        awaitOutcome(ready, seen);
        QCOMPARE(seen->last(), 5);
        QCOMPARE(QCoro::waitFor(ready), 5);
    }
};

QTEST_GUILESS_MAIN(TestTaskScope)
#include "test_task_scope.moc"
