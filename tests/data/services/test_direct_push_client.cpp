// The push client against the relay program over TLS on loopback: the own token, registration
// with the token's secret, which keeps the token from anyone else who knows it, two installations
// waking each other, notify failures that stay in the log, frames that are dropped, and the
// reconnect after the relay goes away.
#include "core/config/app_config.h"
#include "core/config/memory_credential_store.h"
#include "core/log/diagnostic_log.h"
#include "data/services/push/direct_push_client.h"
#include "relay_process.h"
#include "scripted_server.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QWebSocket>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

qsizetype logCount(const QString& text)
{
    return DiagnosticLog::debugLog().count(text);
}

} // namespace

class TestDirectPushClient : public QObject {
    Q_OBJECT

    RelayProcess _relay;
    std::shared_ptr<MemoryCredentialStore> _store = std::make_shared<MemoryCredentialStore>();
    int _wakeUps = 0;
    DirectPushClient _client;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_relay.start(), qPrintable(_relay.failure()));
        qputenv("BRIVOLAN_EXTRA_CA_FILE", ScriptedServer::certificateFile().toUtf8());
        qputenv("BRIVOLAN_PUSH_HOST", _relay.hostAndPort().toUtf8());
        qputenv("BRIVOLAN_PUSH_SECRET", RelayProcess::secret);
        AppConfig::setStore(_store);
        connect(&_client, &DirectPushClient::newMessage, this, [this] { ++_wakeUps; });
        runTask(_client.initialize());
        QTRY_COMPARE(logCount(QStringLiteral("[Push] WS registered ✓")), 1);
    }

    // The token is made once, kept in the secure store and reused on every start.
    void ownTokenIsKept()
    {
        const QString token = _client.ownToken().value_or(QString());
        QCOMPARE(token.size(), 36);
        QCOMPARE(_store->values().value(QStringLiteral("direct_push_own_token")), token);
        QVERIFY(DiagnosticLog::debugLog().contains(QStringLiteral("[Push] own token=") + token.left(8) +
                                                   QStringLiteral("…\n")));
        QVERIFY(!DiagnosticLog::debugLog().contains(token)); // never in full
        QCOMPARE(runTask(DirectPushClient::_getOrCreateToken()), token);
    }

    // The secret is made once and kept beside the token, and never logged. An installation that
    // holds the same token with another secret is refused by the relay, and this one keeps its
    // wake-ups: the register message carries the secret.
    void ownTokenIsBound()
    {
        const QString tokenSecret = _store->values().value(QStringLiteral("direct_push_token_secret"));
        QCOMPARE(tokenSecret.size(), 36);
        const auto copied = std::make_shared<MemoryCredentialStore>();
        runTask(copied->write(QStringLiteral("direct_push_own_token"), *_client.ownToken()));
        AppConfig::setStore(copied);
        {
            DirectPushClient impostor;
            runTask(impostor.initialize());
            QTRY_COMPARE(logCount(QStringLiteral("[Push] WS refused: token is bound to another installation")), 1);
        }
        AppConfig::setStore(_store);
        QVERIFY(!DiagnosticLog::debugLog().contains(tokenSecret));
        const int before = _wakeUps;
        runTask(_client.notifyRecipient(QStringLiteral("bob@y.test"), *_client.ownToken()));
        QTRY_COMPARE(_wakeUps, before + 1);
    }

    // Two installations wake each other: this one and a second relay client with its own token.
    void twoClientsWakeEachOther()
    {
        const QString otherToken = QStringLiteral("9f1e2d3c-aaaa-4bbb-8ccc-dddddddddddd");
        QWebSocket other;
        other.setSslConfiguration([] {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.addCaCertificates(ScriptedServer::certificateFile());
            return tls;
        }());
        QStringList heard;
        connect(&other, &QWebSocket::textMessageReceived, &other, [&heard](const QString& text) { heard << text; });
        other.open(QUrl(QStringLiteral("wss://") + _relay.hostAndPort() + QStringLiteral("/ws")));
        QTRY_COMPARE(other.state(), QAbstractSocket::ConnectedState);
        other.sendTextMessage(QStringLiteral(R"({"type":"register","token":"%1"})").arg(otherToken));
        QTRY_COMPARE(heard.size(), 1);

        runTask(_client.notifyRecipient(QStringLiteral("anna@x.test"), otherToken));
        QVERIFY(DiagnosticLog::debugLog().endsWith(QStringLiteral("[Push] notify → 200\n")));
        QTRY_COMPARE(heard.value(1), QStringLiteral(R"({"from":"anna@x.test","type":"new_message"})"));

        // The other way: the second client's sender notifies this installation's token.
        const int before = _wakeUps;
        runTask(_client.notifyRecipient(QStringLiteral("bob@y.test"), *_client.ownToken()));
        QTRY_COMPARE(_wakeUps, before + 1);
        QVERIFY(DiagnosticLog::debugLog().contains(QStringLiteral("[Push] WS new_message from=") +
                                                   DiagnosticLog::addressTag(QStringLiteral("bob@y.test")) + u'\n'));
    }

    // A refused notify only shows as its status in the log; no failure reaches the caller.
    void refusedNotifyIsLogged_data()
    {
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("line");
        QTest::newRow("wrong secret") << QByteArray("guess") << QStringLiteral("9f1e2d3c-aaaa-4bbb-8ccc-dddddddddddd")
                                      << "[Push] notify → 401";
        QTest::newRow("nobody registered")
            << QByteArray(RelayProcess::secret) << QStringLiteral("11111111-2222-4333-8444-555555555555")
            << "[Push] notify → 404";
        QTest::newRow("token not a UUID")
            << QByteArray(RelayProcess::secret) << QStringLiteral("x") << "[Push] notify → 400";
    }
    void refusedNotifyIsLogged()
    {
        QFETCH(QByteArray, secret);
        QFETCH(QString, token);
        QFETCH(QString, line);
        qputenv("BRIVOLAN_PUSH_SECRET", secret);
        runTask(_client.notifyRecipient(QStringLiteral("anna@x.test"), token));
        qputenv("BRIVOLAN_PUSH_SECRET", RelayProcess::secret);
        QVERIFY2(DiagnosticLog::debugLog().endsWith(line + u'\n'), qPrintable(DiagnosticLog::debugLog().right(200)));
    }

    void unreachableOrSilentRelay_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing listens") << false << "[Push] notify error: Connection refused";
        QTest::newRow("never answers") << true << "[Push] notify error: notify timed out after 5 s";
    }
    void unreachableOrSilentRelay()
    {
        QFETCH(bool, silent);
        QFETCH(QString, error);
        QTcpServer mute; // accepts and never speaks
        QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
        const quint16 port = silent ? mute.serverPort() : 1;
        const QByteArray host = QByteArrayLiteral("127.0.0.1:") + QByteArray::number(port);
        qputenv("BRIVOLAN_PUSH_HOST", host);
        QElapsedTimer clock;
        clock.start();
        runTask(_client.notifyRecipient(QStringLiteral("anna@x.test"), *_client.ownToken()), 20s);
        qputenv("BRIVOLAN_PUSH_HOST", _relay.hostAndPort().toUtf8());
        QVERIFY2(DiagnosticLog::debugLog().endsWith(error + u'\n'), qPrintable(DiagnosticLog::debugLog().right(200)));
        QVERIFY(clock.elapsed() < 6000);
    }

    void malformedFramesAreDropped_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::newRow("not JSON") << "hello";
        QTest::newRow("array") << "[\"new_message\"]";
        QTest::newRow("type not text") << R"({"type":1})";
        QTest::newRow("no type") << R"({"from":"x"})";
        QTest::newRow("pong") << R"({"type":"pong"})";
        QTest::newRow("unknown type") << R"({"type":"other"})";
    }
    void malformedFramesAreDropped()
    {
        QFETCH(QString, frame);
        const QString before = DiagnosticLog::debugLog();
        const int wakeUps = _wakeUps;
        _client.onMessage(frame);
        QCOMPARE(DiagnosticLog::debugLog(), before);
        QCOMPARE(_wakeUps, wakeUps);
    }

    // The relay going away (an error and the end of the socket, each scheduling) leads to one
    // reconnect 15 s later, which registers the same token once.
    void reconnectsAfterTheRelayStops()
    {
        const qsizetype reconnects = logCount(QStringLiteral("[Push] WS reconnecting in 15s…"));
        const qsizetype registrations = logCount(QStringLiteral("[Push] WS registered ✓"));
        _relay.stop();
        QTRY_VERIFY(logCount(QStringLiteral("[Push] WS reconnecting in 15s…")) > reconnects);
        QVERIFY2(_relay.start(), qPrintable(_relay.failure()));
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("[Push] WS registered ✓")), registrations + 1, 20000);
        QVERIFY(clock.elapsed() > 10000);
        QTest::qWait(500);
        QCOMPARE(logCount(QStringLiteral("[Push] WS registered ✓")), registrations + 1);
        const int before = _wakeUps;
        runTask(_client.notifyRecipient(QStringLiteral("bob@y.test"), *_client.ownToken()));
        QTRY_COMPARE(_wakeUps, before + 1);
    }
};

QTEST_GUILESS_MAIN(TestDirectPushClient)
#include "test_direct_push_client.moc"
