#include "core/log/diagnostic_log.h"
#include "core/owned_task.h"
#include "core/run_task.h"
#include "test_support.h"

#include <QCoroSignal>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Something that ends when the test says so (its awaiters resume on the next turn of the loop).
class Gate : public QObject {
    Q_OBJECT
public:
    void open(int value) { Q_EMIT opened(value); }
Q_SIGNALS:
    void opened(int value);
};

QCoro::Task<int> whenOpen(Gate& gate)
{
    co_return co_await qCoro(&gate, &Gate::opened);
}

QCoro::Task<> failWhenOpen(Gate& gate)
{
    co_await qCoro(&gate, &Gate::opened);
    throw AppError(QStringLiteral("the server went away"));
}

// Counts its own end, so a test can see the locals of a stopped coroutine were destroyed.
struct Witness {
    int& ends;
    ~Witness() { ++ends; }
};

// How a worker's coroutine waits for the gate.
enum class Wait { onTask, onSignal, onOwnTask };

// A view model in miniature: its coroutines write to its members after every await.
class Worker {
public:
    explicit Worker(Gate& gate, int& ends) : _gate(gate), _ends(ends) { }
    const TaskOwner& taskOwner() const { return _tasks; }
    TaskOwner& tasks() { return _tasks; }

    // `frame` goes with the coroutine's frame: its end shows the frame was freed.
    OwnedTask<int> doubled(Wait wait, std::shared_ptr<int> frame = {})
    {
        Q_UNUSED(frame);
        Witness witness{_ends};
        int value = 0;
        switch (wait) {
        case Wait::onTask:
            value = co_await whenOpen(_gate);
            break;
        case Wait::onSignal:
            value = co_await qCoro(&_gate, &Gate::opened);
            break;
        case Wait::onOwnTask:
            value = co_await received();
            break;
        }
        _last = value; // freed memory once the worker is gone
        co_return value * 2;
    }
    OwnedTask<int> received()
    {
        const int value = co_await whenOpen(_gate);
        _last = value;
        co_return value;
    }
    OwnedTask<> awaitingAFailure() { co_await failWhenOpen(_gate); }
    OwnedTask<> failing()
    {
        co_await whenOpen(_gate);
        throw AppError(QStringLiteral("step failed"));
    }
    // An awaited step that deletes the worker and ends without suspending.
    OwnedTask<> awaitingItsOwnEnd(std::function<QCoro::Task<>()> step)
    {
        Witness witness{_ends};
        co_await step();
        _last = -1;
    }

    int last() const { return _last; }

private:
    Gate& _gate;
    int& _ends;
    int _last = 0;
    TaskOwner _tasks{QStringLiteral("Worker")};
};

} // namespace

Q_DECLARE_METATYPE(Wait)

class TestOwnedTask : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void waits_data()
    {
        QTest::addColumn<Wait>("wait");
        QTest::newRow("a task") << Wait::onTask;
        QTest::newRow("a signal") << Wait::onSignal;
        QTest::newRow("a task of the same owner") << Wait::onOwnTask;
    }

    // While the owner is there an owned task is an ordinary coroutine.
    void givesItsResultWhileTheOwnerIsThere_data() { waits_data(); }
    void givesItsResultWhileTheOwnerIsThere()
    {
        QFETCH(Wait, wait);
        Gate gate;
        int ends = 0;
        Worker worker(gate, ends);
        QTimer::singleShot(0, &gate, [&gate] { gate.open(21); });
        QCOMPARE(runTask([&]() -> QCoro::Task<int> { co_return co_await worker.doubled(wait); }()), 42);
        QCOMPARE(worker.last(), 21);
        QCOMPARE(ends, 1);
    }

    void passesItsFailureOn()
    {
        Gate gate;
        int ends = 0;
        Worker worker(gate, ends);
        QTimer::singleShot(0, &gate, [&gate] { gate.open(1); });
        try {
            runTask([&]() -> QCoro::Task<> { co_await worker.failing(); }());
            QFAIL("expected the step's failure");
        } catch (const AppError& error) {
            QCOMPARE(error.message(), QStringLiteral("step failed"));
        }
    }

    // The owner goes while its task waits: the task stops at the await, its locals end, nothing
    // after the await runs (ASan reports the write to the freed worker otherwise), and whoever
    // awaits the task learns it was cancelled.
    void stopsAtTheNextAwaitOnceTheOwnerIsGone_data() { waits_data(); }
    void stopsAtTheNextAwaitOnceTheOwnerIsGone()
    {
        QFETCH(Wait, wait);
        Gate gate;
        int ends = 0;
        auto* worker = new Worker(gate, ends);
        auto frame = std::make_shared<int>();
        const std::weak_ptr<int> frameAlive = frame;
        bool cancelled = false;
        bool resultSeen = false;
        auto body = [&]() -> QCoro::Task<> {
            try {
                co_await worker->doubled(wait, std::move(frame));
                resultSeen = true;
            } catch (const TaskCancelled&) {
                cancelled = true;
            }
        };
        QCoro::Task<> awaiting = body();
        delete worker;
        QCOMPARE(ends, 0);
        gate.open(5);
        QTRY_VERIFY(cancelled);
        QVERIFY(!resultSeen);
        QCOMPARE(ends, 1);
        QVERIFY(frameAlive.expired());
    }

    // Kept by its owner's TaskOwner and nobody else: it ends quietly, not as a failure in the log.
    void aKeptTaskEndsQuietly()
    {
        DiagnosticLog::clearLog();
        Gate gate;
        int ends = 0;
        auto* worker = new Worker(gate, ends);
        worker->tasks().start(worker->doubled(Wait::onTask), QStringLiteral("doubling"));
        delete worker;
        gate.open(5);
        QTRY_COMPARE(ends, 1);
        QVERIFY2(!DiagnosticLog::debugLog().contains(QStringLiteral("failed")), qPrintable(DiagnosticLog::debugLog()));
    }

    // The step a gone owner's task waited for fails: the failure still reaches the log.
    void aLateFailureIsLogged()
    {
        DiagnosticLog::clearLog();
        Gate gate;
        int ends = 0;
        auto* worker = new Worker(gate, ends);
        worker->tasks().start(worker->awaitingAFailure(), QStringLiteral("waiting"));
        delete worker;
        gate.open(1);
        QTRY_VERIFY(DiagnosticLog::debugLog().contains(
            QStringLiteral("[Worker] a step failed after its owner went: the server went away")));
    }

    // An awaited step that deletes the owner and is done at once does not suspend; the task
    // still stops before its next line.
    void stopsWhenTheAwaitedStepEndsTheOwner()
    {
        Gate gate;
        int ends = 0;
        auto* worker = new Worker(gate, ends);
        bool cancelled = false;
        auto body = [&]() -> QCoro::Task<> {
            try {
                co_await worker->awaitingItsOwnEnd([worker]() -> QCoro::Task<> {
                    delete worker;
                    co_return;
                });
            } catch (const TaskCancelled&) {
                cancelled = true;
            }
        };
        QCoro::Task<> awaiting = body();
        QVERIFY(cancelled);
        QCOMPARE(ends, 1);
    }

    // A task nobody holds any more runs to its end and frees its frame.
    void aDroppedTaskFreesItsFrame()
    {
        Gate gate;
        int ends = 0;
        Worker worker(gate, ends);
        auto frame = std::make_shared<int>();
        const std::weak_ptr<int> frameAlive = frame;
        {
            OwnedTask<int> dropped = worker.doubled(Wait::onTask, std::move(frame));
        }
        QVERIFY(!frameAlive.expired());
        gate.open(3);
        QTRY_COMPARE(worker.last(), 3);
        QCOMPARE(ends, 1);
        QVERIFY(frameAlive.expired());
    }
};

QTEST_GUILESS_MAIN(TestOwnedTask)
#include "test_owned_task.moc"
