// The push relay wakes an installation that IDLE cannot: B's IMAP runs through a proxy that hides
// every new-mail notice given during IDLE, so a text from A reaches B only through the relay's
// "new_message".
#include "core/log/diagnostic_log.h"
#include "data/models/enums.h"
#include "headless_process.h"
#include "imap_proxy_process.h"
#include "relay_process.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

class TestRelayWake : public QObject {
    Q_OBJECT

    QTemporaryDir _homes;
    RelayProcess _relay;
    ImapProxyProcess _filter;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_relay.start(), qPrintable(_relay.failure()));
        qputenv("BRIVOLAN_EXTRA_CA_FILE", trustMailServerAndRelay(_homes.path()).toUtf8());
        qputenv("BRIVOLAN_PUSH_HOST", _relay.hostAndPort().toUtf8());
        qputenv("BRIVOLAN_PUSH_SECRET", RelayProcess::secret);
        qputenv("LANG", "en_US.UTF-8");

        QVERIFY2(_filter.start(), qPrintable(_filter.failure()));
    }

    void cleanup() { keepHomesIfFailed(_homes); }

    void textArrivesThroughTheRelay()
    {
        HeadlessProcess a(_homes.filePath(QStringLiteral("a")));
        std::optional<HeadlessProcess> b(std::in_place, _homes.filePath(QStringLiteral("b")));
        const QString emailA = a.setup(5).value(QStringLiteral("email")).toString();
        const QString emailB =
            b->setup(6, QStringLiteral("127.0.0.1"), _filter.port()).value(QStringLiteral("email")).toString();
        a.must(command("connect"));
        QCOMPARE(b->must(command("connect")).value(QStringLiteral("state")).toString(), QStringLiteral("connected"));
        // Once B's own start-up work (session announcement, clean-up, each with a scan) is over:
        b->send(command("wait", {{QStringLiteral("ms"), 2000}}));

        // A does not know B's token yet, so nothing wakes B: IDLE's notice is hidden and the
        // request waits in B's INBOX.
        const QString chatId =
            a.must(command("new-chat", {{QStringLiteral("peer"), emailB}})).value(QStringLiteral("chatId")).toString();
        QTRY_VERIFY_WITH_TIMEOUT(_filter.output().contains("hidden "), 5000);
        QVERIFY(!b->waitForMessages(chatId, has(QStringLiteral("keyExchangeRequest")), 3000));
        // The window offers no input before the partner's key is known, and neither does this.
        const QJsonObject early = a.send(
            command("send", {{QStringLiteral("peer"), emailB}, {QStringLiteral("text"), QStringLiteral("early")}}));
        QVERIFY(!early.value(QStringLiteral("ok")).toBool());
        QVERIFY2(early.value(QStringLiteral("error")).toString().contains(u"takes no texts"),
                 qPrintable(early.value(QStringLiteral("error")).toString()));

        // B starts again: the connect's own pass over the INBOX finds the request.
        b.reset();
        b.emplace(_homes.filePath(QStringLiteral("b")));
        QCOMPARE(b->must(command("connect")).value(QStringLiteral("state")).toString(), QStringLiteral("connected"));
        QVERIFY2(b->waitForMessages(chatId, has(QStringLiteral("keyExchangeRequest")), 10000), "B saw no request");

        // B's acceptance carries its token to A.
        b->must(command("accept", {{QStringLiteral("chatId"), chatId}}));
        QVERIFY2(a.waitForMessages(chatId, has(QStringLiteral("system"), enumName(SystemNotice::keyExchangeCompleted))),
                 "A saw no acceptance");
        const QString text = QStringLiteral("wake up ") + QString::number(QDateTime::currentMSecsSinceEpoch());
        a.must(command("send", {{QStringLiteral("peer"), emailB}, {QStringLiteral("text"), text}}));
        QElapsedTimer sent;
        sent.start();
        // Well before B's next scan of its own (30 s after connecting): only the relay can bring it.
        QVERIFY2(b->waitForMessages(chatId, has(QStringLiteral("text"), text), 10000), "B never got the text");
        qInfo("arrived %lld ms after the send returned", sent.elapsed());
        const QString logB = b->log();
        QVERIFY(logB.contains(QStringLiteral("[Push] WS new_message from=") + DiagnosticLog::addressTag(emailA)));
        QVERIFY(!logB.contains(emailA, Qt::CaseInsensitive)); // the peer is named by its tag only
    }
};

QTEST_GUILESS_MAIN(TestRelayWake)
#include "test_relay_wake.moc"
