/*
 * Runs judgeSessionPing() over a table of pings and compares each verdict with the expected one.
 * verdict_data() starts from a ping that this account sent to itself and changes one aspect per
 * row: an address, the route, the age, the device or the connection time. verdict() then judges it
 * for a fixed account, device and moment, so no row depends on the real clock. The rows also show
 * which rule wins when several could apply.
 */
#include "messaging/session_ping.h"

#include <QtTest>

// Lets the verdict be stored in a QVariant, which the test table needs for its column.
Q_DECLARE_METATYPE(PingVerdict)

namespace {

const QString me = QStringLiteral("me@x.test");
const QString myDevice = QStringLiteral("device-b");
// A whole second without milliseconds, so the ages in the rows are exact.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);

// The sender and recipient are both this account, so the ping passes the address checks unless a
// row changes them.
SessionPing ping(const QString& device, qint64 secondsAgo)
{
    return {.sender = me, .recipient = me, .device = device, .date = now.addSecs(-secondsAgo)};
}

} // namespace

class TestSessionPing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void verdict_data()
    {
        QTest::addColumn<SessionPing>("ping");
        QTest::addColumn<std::optional<QDateTime>>("connectTime");
        QTest::addColumn<PingVerdict>("expected");
        // The reference for the order: a ping 10 s old was sent after this connection, one 50 s
        // old before it, and one 30 s old in the same second.
        const std::optional<QDateTime> connected = now.addSecs(-30);

        SessionPing fromOther = ping(QStringLiteral("device-a"), 10);
        fromOther.sender = QStringLiteral("mallory@x.test");
        SessionPing toOther = ping(QStringLiteral("device-a"), 10);
        toOther.recipient = QStringLiteral("mallory@x.test");
        SessionPing relayed = ping(QStringLiteral("device-a"), 10);
        relayed.passedTransferAgent = true;
        SessionPing upperCase = ping(QStringLiteral("device-a"), 10);
        upperCase.sender = QStringLiteral("ME@X.test");
        SessionPing noDevice = ping(QString(), 10);
        // Leaves the optional without a value, which differs from holding an empty string.
        noDevice.device.reset();
        SessionPing noDate = ping(QStringLiteral("device-a"), 10);
        noDate.date.reset();

        QTest::newRow("another sender") << fromOther << connected << PingVerdict::notOurs;
        QTest::newRow("another recipient") << toOther << connected << PingVerdict::notOurs;
        QTest::newRow("passed a transfer agent") << relayed << connected << PingVerdict::notOurs;
        QTest::newRow("address case does not matter") << upperCase << connected << PingVerdict::newer;
        QTest::newRow("older than two minutes") << ping(QStringLiteral("device-a"), 121) << connected
                                                << PingVerdict::stale;
        // The limit is inclusive: 120 s passes and 121 s is stale. No connection time is given
        // here, since one 30 s ago would make this ping the older one.
        QTest::newRow("exactly two minutes old") << ping(QStringLiteral("device-a"), 120) << std::optional<QDateTime>()
                                                 << PingVerdict::newer;
        QTest::newRow("no device") << noDevice << connected << PingVerdict::stale;
        QTest::newRow("no date") << noDate << connected << PingVerdict::stale;
        // Sent 25 s after the connection, so by time alone it would be newer; the device check has
        // to come first.
        QTest::newRow("own device") << ping(myDevice, 5) << connected << PingVerdict::own;
        QTest::newRow("not connected yet") << ping(QStringLiteral("device-a"), 60) << std::optional<QDateTime>()
                                           << PingVerdict::newer;
        QTest::newRow("connected after us") << ping(QStringLiteral("device-a"), 10) << connected << PingVerdict::newer;
        QTest::newRow("connected before us") << ping(QStringLiteral("device-a"), 50) << connected
                                             << PingVerdict::older;
        // The same second: the greater device identifier wins, the same way on both sides.
        QTest::newRow("same second, greater device") << ping(QStringLiteral("device-c"), 30) << connected
                                                     << PingVerdict::newer;
        QTest::newRow("same second, lesser device") << ping(QStringLiteral("device-a"), 30) << connected
                                                    << PingVerdict::older;
        // This is 29.1 s before `now`, which falls in the same whole second as a ping sent 30 s
        // before it.
        const std::optional<QDateTime> withinTheSecond = now.addSecs(-30).addMSecs(900);
        QTest::newRow("same whole second, milliseconds ignored")
            << ping(QStringLiteral("device-a"), 30) << withinTheSecond << PingVerdict::older;
    }

    void verdict()
    {
        // The fetched names must match the column names. From here on `ping` is the row's value
        // and hides the helper function.
        QFETCH(SessionPing, ping);
        QFETCH(std::optional<QDateTime>, connectTime);
        QFETCH(PingVerdict, expected);
        QCOMPARE(judgeSessionPing(ping, me, myDevice, connectTime, now), expected);
    }
};

// The verdict needs no window, so a core application is enough.
QTEST_GUILESS_MAIN(TestSessionPing)
#include "test_session_ping.moc"
