// ImapService and SmtpService against scripted servers: exact commands, refusals and silence.
#include "core/app_error.h"
#include "data/services/imap_service.h"
#include "data/services/smtp_service.h"
#include "mail/mime/mime_message.h"
#include "scripted_server.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Fields other than expect and replies keep their defaults, so a step that needs pauseMs,
// skipOthers or close is written out in full instead. The expected text is part of a command,
// since the client puts its tag before LOGIN. An empty one belongs to the greeting, which a server
// sends before it has been asked anything.
ScriptStep reply(QByteArray expect, QList<QByteArray> replies)
{
    return {.expect = std::move(expect), .replies = std::move(replies)};
}

// The scripts are ordered, and greeting, login, listSlash and chatsExist are the opening that
// connect() plays in most tests. A change to the commands of connect() has to be made here as
// well, or those tests fail before they reach their own subject.
const ScriptStep greeting = reply({}, {"* OK [CAPABILITY IMAP4rev1 IDLE MOVE UIDPLUS] ready\r\n"});
const ScriptStep login = reply("LOGIN", {"$TAG OK [CAPABILITY IMAP4rev1 IDLE MOVE UIDPLUS] Logged in\r\n"});
const ScriptStep listSlash = reply("LIST \"INBOX\" \"%\"", {"* LIST (\\HasChildren) \"/\" INBOX/Chats\r\n$TAG OK\r\n"});
// The refusal names ALREADYEXISTS, which connect() takes as success: the folder is there, and no
// further command about it follows.
const ScriptStep chatsExist = reply("CREATE \"INBOX/Chats\"", {"$TAG NO [ALREADYEXISTS] Mailbox already exists\r\n"});
// This step belongs after a CREATE that was answered with OK. After ALREADYEXISTS the scripts go
// on without it.
const ScriptStep listChats = reply("LIST \"\" \"INBOX/Chats\"", {"$TAG OK\r\n"});

// A header answer of the scan: the mail of `uid` at `sequence`, with `flags`, `size` and `subject`.
QByteArray headerAnswer(int sequence, int uid, QByteArray flags, qint64 size, QByteArray subject)
{
    const QByteArray header = "Subject: " + subject + "\r\n\r\n";
    // The number in braces must be the exact byte count of the header, or the parser would cut the
    // answer in the wrong place. For the subject "Brivolan [a]" it is 9 + 12 + 4 = 25. The size is
    // independent of it, so a test can announce a huge mail without sending one.
    return "* " + QByteArray::number(sequence) + " FETCH (UID " + QByteArray::number(uid) + " FLAGS (" + flags +
           ") RFC822.SIZE " + QByteArray::number(size) + " BODY[HEADER] {" + QByteArray::number(header.size()) +
           "}\r\n" + header + ")\r\n";
}

// Takes mails whose subject begins "Brivolan [" and keeps what the scans hand over.
struct Taken {
    QList<InboxMail> mails;
    int losses = 0;

    // Both callbacks hold a pointer to this object, so it must outlive the service and must not
    // move. The tests declare the Taken first and the service after it, which destroys them in the
    // right order.
    std::unique_ptr<ImapService> service()
    {
        InboxSelection selection{.isOurs = [](const MimeMessage& headers) {
            return headers.subject().startsWith(QStringLiteral("Brivolan ["));
        }};
        auto handOver = [this](QList<InboxMail> handed) -> QCoro::Task<> {
            // The list comes by value and is stored before the task finishes. The co_return waits
            // for nothing but makes the lambda a coroutine, as its return type needs.
            mails += handed;
            co_return;
        };
        return std::make_unique<ImapService>(selection, handOver, [this] { ++losses; });
    }
};

// The log is shared by the tests of this program, so an exact count means something only as a
// difference from one taken earlier in the same test.
qsizetype logCount(const QString& text)
{
    return DiagnosticLog::debugLog().count(text);
}

QString lastLogLine()
{
    // Empty parts are skipped because a newline at the end of the log would otherwise make the
    // last line empty. The first nine characters of the line are cut off, so the tests compare
    // from "[IMAP]" onwards.
    const QStringList lines = DiagnosticLog::debugLog().split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last().mid(9);
}

// An SMTP service signing in as u@x.test to the scripted server on `port`.
void configureFor(SmtpService& smtp, quint16 port, bool implicitTls)
{
    // The tests go from here straight to sendText() without calling connect(), so the first send
    // has to play the scripted sign-in. The value of implicitTls must match the first argument of
    // the ScriptedServer.
    smtp.configure(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"), port, implicitTls);
}

// A small mail from u@x.test to b@y.test; gives its Message-ID.
QCoro::Task<QString> sendText(SmtpService& smtp)
{
    const QByteArray mail = "Message-ID: <t1@x.test>\r\nFrom: u@x.test\r\nTo: b@y.test\r\nSubject: hi\r\n\r\nhi\r\n";
    co_await smtp.sendMail(mail, QStringLiteral("u@x.test"), QStringLiteral("b@y.test"));
    co_return QStringLiteral("<t1@x.test>");
}

} // namespace

class TestTransportTranscripts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test, because the services must find the scripted server's
    // certificate before they open a TLS connection to it.
    void initTestCase() { qputenv("BRIVOLAN_EXTRA_CA_FILE", ScriptedServer::certificateFile().toUtf8()); }

    void scanReadsTheNewestFifty_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("range");
        QTest::newRow("10 mails") << 10 << QByteArray("FETCH 1:10 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER]<0.65536>)");
        QTest::newRow("120 mails") << 120 << QByteArray("FETCH 71:120 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER]<0.65536>)");
        QTest::newRow("50 mails") << 50 << QByteArray("FETCH 1:50 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER]<0.65536>)");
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
        QVERIFY(runTask(service.fetchLastInboxMessages()).isEmpty());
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
                                     reply("FETCH 1:2 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER]<0.65536>)", {"$TAG OK\r\n"}),
                                     reply("IDLE", {"+ idling\r\n"})});
        ImapService service;
        runTask(service.connect(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"),
                                server.serverPort()));
        runTask(service.restartIdle());
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QVERIFY(server.scriptDone());
        QCOMPARE(service.idleState(), ImapService::IdleState::idling);
        service.immediateDisconnect();
    }

    // A server that answers the fetch of one mail with another's UID cannot have that mail (read
    // in webmail, never stored here) filed as if it were stored: only answers to what was asked
    // are handed over.
    void answerUnderAnotherUidIsNotHandedOver()
    {
        const QByteArray mail = "Subject: Brivolan [a]\r\n\r\nhi\r\n";
        ScriptedServer server(
            true, {greeting, login, listSlash, chatsExist, reply("SELECT \"INBOX\"", {"* 2 EXISTS\r\n$TAG OK\r\n"}),
                   reply("FETCH 1:2", {headerAnswer(1, 5, "\\Seen", mail.size(), "Brivolan [a]") +
                                       headerAnswer(2, 6, "", mail.size(), "Brivolan [a]") + "$TAG OK\r\n"}),
                   reply("UID FETCH 6 (UID FLAGS BODY.PEEK[])",
                         {"* 1 FETCH (UID 5 FLAGS (\\Seen) BODY[] {" + QByteArray::number(mail.size()) + "}\r\n" + mail +
                          ")\r\n$TAG OK\r\n"})});
        Taken taken;
        const auto service = taken.service();
        runTask(service->connect(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"),
                                 server.serverPort()));
        QVERIFY(runTask(service->fetchLastInboxMessages()).isEmpty());
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QVERIFY(server.scriptDone());
        QVERIFY(DiagnosticLog::debugLog().contains(QStringLiteral("[IMAP] 1 of 1 mails asked for were not answered")));
        QVERIFY(service->isConnected());
    }

    // A mail larger than a response may be would end the connection at every scan: it is left in
    // INBOX, told once, and the scan goes on to the next mail.
    void mailTooLargeToTakeIsLeftInInbox()
    {
        const QByteArray small = "Subject: Brivolan [a]\r\n\r\nhi\r\n";
        const QByteArray headers = headerAnswer(1, 5, "", ImapParser::Limits{}.literal + 1, "Brivolan [a]") +
                                   headerAnswer(2, 6, "", small.size(), "Brivolan [a]") + "$TAG OK\r\n";
        ScriptedServer server(
            true, {greeting, login, listSlash, chatsExist, reply("SELECT \"INBOX\"", {"* 2 EXISTS\r\n$TAG OK\r\n"}),
                   reply("FETCH 1:2", {headers}),
                   reply("UID FETCH 6 (UID FLAGS BODY.PEEK[])",
                         {"* 2 FETCH (UID 6 FLAGS () BODY[] {" + QByteArray::number(small.size()) + "}\r\n" + small +
                          ")\r\n$TAG OK\r\n"}),
                   reply("UID STORE 6 +FLAGS (\\Seen)", {"$TAG OK\r\n"}),
                   reply("SELECT \"INBOX\"", {"* 2 EXISTS\r\n$TAG OK\r\n"}),
                   reply("FETCH 1:2", {headerAnswer(1, 5, "", ImapParser::Limits{}.literal + 1, "Brivolan [a]") +
                                       headerAnswer(2, 6, "\\Seen", small.size(), "Brivolan [a]") + "$TAG OK\r\n"})});
        Taken taken;
        const auto service = taken.service();
        runTask(service->connect(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"),
                                 server.serverPort()));
        const qsizetype toldBefore = logCount(QStringLiteral("[IMAP] msg uid=5 left in INBOX"));
        const QList<ImapFetch> first = runTask(service->fetchLastInboxMessages());
        QCOMPARE(first.size(), 1);
        QCOMPARE(first[0].uid, std::optional<qint64>(6));
        QVERIFY(runTask(service->fetchLastInboxMessages()).isEmpty());
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QVERIFY(server.scriptDone());
        QCOMPARE(logCount(QStringLiteral("[IMAP] msg uid=5 left in INBOX")), toldBefore + 1);
    }

    // An operation asked for while a scan is under way waits for the scan's commands: its SELECT
    // would otherwise come between them, and its flag land on a mail of the other mailbox.
    void anOperationWaitsForTheScanUnderWay()
    {
        ScriptedServer server(
            true, {greeting, login, listSlash, chatsExist, reply("SELECT \"INBOX\"", {"* 1 EXISTS\r\n$TAG OK\r\n"}),
                   reply("FETCH 1:1", {headerAnswer(1, 5, "", 100, "lunch?") + "$TAG OK\r\n"}),
                   reply("SELECT \"INBOX/Chats/anna\"", {"* 1 EXISTS\r\n$TAG OK\r\n"}),
                   reply("UID SEARCH HEADER", {"* SEARCH 7\r\n$TAG OK\r\n"}),
                   reply("UID STORE 7 +FLAGS (\\Deleted)", {"$TAG OK\r\n"}), reply("UID EXPUNGE 7", {"$TAG OK\r\n"})});
        Taken taken;
        const auto service = taken.service();
        runTask(service->connect(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"),
                                 server.serverPort()));
        QCoro::Task<QList<ImapFetch>> scan = service->fetchLastInboxMessages();
        QVERIFY(runTask(service->deleteMessageById(QStringLiteral("<m@x.test>"), QStringLiteral("INBOX/Chats/anna"))));
        QVERIFY(runTask(std::move(scan)).isEmpty());
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QVERIFY(server.scriptDone());
        service->immediateDisconnect();
    }

    // The pass at connect goes by UID from the search to the seen flag, reads only headers of
    // what is unread and fetches whole only the messenger's mails; the flag is set while they are
    // processed.
    void offlinePassTakesOnlyTheMessengersUnreadMails()
    {
        const QByteArray mail = "Subject: Brivolan [a]\r\n\r\nhi\r\n";
        ScriptedServer server(
            true, {greeting, login, listSlash, chatsExist, reply("SELECT \"INBOX\"", {"* 4 EXISTS\r\n$TAG OK\r\n"}),
                   reply("FETCH 4 (UID)", {"* 4 FETCH (UID 12)\r\n$TAG OK\r\n"}),
                   reply("UID SEARCH UNSEEN", {"* SEARCH 10 11\r\n$TAG OK\r\n"}),
                   reply("UID FETCH 10:11 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER]<0.65536>)",
                         {headerAnswer(2, 10, "", 5000, "your bank statement") +
                          headerAnswer(3, 11, "", mail.size(), "Brivolan [a]") + "$TAG OK\r\n"}),
                   reply("UID FETCH 11 (UID FLAGS BODY.PEEK[])",
                         {"* 3 FETCH (UID 11 FLAGS () BODY[] {" + QByteArray::number(mail.size()) + "}\r\n" + mail +
                          ")\r\n$TAG OK\r\n"}),
                   reply("UID STORE 11 +FLAGS (\\Seen)", {"$TAG OK\r\n"})});
        Taken taken;
        const auto service = taken.service();
        runTask(service->connect(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"),
                                 server.serverPort()));
        const QList<InboxMail> unread = runTask(service->fetchInboxUnread());
        // The seen flag is set while the mails are processed: asked for on the line at once.
        QTRY_VERIFY(server.scriptDone());
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QCOMPARE(unread.size(), 1);
        QCOMPARE(unread[0].uid, std::optional<qint64>(11));
        QCOMPARE(unread[0].content, mail);
        service->immediateDisconnect();
    }

    // A quiet server is asked to end the IDLE after the silence: one that answers goes on idling,
    // without a scan, and news it gives with its answer is taken as an event.
    void quietServerThatAnswersGoesOnIdling()
    {
        ScriptedServer server(true, {greeting, login, listSlash, chatsExist,
                                     reply("SELECT \"INBOX\"", {"* 0 EXISTS\r\n$TAG OK\r\n"}),
                                     reply("IDLE", {"+ idling\r\n"}),
                                     reply("DONE", {"* 1 EXISTS\r\n$TAG OK Idle completed\r\n"}),
                                     reply("IDLE", {"+ idling\r\n"}),
                                     // the news that came with the answer
                                     reply("DONE", {"$TAG OK Idle completed\r\n"}),
                                     reply("SELECT \"INBOX\"", {"* 1 EXISTS\r\n$TAG OK\r\n"}),
                                     reply("FETCH 1:1", {"$TAG OK\r\n"}),
                                     reply("SELECT \"INBOX\"", {"* 1 EXISTS\r\n$TAG OK\r\n"}),
                                     reply("FETCH 1:1", {"$TAG OK\r\n"}),
                                     reply("IDLE", {"+ idling\r\n"})});
        Taken taken;
        const auto service = taken.service();
        service->setIdleSilenceLimit(1s);
        runTask(service->connect(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"),
                                 server.serverPort()));
        runTask(service->restartIdle());
        QTRY_VERIFY_WITH_TIMEOUT(server.scriptDone(), 5000);
        QTRY_COMPARE(service->idleState(), ImapService::IdleState::idling);
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QCOMPARE(taken.losses, 0);
        QVERIFY(service->isConnected());
        service->immediateDisconnect();
    }

    // While idling, a server that keeps the connection but completes nothing (here it drips bytes
    // of a line that never ends) is asked to end the IDLE; one that does not answer is given up
    // and the loss reported, instead of leaving the installation deaf until the next restart.
    void silentServerWhileIdlingIsGivenUp()
    {
        ScriptedServer server(true, {greeting, login, listSlash, chatsExist,
                                     reply("SELECT \"INBOX\"", {"* 0 EXISTS\r\n$TAG OK\r\n"}),
                                     {.expect = "IDLE",
                                      .replies = QList<QByteArray>{"+ idling\r\n"} + QList<QByteArray>(30, "*"),
                                      .pauseMs = 300}});
        Taken taken;
        const auto service = taken.service();
        service->setIdleSilenceLimit(1s);
        runTask(service->connect(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"),
                                 server.serverPort()));
        runTask(service->restartIdle()); // the scan finds INBOX empty, then IDLE
        QCOMPARE(service->idleState(), ImapService::IdleState::idling);
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(taken.losses, 1, 15000);
        qInfo("given up %lld ms after IDLE began", clock.elapsed());
        QVERIFY(DiagnosticLog::debugLog().contains(QStringLiteral("while idling — asking it to answer")));
        QVERIFY(DiagnosticLog::debugLog().contains(QStringLiteral("[IMAP] DONE failed: DONE timeout")));
        QVERIFY(!service->isConnected());
    }

    void chatsFolderFallsBackToTopLevel()
    {
        // NOPERM is a real refusal, unlike ALREADYEXISTS, so the name below INBOX is given up and
        // a plain "Chats" is tried. That one is created, and the LIST that follows a successful
        // CREATE asks for the new name.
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
        // Neither question brings a separator: the first LIST has no entries, and the second
        // answers NIL. The service asks once more and then creates the folder with a slash,
        // although pathSeparator() gives a dot afterwards.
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
        // Letters become lower case and dots become underscores on both sides of the @, which
        // itself stays. A dot left in the name could be read as a level of folders on servers that
        // use it as separator.
        QCOMPARE(ImapService::emailToFolderName(QStringLiteral("Anna.Maria@Mail.Example.ORG")),
                 QStringLiteral("anna_maria@mail_example_org"));
    }

    // Two deletions of the same announcement while the first still runs: one is sent.
    void overlappingDeletionsSendOne()
    {
        // There is one STORE and one EXPUNGE, so a second deletion would find no step left. UID
        // EXPUNGE needs the UIDPLUS capability that the greeting offers, and removes 42 alone,
        // where a plain EXPUNGE would remove every mail marked as deleted.
        ScriptedServer server(true, {greeting, login, listSlash, chatsExist,
                                     reply("SELECT \"INBOX\"", {"* 3 EXISTS\r\n$TAG OK\r\n"}),
                                     reply("UID STORE 42 +FLAGS (\\Deleted)", {"$TAG OK\r\n"}),
                                     reply("UID EXPUNGE 42", {"$TAG OK\r\n"})});
        ImapService service;
        runTask(service.connect(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"),
                                server.serverPort()));
        auto both = [&]() -> QCoro::Task<> {
            // Both calls are made before either is awaited, because a QCoro task starts running
            // when it is called. Awaiting the first before making the second call would run them
            // one after the other, and nothing would overlap.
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
        // The system completes the TCP connection for a listening socket, so the client does get
        // through and then waits for a greeting that does not come. Port 0 lets the system choose
        // a free one.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        ImapService service;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(errorOf(service.connect(QStringLiteral("u@x.test"), QStringLiteral("127.0.0.1"), QStringLiteral("p"),
                                         silent.serverPort(), false)),
                 QStringLiteral("connectToServer timeout"));
        // The lower bound proves that the step really waited and did not fail early for another
        // reason. The upper one leaves some seconds for a slow machine.
        QVERIFY(clock.elapsed() >= 19000 && clock.elapsed() < 25000);
        QVERIFY(!service.isConnected());
    }

    void loginThatNeverAnswers()
    {
        // The script ends after the greeting, so LOGIN is sent and stays unanswered. The window
        // below is lower than that of the silent connection, which shows that the login has a
        // limit of its own.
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
        QCOMPARE(errorOf([&]() -> QCoro::Task<> { co_await smtp.sendMail({}, {}, {}); }()),
                 QStringLiteral("SMTP not configured"));
    }

    void smtpExchanges_data()
    {
        QTest::addColumn<QByteArray>("loginAnswer");
        QTest::addColumn<QByteArray>("dataAnswer");
        QTest::addColumn<QString>("error");
        // An empty error means that the send must succeed. In this row 535 refuses one method
        // only, and the service goes on to AUTH PLAIN on the same connection. In the other row the
        // server's own line is passed on behind "SMTP send failed: ".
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
        // The PLAIN step is added just for the row where LOGIN is refused. With a 235 the client
        // goes straight to MAIL FROM, which would then meet a step it does not match.
        if (!loginAnswer.startsWith("235"))
            script.append(reply("AUTH PLAIN", {"235 2.7.0 OK\r\n"}));
        // After DATA the client sends the lines of the mail, which differ from run to run.
        // skipOthers lets them pass until the line with the single dot that ends the mail.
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
        // The id is assigned after the send has returned, so it stays empty on an error. Exactly
        // one of id and error must have content.
        QCOMPARE(id.isEmpty(), !error.isEmpty());
    }

    // A server that refuses the password over LOGIN and does not offer PLAIN: the refusal is the
    // answer, not PLAIN's "unrecognised".
    void refusedPasswordOutlivesAnUnofferedPlain()
    {
        ScriptedServer server(true, {reply({}, {"220 test ESMTP\r\n"}),
                                     reply("EHLO x.test", {"250-test\r\n250 AUTH LOGIN\r\n"}),
                                     reply("AUTH LOGIN", {"535 5.7.3 Authentication unsuccessful\r\n"}),
                                     reply("AUTH PLAIN", {"504 5.7.4 Unrecognized authentication type\r\n"})});
        SmtpService smtp;
        configureFor(smtp, server.serverPort(), true);
        auto send = [&]() -> QCoro::Task<> { co_await sendText(smtp); };
        const QString error = errorOf(send());
        QVERIFY2(error.contains(QStringLiteral("535 5.7.3")), qPrintable(error));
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
        // The 421 comes in answer to MAIL FROM, before any text was handed over, so sending the
        // mail again cannot deliver it twice.
        const ScriptStep closing{
            .expect = "MAIL FROM:<u@x.test>", .replies = {"421 4.4.2 idle too long, closing\r\n"}, .close = true};
        // The first send signs in, the second reuses the session, and the third meets the closing
        // step and needs the second signIn. None of the three may report an error, so the caller
        // does not notice the change of session.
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
        // The server starts without TLS and offers STARTTLS, then refuses it. No AUTH step
        // follows, because going on would send the password unencrypted.
        ScriptedServer server(false,
                              {reply({}, {"220 test ESMTP\r\n"}), reply("EHLO", {"250-test\r\n250 STARTTLS\r\n"}),
                               reply("STARTTLS", {"454 4.7.0 TLS not available\r\n"})});
        SmtpService smtp;
        configureFor(smtp, server.serverPort(), false);
        QVERIFY(errorOf(sendText(smtp)).contains(u"STARTTLS"));
        // Gives a command sent after the refusal time to arrive before the count is taken. The two
        // lines received are EHLO and STARTTLS.
        QTest::qWait(100);
        QCOMPARE(server.received().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestTransportTranscripts)
#include "test_transport_transcripts.moc"
