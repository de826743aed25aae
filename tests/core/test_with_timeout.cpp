#include "core/with_timeout.h"
#include "test_support.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
    co_return value;
}

QCoro::Task<int> failAfter(std::chrono::milliseconds delay)
{
    co_await valueAfter(delay, 0);
    throw AppError(QStringLiteral("step failed"));
}

QCoro::Task<> nothingAfter(std::chrono::milliseconds delay)
{
    co_await valueAfter(delay, 0);
}

} // namespace

class TestWithTimeout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void givesTheResultWithinTheLimit()
    {
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(runTask(withTimeout(valueAfter(20ms, 7), 5s, QStringLiteral("late"))), 7);
        QVERIFY2(clock.elapsed() < 2000, "the result must not wait for the limit");
    }

    void failsWithItsTextPastTheLimit()
    {
        try {
            runTask(withTimeout(valueAfter(2s, 7), 50ms, QStringLiteral("login timeout")));
            QFAIL("expected a timeout");
        } catch (const AppError& error) {
            QCOMPARE(error.message(), QStringLiteral("login timeout"));
        }
        // The abandoned step finishes later without harm.
        QTest::qWait(10);
    }

    void passesTheStepsOwnFailure()
    {
        try {
            runTask(withTimeout(failAfter(10ms), 5s, QStringLiteral("late")));
            QFAIL("expected the step's failure");
        } catch (const AppError& error) {
            QCOMPARE(error.message(), QStringLiteral("step failed"));
        }
    }

    // Past the limit what the step waits on is closed, once; within the limit it is not.
    void closesPastTheLimit()
    {
        int closed = 0;
        const auto close = [&closed] { ++closed; };
        QCOMPARE(runTask(withTimeout(valueAfter(5ms, 1), 5s, QStringLiteral("in time"), close)), 1);
        QCOMPARE(closed, 0);
        QVERIFY_THROWS_EXCEPTION(TimeoutError,
                                 runTask(withTimeout(failAfter(100ms), 20ms, QStringLiteral("slow step"), close)));
        QCOMPARE(closed, 1);
        QTest::qWait(150); // the abandoned step's failure goes nowhere
    }

    void worksForStepsWithoutValueAndFinishedSteps()
    {
        runTask(withTimeout(nothingAfter(5ms), 5s, QStringLiteral("late")));
        auto immediate = []() -> QCoro::Task<int> { co_return 3; };
        QCOMPARE(runTask(withTimeout(immediate(), 1ms, QStringLiteral("late"))), 3);
    }
};

QTEST_GUILESS_MAIN(TestWithTimeout)
#include "test_with_timeout.moc"
