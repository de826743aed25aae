// ImapService and SmtpService against scripted servers: exact commands, refusals and silence.
#include "core/app_error.h"
#include "data/services/imap_service.h"
#include "data/services/smtp_service.h"
#include "scripted_server.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

ScriptStep reply(QByteArray expect, QList<QByteArray> replies)
{
    return {.expect = std::move(expect), .replies = std::move(replies)};
}

const ScriptStep greeting = reply({}, {"* OK [CAPABILITY IMAP4rev1 IDLE MOVE UIDPLUS] ready\r\n"});
const ScriptStep login = reply("LOGIN", {"$TAG OK [CAPABILITY IMAP4rev1 IDLE MOVE UIDPLUS] Logged in\r\n"});
const ScriptStep listSlash = reply("LIST \"INBOX\" \"%\"", {"* LIST (\\HasChildren) \"/\" INBOX/Chats\r\n$TAG OK\r\n"});
const ScriptStep chatsExist = reply("CREATE \"INBOX/Chats\"", {"$TAG NO [ALREADYEXISTS] Mailbox already exists\r\n"});
const ScriptStep listChats = reply("LIST \"\" \"INBOX/Chats\"", {"$TAG OK\r\n"});

QString lastLogLine()
{
    const QStringList lines = DiagnosticLog::debugLog().split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last().mid(9);
}

// An SMTP service signing in as u@x.test to the scripted server on `port`.
void configureFor(SmtpService& smtp, quint16 port, bool implicitTls)
{
    smtp.configure(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"), port, implicitTls);
}

// A text from u@x.test to b@y.test; gives its Message-ID.
QCoro::Task<QString> sendText(SmtpService& smtp)
{
    const auto sent = co_await smtp.sendMessage({.text = QStringLiteral("hi"),
                                                 .senderAddress = QStringLiteral("u@x.test"),
                                                 .senderName = QStringLiteral("U"),
                                                 .kind = QStringLiteral("text"),
                                                 .subject = QStringLiteral("Brivolan [b@y.test:u@x.test]"),
                                                 .recipient = QStringLiteral("b@y.test")});
    co_return sent.first;
}

} // namespace

class TestTransportTranscripts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qputenv("BRIVOLAN_EXTRA_CA_FILE", ScriptedServer::certificateFile().toUtf8()); }

    void scanReadsTheNewestFifty_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("range");
        QTest::newRow("10 mails") << 10 << QByteArray("FETCH 1:10 (UID FLAGS BODY.PEEK[HEADER])");
        QTest::newRow("120 mails") << 120 << QByteArray("FETCH 71:120 (UID FLAGS BODY.PEEK[HEADER])");
        QTest::newRow("50 mails") << 50 << QByteArray("FETCH 1:50 (UID FLAGS BODY.PEEK[HEADER])");
    }
    void scanReadsTheNewestFifty()
    {
        QFETCH(int, count);
        QFETCH(QByteArray, range);
        ScriptedServer server(true,
                              {greeting, login, listSlash, chatsExist,
                               reply("SELECT \"INBOX\"", {"* " + QByteArray::number(count) + " EXISTS\r\n$TAG OK\r\n"}),
                               reply(range, {"$TAG OK\r\n"})});
        ImapService service;
        runTask(service.connect(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"),
                                server.serverPort()));
        QCOMPARE(service.chatFolder(), QStringLiteral("INBOX/Chats"));
        QVERIFY(DiagnosticLog::debugLog().contains(QStringLiteral("[IMAP] chatFolder exists: INBOX/Chats")));
        QVERIFY(runTask(service._fetchLastInboxMessages()).isEmpty());
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QVERIFY(server.scriptDone());
        QCOMPARE(lastLogLine(), QStringLiteral("[IMAP] IDLE scan: last 50 msgs, 0 unread messenger"));
    }

    // After the scan before IDLE, INBOX is still open: IDLE follows at once. Selecting it again would
    // report a mail that came in between only as a count, and it would wait for the next scan.
    void idleFollowsTheScanWithoutSelectingAgain()
    {
        ScriptedServer server(true, {greeting, login, listSlash, chatsExist,
                                     reply("SELECT \"INBOX\"", {"* 2 EXISTS\r\n$TAG OK\r\n"}),
                                     reply("FETCH 1:2 (UID FLAGS BODY.PEEK[HEADER])", {"$TAG OK\r\n"}),
                                     reply("IDLE", {"+ idling\r\n"})});
        ImapService service;
        runTask(service.connect(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"),
                                server.serverPort()));
        runTask(service._restartIdle());
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QVERIFY(server.scriptDone());
        QCOMPARE(service.idleState(), ImapService::IdleState::idling);
        service.immediateDisconnect();
    }

    void chatsFolderFallsBackToTopLevel()
    {
        ScriptedServer server(true, {greeting, login, listSlash,
                                     reply("CREATE \"INBOX/Chats\"", {"$TAG NO [NOPERM] Not below INBOX\r\n"}),
                                     reply("CREATE \"Chats\"", {"$TAG OK created\r\n"}),
                                     reply("LIST \"\" \"Chats\"", {"$TAG OK\r\n"})});
        ImapService service;
        runTask(service.connect(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"),
                                server.serverPort()));
        QCOMPARE(service.chatFolder(), QStringLiteral("Chats"));
        QCOMPARE(lastLogLine(), QStringLiteral("[IMAP] chatFolder=Chats"));
    }

    void unknownSeparator()
    {
        ScriptedServer server(true, {greeting, login, reply("LIST \"INBOX\" \"%\"", {"$TAG OK\r\n"}),
                                     reply("LIST \"\" \"\"", {"* LIST (\\Noselect) NIL \"\"\r\n$TAG OK\r\n"}),
                                     reply("LIST \"INBOX\" \"%\"", {"$TAG OK\r\n"}),
                                     reply("CREATE \"INBOX/Chats\"", {"$TAG OK\r\n"}), listChats});
        ImapService service;
        runTask(service.connect(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"),
                                server.serverPort()));
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QCOMPARE(service.chatFolder(), QStringLiteral("INBOX/Chats"));
        QCOMPARE(service.pathSeparator(), QStringLiteral("."));
        QVERIFY(DiagnosticLog::debugLog().contains(QStringLiteral("initPathSeparator done. sep=null")));
    }

    void folderNames()
    {
        QCOMPARE(ImapService::emailToFolderName(QStringLiteral("Anna.Maria@Mail.Example.ORG")),
                 QStringLiteral("anna_maria@mail_example_org"));
    }

    // Two deletions of the same announcement while the first still runs: one is sent.
    void overlappingDeletionsSendOne()
    {
        ScriptedServer server(true, {greeting, login, listSlash, chatsExist,
                                     reply("SELECT \"INBOX\"", {"* 3 EXISTS\r\n$TAG OK\r\n"}),
                                     reply("UID STORE 42 +FLAGS (\\Deleted)", {"$TAG OK\r\n"}),
                                     reply("UID EXPUNGE 42", {"$TAG OK\r\n"})});
        ImapService service;
        runTask(service.connect(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"),
                                server.serverPort()));
        auto both = [&]() -> QCoro::Task<> {
            auto first = service.deleteFromInboxSafe(42);
            auto second = service.deleteFromInboxSafe(42);
            co_await std::move(first);
            co_await std::move(second);
        };
        runTask(both());
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QVERIFY(server.scriptDone());
        QCOMPARE(lastLogLine(), QStringLiteral("[IMAP] deleted session ping uid=42"));
    }

    // A server that accepts and never speaks: the step it hangs in fails within its limit.
    void silentImapServer()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        ImapService service;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(errorOf(service.connect(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"),
                                         silent.serverPort(), false)),
                 QStringLiteral("connectToServer timeout"));
        QVERIFY(clock.elapsed() >= 19000 && clock.elapsed() < 25000);
        QVERIFY(!service.isConnected());
    }

    void loginThatNeverAnswers()
    {
        ScriptedServer server(true, {greeting});
        ImapService service;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(errorOf(service.connect(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"),
                                         server.serverPort())),
                 QStringLiteral("login timeout"));
        QVERIFY(clock.elapsed() >= 14000 && clock.elapsed() < 20000);
    }

    void silentSmtpServer()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        SmtpService smtp;
        QCOMPARE(errorOf(smtp.connect(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"),
                                      silent.serverPort(), false)),
                 QStringLiteral("SMTP connect timeout"));
    }

    void sendBeforeConfigureFails()
    {
        SmtpService smtp;
        QCOMPARE(errorOf([&]() -> QCoro::Task<> { co_await smtp.sendMessage({}); }()),
                 QStringLiteral("SMTP not configured"));
    }

    void smtpExchanges_data()
    {
        QTest::addColumn<QByteArray>("loginAnswer");
        QTest::addColumn<QByteArray>("dataAnswer");
        QTest::addColumn<QString>("error");
        QTest::newRow("LOGIN refused, PLAIN accepted")
            << QByteArray("535 5.7.8 no LOGIN here\r\n") << QByteArray("250 2.0.0 queued\r\n") << "";
        QTest::newRow("mail rejected") << QByteArray("235 2.7.0 OK\r\n") << QByteArray("554 5.7.1 rejected\r\n")
                                       << "SMTP send failed: 554 5.7.1 rejected";
    }
    void smtpExchanges()
    {
        QFETCH(QByteArray, loginAnswer);
        QFETCH(QByteArray, dataAnswer);
        QFETCH(QString, error);
        QList<ScriptStep> script{reply({}, {"220 test ESMTP\r\n"}),
                                 reply("EHLO x.test", {"250-test\r\n250 AUTH PLAIN LOGIN\r\n"}),
                                 reply("AUTH LOGIN", {loginAnswer})};
        if (!loginAnswer.startsWith("235"))
            script.append(reply("AUTH PLAIN", {"235 2.7.0 OK\r\n"}));
        script += {reply("MAIL FROM:<u@x.test>", {"250 OK\r\n"}),
                   reply("RCPT TO:<b@y.test>", {"250 OK\r\n"}),
                   reply("DATA", {"354 go\r\n"}),
                   {.expect = ".\r\n", .replies = {dataAnswer}, .skipOthers = true}};
        ScriptedServer server(true, script);
        SmtpService smtp;
        configureFor(smtp, server.serverPort(), true);
        QString id;
        auto send = [&]() -> QCoro::Task<> { id = co_await sendText(smtp); };
        QCOMPARE(errorOf(send()), error);
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QCOMPARE(DiagnosticLog::debugLog().contains(QStringLiteral("[SMTP] response: ") +
                                                    QString::fromLatin1(dataAnswer.trimmed())),
                 true);
        QCOMPARE(id.isEmpty(), !error.isEmpty());
    }

    // Sends that follow each other share one signed-in session; when the server closes it (421),
    // the send goes out at once on a new one.
    void keptSessionServesTheNextSend()
    {
        const QList<ScriptStep> signIn{reply({}, {"220 test ESMTP\r\n"}),
                                       reply("EHLO x.test", {"250-test\r\n250 AUTH PLAIN LOGIN\r\n"}),
                                       reply("AUTH LOGIN", {"235 2.7.0 OK\r\n"})};
        const QList<ScriptStep> transaction{
            reply("MAIL FROM:<u@x.test>", {"250 OK\r\n"}),
            reply("RCPT TO:<b@y.test>", {"250 OK\r\n"}),
            reply("DATA", {"354 go\r\n"}),
            {.expect = ".\r\n", .replies = {"250 2.0.0 queued\r\n"}, .skipOthers = true}};
        const ScriptStep closing{
            .expect = "MAIL FROM:<u@x.test>", .replies = {"421 4.4.2 idle too long, closing\r\n"}, .close = true};
        ScriptedServer server(true,
                              signIn + transaction + transaction + QList<ScriptStep>{closing} + signIn + transaction);
        SmtpService smtp;
        configureFor(smtp, server.serverPort(), true);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(errorOf(sendText(smtp)), QString());
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QVERIFY(server.scriptDone());
        QCOMPARE(server.received().count("EHLO x.test\r\n"), 2);
    }

    void refusedStartTlsMeansNoAuthentication()
    {
        ScriptedServer server(false,
                              {reply({}, {"220 test ESMTP\r\n"}), reply("EHLO", {"250-test\r\n250 STARTTLS\r\n"}),
                               reply("STARTTLS", {"454 4.7.0 TLS not available\r\n"})});
        SmtpService smtp;
        configureFor(smtp, server.serverPort(), false);
        QVERIFY(errorOf(sendText(smtp)).contains(u"STARTTLS"));
        QTest::qWait(100);
        QCOMPARE(server.received().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestTransportTranscripts)
#include "test_transport_transcripts.moc"
