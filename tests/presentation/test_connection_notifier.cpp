// The connection manager on its own: the back-off of the reconnect loop against a server that
// refuses, a loss reported while a connect is under way, and an account signed out elsewhere,
// which nothing but the user's own choice brings back.
#include "core/log/diagnostic_log.h"
#include "core/net/network_watch.h"
#include "data/services/imap_service.h"
#include "data/services/smtp_service.h"
#include "installation_fixture.h"
#include "presentation/providers/connection_notifier.h"
#include "scripted_server.h"
#include "test_support.h"

#include <QTcpServer>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// A port on which nothing listens: every connect is refused at once.
int refusingPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

QString logSince(qsizetype start)
{
    return DiagnosticLog::debugLog().mid(start);
}

} // namespace

class TestConnectionNotifier : public QObject {
    Q_OBJECT

    std::unique_ptr<InstallationFixture> _installation;
    std::unique_ptr<ImapService> _imap;
    std::unique_ptr<SmtpService> _smtp;
    NetworkWatch _network;
    std::unique_ptr<ConnectionNotifier> _notifier;
    QList<ConnectionStatus> _states;

    void start(int imapPort)
    {
        _installation = std::make_unique<InstallationFixture>(QStringLiteral("erin@x.test"), QStringLiteral("p"),
                                                              QStringLiteral("127.0.0.1"), imapPort);
        _imap = std::make_unique<ImapService>(InboxSelection(), ImapService::NewMessagesHandler(), [this] {
            if (_notifier)
                _notifier->handleConnectionLost();
        });
        _smtp = std::make_unique<SmtpService>();
        _notifier =
            std::make_unique<ConnectionNotifier>(_imap.get(), _smtp.get(), ConnectionNotifier::Repository{}, &_network);
        _states.clear();
        connect(_notifier.get(), &ConnectionNotifier::stateChanged, this,
                [this](ConnectionStatus state) { _states << state; });
    }

private Q_SLOTS:
    void cleanup()
    {
        // The notifier first: its pending steps find it gone and stop before the services go.
        _notifier.reset();
        _imap.reset();
        _smtp.reset();
    }

    void backOff_data()
    {
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("next");
        QTest::newRow("first doubling") << 2 << 4;
        QTest::newRow("last doubling") << 128 << 256;
        QTest::newRow("capped") << 256 << 300;
        QTest::newRow("stays at the cap") << 300 << 300;
    }
    void backOff()
    {
        QFETCH(int, delay);
        QFETCH(int, next);
        QCOMPARE(ConnectionNotifier::nextDelaySeconds(delay), next);
    }

    // Only "disconnected" is no network: a machine without a network manager reports "unknown"
    // for ever and must still reconnect when it changes.
    void reachabilityCountsAsNetwork_data()
    {
        QTest::addColumn<QNetworkInformation::Reachability>("reachability");
        QTest::addColumn<bool>("network");
        QTest::newRow("unknown") << QNetworkInformation::Reachability::Unknown << true;
        QTest::newRow("disconnected") << QNetworkInformation::Reachability::Disconnected << false;
        QTest::newRow("local") << QNetworkInformation::Reachability::Local << true;
        QTest::newRow("online") << QNetworkInformation::Reachability::Online << true;
    }
    void reachabilityCountsAsNetwork()
    {
        QFETCH(QNetworkInformation::Reachability, reachability);
        QFETCH(bool, network);
        QCOMPARE(NetworkWatch::hasNetwork(reachability), network);
    }

    // A network that comes back brings a connection that is down back at once, without waiting
    // for the back-off; one that goes away, or an account signed out elsewhere, starts nothing.
    void networkChangeReconnectsWhatIsDown_data()
    {
        QTest::addColumn<bool>("failFirst");
        QTest::addColumn<bool>("kickedOut");
        QTest::addColumn<bool>("hasNetwork");
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("reconnects");
        QTest::newRow("disconnected, network back")
            << false << false << true
            << "[Net] connectivity event: [wifi] hasNetwork=true state=ConnectionStatus.disconnected" << true;
        QTest::newRow("in error, network back")
            << true << false << true << "[Net] connectivity event: [wifi] hasNetwork=true state=ConnectionStatus.error"
            << true;
        QTest::newRow("network gone")
            << false << false << false
            << "[Net] connectivity event: [none] hasNetwork=false state=ConnectionStatus.disconnected" << false;
        QTest::newRow("signed out elsewhere")
            << false << true << true
            << "[Net] connectivity event: [wifi] hasNetwork=true state=ConnectionStatus.kickedOut" << false;
    }
    void networkChangeReconnectsWhatIsDown()
    {
        QFETCH(bool, failFirst);
        QFETCH(bool, kickedOut);
        QFETCH(bool, hasNetwork);
        QFETCH(QString, event);
        QFETCH(bool, reconnects);
        start(refusingPort());
        if (failFirst) {
            _notifier->connect();
            QTRY_COMPARE(_notifier->state(), ConnectionStatus::error);
        }
        if (kickedOut)
            runTask(_notifier->handleKickedOut());
        const qsizetype start = DiagnosticLog::debugLog().size();
        const qsizetype connectingBefore = _states.count(ConnectionStatus::connecting);
        _network.report(hasNetwork, hasNetwork ? QStringLiteral("wifi") : QStringLiteral("none"));
        QVERIFY2(logSince(start).contains(event + u'\n'), qPrintable(logSince(start)));
        QCOMPARE(logSince(start).contains(QStringLiteral("[App] network changed — reconnecting")), reconnects);
        QTest::qWait(200); // well before the first back-off step (2 s)
        QCOMPARE(_states.count(ConnectionStatus::connecting), connectingBefore + (reconnects ? 1 : 0));
    }

    // Refused: error, then attempts 2 and 4 seconds apart; going to the background ends the loop.
    void refusedConnectionBacksOffUntilTheBackground()
    {
        start(refusingPort());
        const qsizetype start = DiagnosticLog::debugLog().size();
        _notifier->connect();
        QTRY_VERIFY_WITH_TIMEOUT(logSince(start).contains(QStringLiteral("[App] reconnecting in 4s (attempt 2)...")),
                                 10000);
        const QString log = logSince(start);
        QVERIFY(log.contains(QStringLiteral("[App] ERROR: ")));
        QVERIFY(log.indexOf(QStringLiteral("[App] reconnecting in 2s (attempt 1)...")) <
                log.indexOf(QStringLiteral("[App] reconnecting in 4s (attempt 2)...")));
        QCOMPARE(_states.first(), ConnectionStatus::connecting);
        QCOMPARE(_states.count(ConnectionStatus::connecting), 2);
        QVERIFY(!_states.contains(ConnectionStatus::connected));

        runTask(_notifier->suspendForBackground());
        QCOMPARE(_notifier->state(), ConnectionStatus::disconnected);
        const qsizetype suspended = DiagnosticLog::debugLog().size();
        QTest::qWait(5000);
        QVERIFY(!logSince(suspended).contains(QStringLiteral("reconnecting in")));
        QCOMPARE(_notifier->state(), ConnectionStatus::disconnected);
    }

    // A loss reported while connecting belongs to the attempt under way: no second loop starts.
    void lossWhileConnectingIsIgnored()
    {
        QTcpServer silent; // accepts, never greets
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        start(silent.serverPort());
        const qsizetype start = DiagnosticLog::debugLog().size();
        _notifier->connect();
        QTRY_COMPARE(_notifier->state(), ConnectionStatus::connecting);
        runTask(_notifier->handleConnectionLost());
        QCOMPARE(_notifier->state(), ConnectionStatus::connecting);
        QCOMPARE(_states, QList<ConnectionStatus>{ConnectionStatus::connecting});
        QVERIFY(!logSince(start).contains(QStringLiteral("reconnecting in")));
    }

    // A server that stops answering at some step of connecting: the step's time limit gives the
    // connection up and the manager tries again. It says "connected" only once the session was
    // ready (the mail that waited is taken in after).
    void silentServerIsLeftAndTriedAgain_data()
    {
        QTest::addColumn<QList<ScriptStep>>("script");
        QTest::addColumn<bool>("sessionReady");
        const ScriptStep greeting{.replies = {"* OK [CAPABILITY IMAP4rev1 IDLE MOVE UIDPLUS] ready\r\n"}};
        const ScriptStep login{.expect = "LOGIN",
                               .replies = {"$TAG OK [CAPABILITY IMAP4rev1 IDLE MOVE UIDPLUS] Logged in\r\n"}};
        QTest::newRow("silent after login") << QList<ScriptStep>{greeting, login} << false;
        QTest::newRow("silent from SELECT on")
            << QList<ScriptStep>{greeting,
                                 login,
                                 {.expect = "LIST", .replies = {"* LIST () \"/\" INBOX\r\n$TAG OK\r\n"}},
                                 {.expect = "CREATE", .replies = {"$TAG NO [ALREADYEXISTS] exists\r\n"}}}
            << true;
    }
    void silentServerIsLeftAndTriedAgain()
    {
        QFETCH(QList<ScriptStep>, script);
        QFETCH(bool, sessionReady);
        qputenv("BRIVOLAN_EXTRA_CA_FILE", ScriptedServer::certificateFile().toUtf8());
        ScriptedServer server(true, script);
        start(server.serverPort());
        const qsizetype start = DiagnosticLog::debugLog().size();
        _notifier->connect();
        QTRY_VERIFY_WITH_TIMEOUT(logSince(start).contains(QStringLiteral("[App] reconnecting in 2s (attempt 1)...")),
                                 30000);
        QCOMPARE(_states.contains(ConnectionStatus::connected), sessionReady);
        QCOMPARE(_states.last(), ConnectionStatus::error);
        QVERIFY(!logSince(start).contains(QStringLiteral("IDLE started")));
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    }

    // A server (or a mail it serves) that ends every session soon after it was made: each loss
    // waits longer, as failed connects do, instead of starting again at 2 s.
    void sessionsEndingSoonAfterConnectingBackOff()
    {
        qputenv("BRIVOLAN_EXTRA_CA_FILE", ScriptedServer::certificateFile().toUtf8());
        const QList<ScriptStep> shortSession{
            {.replies = {"* OK [CAPABILITY IMAP4rev1 IDLE MOVE UIDPLUS] ready\r\n"}},
            {.expect = "LOGIN", .replies = {"$TAG OK [CAPABILITY IMAP4rev1 IDLE MOVE UIDPLUS] Logged in\r\n"}},
            {.expect = "LIST", .replies = {"* LIST () \"/\" INBOX\r\n$TAG OK\r\n"}},
            {.expect = "CREATE", .replies = {"$TAG NO [ALREADYEXISTS] exists\r\n"}, .close = true}};
        ScriptedServer server(true, shortSession + shortSession);
        start(server.serverPort());
        const qsizetype start = DiagnosticLog::debugLog().size();
        _notifier->connect();
        QTRY_VERIFY_WITH_TIMEOUT(logSince(start).contains(QStringLiteral("[App] reconnecting in 4s (attempt 1)...")),
                                 20000);
        const QString log = logSince(start);
        QVERIFY(log.indexOf(QStringLiteral("[App] reconnecting in 2s (attempt 1)...")) <
                log.indexOf(QStringLiteral("[App] reconnecting in 4s (attempt 1)...")));
        QCOMPARE(_states.count(ConnectionStatus::connected), 2);
        runTask(_notifier->suspendForBackground());
    }

    // Signed out by another device: connect, foreground and losses leave it out; only
    // reconnectAfterKick tries again.
    void kickedOutStaysOut()
    {
        start(refusingPort());
        runTask(_notifier->handleKickedOut());
        QCOMPARE(_notifier->state(), ConnectionStatus::kickedOut);
        const qsizetype start = DiagnosticLog::debugLog().size();
        runTask(_notifier->connect());
        runTask(_notifier->resumeFromBackground());
        runTask(_notifier->handleConnectionLost());
        QCOMPARE(_notifier->state(), ConnectionStatus::kickedOut);
        QCOMPARE(_states, QList<ConnectionStatus>{ConnectionStatus::kickedOut});
        QVERIFY(!logSince(start).contains(QStringLiteral("Connecting...")));

        runTask(_notifier->reconnectAfterKick(), 30s);
        QCOMPARE(_states.mid(0, 4),
                 (QList<ConnectionStatus>{ConnectionStatus::kickedOut, ConnectionStatus::disconnected,
                                          ConnectionStatus::connecting, ConnectionStatus::error}));
    }
};

QTEST_GUILESS_MAIN(TestConnectionNotifier)
#include "test_connection_notifier.moc"
