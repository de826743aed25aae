// The IMAP client against scripted servers: exact exchanges, and the awkward timings.
#include "core/app_error.h"
#include "mail/imap/imap_client.h"
#include "process_memory.h"
#include "scripted_server.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {

// An untagged OK carrying the capability list. session() repeats the list in the answer to LOGIN,
// because a server may offer something else once the user is known.
const QByteArray greeting = "* OK [CAPABILITY IMAP4rev1 IDLE MOVE UIDPLUS] ready\r\n";

// One step of a script: wait for a line with the expected text, then send the replies as separate
// pieces with the pause between them. An empty expectation suits the greeting, which the server
// sends unasked. $TAG in a reply stands for the tag of the command being answered. The designated
// initializers must follow the order of ScriptStep's members.
ScriptStep reply(QByteArray expect, QList<QByteArray> replies, int pauseMs = 0)
{
    return {.expect = std::move(expect), .replies = std::move(replies), .pauseMs = pauseMs};
}

// The listing SELECT makes first, to learn the hierarchy separator.
const ScriptStep listing{.expect = "LIST \"INBOX\" \"%\"",
                         .replies = {"* LIST (\\HasNoChildren) \"/\" INBOX/Chats\r\n$TAG OK\r\n"}};

// Greeting and LOGIN, then the given steps.
QList<ScriptStep> session(QList<ScriptStep> steps)
{
    // The greeting answers nothing, so LOGIN is the first entry of received() and a test's own
    // commands start at index 1.
    QList<ScriptStep> script{reply({}, {greeting}),
                             reply("LOGIN", {"$TAG OK [CAPABILITY IMAP4rev1 IDLE MOVE UIDPLUS] Logged in\r\n"})};
    return script + steps;
}

// Always by implicit TLS, so the server must be created with true. The client has to live until
// the task has ended.
QCoro::Task<> connectAndLogin(ImapClient* client, quint16 port)
{
    co_await client->connectToServer(QStringLiteral("127.0.0.1"), port, true);
    co_await client->login(QStringLiteral("u"), QStringLiteral("p"));
}

} // namespace

// Each test writes down what the server expects and answers, runs the real client against it on
// the loopback address, and checks results, signals and the lines the server received. The script
// has to match the client's exact sequence of commands, so a command added to the client needs a
// step here.
class TestImapClientTranscripts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Makes the scripted server's certificate acceptable to each client below;
    // untrustedCertificateFailsClearly() takes this away for a while.
    void initTestCase() { qputenv("BRIVOLAN_EXTRA_CA_FILE", ScriptedServer::certificateFile().toUtf8()); }

    void loginQuotesOrSendsLiterals_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("sent");
        // A quoted string can hold a quote or a backslash if each has a backslash before it:
        // p"a\ss is sent as "p\"a\\ss".
        QTest::newRow("quote and backslash") << "p\"a\\ss" << QByteArray("LOGIN \"u\" \"p\\\"a\\\\ss\"\r\n");
        // The number counts bytes, not characters: "pässwort" has 8 characters, but ä takes two
        // bytes in UTF-8, hence {9}.
        QTest::newRow("non-ASCII as a literal") << "pässwort" << QByteArray("LOGIN \"u\" {9}\r\n");
        // A line break cannot stand in a quoted string. As a literal, its 18 bytes (1 + 2 + 15)
        // are announced first, and the server takes them as data, so the text after the break is
        // never read as a command.
        QTest::newRow("line break cannot add a command")
            << "x\r\na2 DELETE INBOX" << QByteArray("LOGIN \"u\" {18}\r\n");
    }
    void loginQuotesOrSendsLiterals()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, sent);
        const bool literal = sent.contains('{');
        QList<ScriptStep> script{reply({}, {"* OK [CAPABILITY IMAP4rev1] ready\r\n"})};
        if (literal) {
            // With a literal the client stops after the length and sends the bytes only when the
            // server says "+", which takes a second step in the script.
            script.append(reply("LOGIN", {"+ go ahead\r\n"}));
            script.append(reply("", {"$TAG OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n"}));
            // The server reads line by line, so a password with a break can be matched only by
            // what stands before its first line feed.
            script.last().expect = password.toUtf8().split('\n').first();
        } else {
            script.append(reply("LOGIN", {"$TAG OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n"}));
        }
        ScriptedServer server(true, script);
        ImapClient client;
        runTask(client.connectToServer(QStringLiteral("127.0.0.1"), server.serverPort(), true));
        runTask(client.login(QStringLiteral("u"), password));
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QVERIFY(client.isLoggedIn());
        // The tag, up to the first space, is cut off because it is the client's own choice.
        // value(0) yields an empty line if nothing arrived, so the comparison fails instead of
        // crashing.
        QCOMPARE(server.received().value(0).mid(server.received().value(0).indexOf(' ') + 1), sent);
        // The literal may arrive as several lines, so they are joined again; the final CRLF ends
        // the command. This waits because the answer goes out after the first line, before the
        // rest has necessarily been read.
        if (literal)
            QTRY_COMPARE(server.received().mid(1).join(), password.toUtf8() + "\r\n");
    }

    // A caller that gave up on a silent server aborts the client and deletes it while its command
    // still waits: the command ends as gone and touches nothing of the deleted client.
    void clientDeletedWhileACommandWaits()
    {
        // Listens but never sends a greeting, so connectToServer() stays suspended.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        auto* client = new ImapClient;
        QString failure;
        bool ended = false;
        // Everything is passed as a parameter and nothing captured, since parameters live in the
        // coroutine's own frame. The two references point to locals of the test, which are still
        // there when the coroutine resumes after the client is deleted.
        auto attempt = [](ImapClient* imap, quint16 port, QString& failure, bool& ended) -> QCoro::Task<> {
            try {
                co_await imap->connectToServer(QStringLiteral("127.0.0.1"), port, false);
            } catch (const AppError& error) {
                failure = error.message();
            }
            ended = true;
        };
        // The task starts running with the call and goes on until its first wait; it is kept in a
        // variable because the test never awaits it.
        const QCoro::Task<> waiting = attempt(client, silent.serverPort(), failure, ended);
        // Makes sure the connection is under way before the client is taken away, or the test
        // would miss the state it is about.
        QTRY_VERIFY(silent.hasPendingConnections());
        client->abort();
        delete client;
        // The coroutine resumes from the event loop after the deletion, so its end has to be
        // waited for.
        QTRY_VERIFY(ended);
        QCOMPARE(failure, QStringLiteral("IMAP client gone"));
    }

    void existsDuringFetchIsReportedAndKept()
    {
        // The new count arrives between the two FETCH answers, and the pause splits the response
        // into two reads. The client has to report it without losing either message.
        ScriptedServer server(
            true,
            session({listing, reply("SELECT", {"* 2 EXISTS\r\n$TAG OK [READ-WRITE] done\r\n"}),
                     reply("FETCH 1:2 (UID)",
                           {"* 1 FETCH (UID 10)\r\n* 3 EXISTS\r\n", "* 2 FETCH (UID 11)\r\n$TAG OK done\r\n"}, 20)}));
        ImapClient client;
        QSignalSpy exists(&client, &ImapClient::newMessagesExist);
        runTask(connectAndLogin(&client, server.serverPort()));
        QCOMPARE(runTask(client.select(QStringLiteral("INBOX"))), 2);
        QCOMPARE(exists.size(), 0); // the count SELECT reports is no news
        const auto fetched = runTask(client.fetch("1:2", "(UID)"));
        QCOMPARE(fetched.size(), 2);
        QCOMPARE(fetched[1].uid, std::optional<qint64>(11));
        QCOMPARE(exists.size(), 1);
        // The signal carries the server's new total, 3, not the number of messages added.
        QCOMPARE(exists[0][0].toLongLong(), 3);
    }

    // The literal is 12 bytes long, "Hello" + CRLF + "World" = 5 + 2 + 5, and is cut twice, once
    // inside each word. The reader has to count bytes across reads: the CRLF inside does not end
    // the response, and the bracket after the twelfth byte is no part of the body.
    void literalSplitAcrossReads()
    {
        ScriptedServer server(
            true,
            session({reply("UID FETCH 7",
                           {"* 1 FETCH (UID 7 BODY[] {12}\r\nHel", "lo\r\nWor", "ld)\r\n$TAG OK done\r\n"}, 30)}));
        ImapClient client;
        runTask(connectAndLogin(&client, server.serverPort()));
        const auto fetched = runTask(client.uidFetch("7", "(UID BODY.PEEK[])"));
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(fetched[0].body, std::optional<QByteArray>("Hello\r\nWorld"));
    }

    // A FETCH gives the answers for what it asked, one each: a server answering under another
    // number, or twice for one, cannot pass one mail off as another; a flag change told first
    // does not stand in for the mail.
    void fetchAnswersAreMatchedToWhatWasAsked_data()
    {
        // In each row the wanted body is "good" and must come back alone, whether the wrong or
        // incomplete answer stands before it or after it.
        QTest::addColumn<bool>("byUid");
        QTest::addColumn<QByteArray>("answers");
        QTest::newRow("UID FETCH answered under another UID")
            << true << QByteArray("* 1 FETCH (UID 8 BODY[] {3}\r\nbad)\r\n* 2 FETCH (UID 7 BODY[] {4}\r\ngood)\r\n");
        QTest::newRow("UID FETCH answered twice")
            << true << QByteArray("* 2 FETCH (UID 7 BODY[] {4}\r\ngood)\r\n* 3 FETCH (UID 7 BODY[] {3}\r\nbad)\r\n");
        QTest::newRow("a flag change told before the data")
            << true << QByteArray("* 2 FETCH (UID 7 FLAGS (\\Seen))\r\n* 2 FETCH (UID 7 BODY[] {4}\r\ngood)\r\n");
        // Without UID the number after the star is what was asked for, so the answer for message 5
        // is dropped and the one for 7 kept.
        QTest::newRow("FETCH answered under another number")
            << false << QByteArray("* 5 FETCH (UID 9 BODY[] {3}\r\nbad)\r\n* 7 FETCH (UID 7 BODY[] {4}\r\ngood)\r\n");
    }
    void fetchAnswersAreMatchedToWhatWasAsked()
    {
        QFETCH(bool, byUid);
        QFETCH(QByteArray, answers);
        ScriptedServer server(true, session({reply(byUid ? "UID FETCH 7" : "FETCH 7", {answers + "$TAG OK done\r\n"})}));
        ImapClient client;
        runTask(connectAndLogin(&client, server.serverPort()));
        const auto fetched = runTask(byUid ? client.uidFetch("7", "(UID BODY.PEEK[])") : client.fetch("7", "(UID BODY.PEEK[])"));
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(fetched[0].uid, std::optional<qint64>(7));
        QCOMPARE(fetched[0].body, std::optional<QByteArray>("good"));
    }

    // Untagged lines nobody asked for are read and let go: a server saying "OK" for megabytes at
    // SELECT costs time, not memory.
    void untaggedFloodIsNotKept()
    {
        // Each line has 17 bytes, so the 16 chunks hold 1048576 lines. Kept one by one, so many
        // small objects would cost far more than their text.
        const QByteArray chunk = QByteArray("* OK still here\r\n").repeated(64 * 1024); // about 1 MB
        constexpr int chunks = 16;
        QList<QByteArray> flood(chunks, chunk);
        // The real answer comes last, so SELECT can return 3 only after the whole flood has been
        // read.
        flood.append("* 3 EXISTS\r\n$TAG OK [READ-WRITE] done\r\n");
        ScriptedServer server(true, session({listing, reply("SELECT", flood, 5)}));
        ImapClient client;
        runTask(connectAndLogin(&client, server.serverPort()));
        // The peak of the process only ever rises, so a short spike during SELECT is caught as
        // well. It is read after the flood was built and the login done, which keeps the memory
        // for those out of the difference.
        const qint64 before = processMemoryBytes("VmHWM");
        QCOMPARE(runTask(client.select(QStringLiteral("INBOX"))), 3);
        QVERIFY(client.isConnected());
        const qint64 grewMiB = (processMemoryBytes("VmHWM") - before) >> 20;
        qInfo("untagged flood: %d MB of \"* OK\" at SELECT, peak resident grew by %lld MB", chunks, grewMiB);
#ifndef BRIVOLAN_SANITIZED // the sanitizers hold freed memory back in quarantine
        QVERIFY2(grewMiB < 100, qPrintable(QString::number(grewMiB))); // each line kept took over 200 MB
#endif
    }

    // What a SEARCH or LIST keeps is bounded: past it the server is not answering the command.
    void keptAnswerPastItsBoundEndsTheConnection_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<qsizetype>("bound");
        // Grows by two bytes at a time to one million. The line has to stay below the reader's
        // limit for a single line, or the connection would end with that error instead of the one
        // tested here.
        QByteArray numbers = "* SEARCH";
        while (numbers.size() < 1000 * 1000)
            numbers += " 1";
        QTest::newRow("SEARCH") << QByteArray("SEARCH") << numbers + "\r\n" << ImapClient::maxSearchBytes;
        QTest::newRow("LIST") << QByteArray("LIST")
                              << "* LIST () \"/\" INBOX/" + QByteArray(1000, 'f') + "\r\n" << ImapClient::maxListBytes;
    }
    void keptAnswerPastItsBoundEndsTheConnection()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, line);
        QFETCH(qsizetype, bound);
        // One line more than fits: with a bound of 10 and lines of 4 bytes, 10 / 4 + 1 = 3 lines
        // make 12 bytes.
        QList<QByteArray> answers(bound / line.size() + 1, line);
        // The command would complete normally after the lines, so a failure can only come from the
        // bound.
        answers.append("$TAG OK done\r\n");
        ScriptedServer server(true, session({reply(command, {answers.join()})}));
        ImapClient client;
        runTask(connectAndLogin(&client, server.serverPort()));
        const QList<ImapArgument> criteria{ImapArgument::atom("ALL")};
        // The long time limit leaves room for the megabytes to be sent and parsed before the bound
        // is reached.
        const QString failure = command == "LIST"
                                    ? errorOf(client.list(QString(), QStringLiteral("*")), std::chrono::seconds(60))
                                    : errorOf(client.search(criteria), std::chrono::seconds(60));
        QVERIFY2(failure.contains(u"more than a command's answer may hold"), qPrintable(failure));
        QVERIFY(!client.isConnected());
    }

    // Thousands of EXISTS in one read are one piece of news.
    void existsFloodIsToldOncePerRead()
    {
        QByteArray flood;
        for (int count = 1; count <= 10'000; ++count)
            flood += "* " + QByteArray::number(count) + " EXISTS\r\n";
        ScriptedServer server(true, session({reply("IDLE", {"+ idling\r\n", flood}, 20)}));
        ImapClient client;
        QSignalSpy exists(&client, &ImapClient::newMessagesExist);
        runTask(connectAndLogin(&client, server.serverPort()));
        runTask(client.idle());
        // Merging may drop the counts in between but not the last one, which is the number of
        // messages there really are.
        QTRY_VERIFY(!exists.isEmpty() && exists.last()[0].toLongLong() == 10'000);
        // How many reads the flood arrives in varies from run to run, so the test sets a ceiling
        // far below 10000 instead of an exact number.
        QVERIFY2(exists.size() <= 50, qPrintable(QString::number(exists.size())));
    }

    // A server that drops the connection inside a FETCH: a failure, never an empty result.
    void closeInsideAResponse()
    {
        // Announces 100 bytes, sends 9 and closes, so the connection ends inside the literal.
        ScriptedServer server(true, session({{.expect = "UID FETCH",
                                              .replies = {"* 1 FETCH (UID 7 BODY[] {100}\r\nonly part"},
                                              .close = true}}));
        ImapClient client;
        QSignalSpy lost(&client, &ImapClient::connectionLost);
        runTask(connectAndLogin(&client, server.serverPort()));
        QVERIFY_THROWS_EXCEPTION(AppError, runTask(client.uidFetch("7", "(UID BODY.PEEK[])")));
        // The signal may come a moment after the command has failed, so it is waited for.
        QTRY_COMPARE(lost.size(), 1);
        QVERIFY(!client.isConnected());
        QVERIFY_THROWS_EXCEPTION(AppError, runTask(client.select(QStringLiteral("INBOX"))));
        // A command on a connection already lost fails by itself and does not report the loss a
        // second time.
        QCOMPARE(lost.size(), 1);
    }

    void expungeDuringUidFetchAndUntaggedBeforeIdling()
    {
        // Changes arrive at each awkward point: an EXPUNGE inside a UID FETCH, an EXISTS before
        // the server confirms IDLE, and another between DONE and its completion. The pauses put
        // the last two in reads of their own.
        ScriptedServer server(true, session({listing, reply("SELECT", {"* 5 EXISTS\r\n$TAG OK done\r\n"}),
                                             reply("UID FETCH", {"* 4 EXPUNGE\r\n* 1 FETCH (FLAGS (\\Seen))\r\n"
                                                                 "* 2 FETCH (UID 9 FLAGS ())\r\n$TAG OK done\r\n"}),
                                             reply("IDLE", {"* 6 EXISTS\r\n", "+ idling\r\n"}, 20),
                                             reply("DONE", {"* 7 EXISTS\r\n", "$TAG OK Idle completed\r\n"}, 20)}));
        ImapClient client;
        QSignalSpy exists(&client, &ImapClient::newMessagesExist);
        runTask(connectAndLogin(&client, server.serverPort()));
        runTask(client.select(QStringLiteral("INBOX")));
        const auto fetched = runTask(client.uidFetch("9", "(UID FLAGS)"));
        QCOMPARE(fetched.size(), 1); // the unsolicited FETCH without UID is not a result
        runTask(client.idle());
        QVERIFY(client.isIdling());
        runTask(client.done());
        QVERIFY(!client.isIdling());
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        // Neither the 5 from SELECT nor the EXPUNGE gives a signal, so only the two later counts
        // are left.
        QCOMPARE(exists.size(), 2);
        QCOMPARE(exists[0][0].toLongLong(), 6); // 5 selected, one expunged, then 6 before "+ idling"
        QCOMPARE(exists[1][0].toLongLong(), 7);
    }

    // A command issued while IDLE runs goes out only after DONE has completed.
    void commandWaitsForTheEndOfIdle()
    {
        ScriptedServer server(true,
                              session({reply("IDLE", {"+ idling\r\n"}), reply("DONE", {"$TAG OK Idle completed\r\n"}),
                                       reply("NOOP", {"$TAG OK\r\n"})}));
        ImapClient client;
        runTask(connectAndLogin(&client, server.serverPort()));
        runTask(client.idle());
        bool searched = false;
        auto search = [&]() -> QCoro::Task<> {
            // The atom gives the line "SEARCH NOOP", which the script's last step recognises by
            // the word NOOP.
            const QList<ImapArgument> criteria{ImapArgument::atom("NOOP")};
            co_await client.search(criteria);
            searched = true;
        };
        bool searchedBeforeDone = false;
        // The search starts at the call and runs up to its first wait, so the flag read right
        // after it tells whether it got past the running IDLE. It may be awaited only after
        // done(): awaited first, it would wait for an end of IDLE that nobody asks for.
        auto both = [&]() -> QCoro::Task<> {
            auto waiting = search();
            searchedBeforeDone = searched;
            co_await client.done();
            co_await std::move(waiting);
        };
        runTask(both());
        QVERIFY(!searchedBeforeDone);
        QVERIFY(searched);
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        // LOGIN, IDLE, DONE and SEARCH. DONE carries no tag, so it stands at the start of its
        // line, while the SEARCH line begins with one.
        QCOMPARE(server.received().size(), 4);
        QVERIFY(server.received()[2].startsWith("DONE"));
        QVERIFY(server.received()[3].contains("SEARCH NOOP"));
    }

    // A server past the reader's limits ends the connection with a clear error at once, instead of
    // being buffered for as long as it keeps sending.
    void serverPastTheLimitsEndsTheConnection_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QList<QByteArray>>("replies");
        QTest::addColumn<QString>("error");
        // The first size does not fit in 32 bits, so it also has to be parsed without wrapping
        // around to a small number.
        QTest::newRow("huge literal announced at LIST")
            << QByteArray("LIST") << QList<QByteArray>{"* LIST () \"/\" {99999999999}\r\nabc"}
            << QStringLiteral("larger than the limit");
        // 67108865 is one byte more than 64 MiB. None of its bytes are sent: the announced length
        // alone has to end the connection.
        QTest::newRow("huge literal announced at FETCH")
            << QByteArray("FETCH") << QList<QByteArray>{"* 1 FETCH (UID 7 BODY[] {67108865}\r\n"}
            << QStringLiteral("larger than the limit");
        // Two pieces of 768 KiB make 1.5 MiB without a line end, so the limit has to hold across
        // reads and not just within one.
        const QByteArray endless(768 * 1024, 'x');
        QTest::newRow("endless line") << QByteArray("FETCH") << QList<QByteArray>{"* 1 FETCH (UID " + endless, endless}
                                      << QStringLiteral("longer than the limit");
    }
    void serverPastTheLimitsEndsTheConnection()
    {
        QFETCH(QByteArray, command);
        QFETCH(QList<QByteArray>, replies);
        QFETCH(QString, error);
        ScriptedServer server(true, session({reply(command, replies, 20)}));
        ImapClient client;
        QSignalSpy lost(&client, &ImapClient::connectionLost);
        runTask(connectAndLogin(&client, server.serverPort()));
        // These scripts send no tagged answer, so a client that kept on buffering would still be
        // waiting when the five seconds are over.
        const QString failure = command == "LIST"
                                    ? errorOf(client.list(QString(), QStringLiteral("*")), std::chrono::seconds(5))
                                    : errorOf(client.fetch("1", "(UID BODY.PEEK[])"), std::chrono::seconds(5));
        QVERIFY2(failure.contains(error), qPrintable(failure));
        QCOMPARE(lost.size(), 1);
        QVERIFY(!client.isConnected());
    }

    // When the server refuses the upgrade, the client must not carry on in the clear: connecting
    // fails, and a login tried afterwards fails too.
    void refusedStartTlsNeverLogsIn()
    {
        ScriptedServer server(false, {reply({}, {"* OK ready\r\n"}), reply("STARTTLS", {"$TAG NO not today\r\n"})});
        ImapClient client;
        try {
            runTask(client.connectToServer(QStringLiteral("127.0.0.1"), server.serverPort(), false));
            QFAIL("the connection must fail");
        } catch (const AppError& error) {
            QVERIFY(error.message().contains(u"STARTTLS"));
        }
        // STARTTLS is the only line the server has seen, so no credentials went over the plain
        // connection.
        QCOMPARE(server.received().size(), 1);
        QVERIFY_THROWS_EXCEPTION(AppError, runTask(client.login(QStringLiteral("u"), QStringLiteral("p"))));
    }

    void startTlsThenLogin()
    {
        // The script expects a CAPABILITY after the upgrade: what a server said before TLS could
        // have been altered on the way, so the list is asked for again inside it. Leaving out that
        // step would stall the login.
        ScriptedServer server(false, {reply({}, {"* OK ready\r\n"}),
                                      {.expect = "STARTTLS", .replies = {"$TAG OK Begin TLS\r\n"}, .startTls = true},
                                      reply("CAPABILITY", {"* CAPABILITY IMAP4rev1 IDLE\r\n$TAG OK\r\n"}),
                                      reply("LOGIN", {"$TAG OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n"})});
        ImapClient client;
        runTask(client.connectToServer(QStringLiteral("127.0.0.1"), server.serverPort(), false));
        runTask(client.login(QStringLiteral("u"), QStringLiteral("p")));
        QVERIFY(client.isLoggedIn());
        QVERIFY(client.hasCapability("IDLE"));
    }

    // The server's own wording has to survive in the error's message, since a caller can recognise
    // an existing mailbox by that text, as the test against Dovecot does.
    void alreadyExistsTextReachesTheCaller()
    {
        ScriptedServer server(true, session({reply("CREATE", {"$TAG NO [ALREADYEXISTS] Mailbox already exists\r\n"})}));
        ImapClient client;
        runTask(connectAndLogin(&client, server.serverPort()));
        try {
            runTask(client.create(QStringLiteral("Chats")));
            QFAIL("CREATE must fail");
        } catch (const AppError& error) {
            QVERIFY(error.message().contains(u"already exists", Qt::CaseInsensitive));
        }
    }

    // Many mails move with one command; a server without MOVE gets a copy, the deleted flag and an
    // expunge of just that set.
    void uidMoveOfASet_data()
    {
        QTest::addColumn<QByteArray>("capabilities");
        QTest::addColumn<QList<QByteArray>>("sent");
        QTest::newRow("MOVE") << QByteArray("IMAP4rev1 MOVE UIDPLUS")
                              << QList<QByteArray>{"UID MOVE 3:5,9 \"Chats/a\"\r\n"};
        // The order matters: the copy has to exist before the originals are flagged and removed.
        // UID EXPUNGE names the set, so other messages flagged as deleted stay.
        QTest::newRow("no MOVE") << QByteArray("IMAP4rev1 UIDPLUS")
                                 << QList<QByteArray>{"UID COPY 3:5,9 \"Chats/a\"\r\n",
                                                      "UID STORE 3:5,9 +FLAGS (\\Deleted)\r\n",
                                                      "UID EXPUNGE 3:5,9\r\n"};
    }
    void uidMoveOfASet()
    {
        QFETCH(QByteArray, capabilities);
        QFETCH(QList<QByteArray>, sent);
        // The greeting names no capabilities, so the client can know about MOVE only from the
        // answer to LOGIN.
        QList<ScriptStep> script{reply({}, {"* OK ready\r\n"}),
                                 reply("LOGIN", {"$TAG OK [CAPABILITY " + capabilities + "] Logged in\r\n"})};
        // The first 8 bytes are enough to tell the steps apart: "UID MOVE", "UID COPY", "UID
        // STOR", "UID EXPU".
        for (const QByteArray& line : sent)
            script.append(reply(line.left(8), {"$TAG OK done\r\n"}));
        ScriptedServer server(true, script);
        ImapClient client;
        runTask(connectAndLogin(&client, server.serverPort()));
        // sequenceSet() joins neighbouring numbers into a range, so 3, 4, 5, 9 become "3:5,9".
        runTask(client.uidMove(ImapClient::sequenceSet({3, 4, 5, 9}), QStringLiteral("Chats/a")));
        QList<QByteArray> commands;
        // Skips the LOGIN line and cuts the tag from the others, leaving the bare commands to
        // compare.
        for (const QByteArray& line : server.received().mid(1))
            commands.append(line.mid(line.indexOf(' ') + 1));
        QCOMPARE(commands, sent);
    }

    void untrustedCertificateFailsClearly()
    {
        // Without the extra file nothing vouches for the scripted server's certificate, so the TLS
        // handshake has to fail.
        qputenv("BRIVOLAN_EXTRA_CA_FILE", QByteArray());
        ScriptedServer server(true, {reply({}, {greeting})});
        ImapClient client;
        try {
            runTask(client.connectToServer(QStringLiteral("127.0.0.1"), server.serverPort(), true));
            QFAIL("an untrusted certificate must fail");
        } catch (const AppError& error) {
            // The message has to name the certificate, so that a user can tell this from a server
            // that cannot be reached.
            QVERIFY2(error.message().contains(u"certificate"), qPrintable(error.message()));
        }
        // The environment belongs to the whole process, so the setting from initTestCase() is put
        // back for any connection made later.
        qputenv("BRIVOLAN_EXTRA_CA_FILE", ScriptedServer::certificateFile().toUtf8());
    }
};

QTEST_GUILESS_MAIN(TestImapClientTranscripts)
#include "test_imap_client_transcripts.moc"
