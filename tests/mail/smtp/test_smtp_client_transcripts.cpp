// The SMTP client against scripted servers: exact exchanges and refusals.
#include "core/app_error.h"
#include "mail/smtp/smtp_client.h"
#include "scripted_server.h"
#include "test_support.h"

#include <QtTest>

#include <ctime>

namespace {

// One step of a script: what the client is to send and what it gets back. An empty `expect` serves
// for the greeting, where SMTP has the server speak first; empty `replies` serve for mail lines,
// which get no answer of their own.
ScriptStep reply(QByteArray expect, QList<QByteArray> replies)
{
    return {.expect = std::move(expect), .replies = std::move(replies)};
}

// The common start of a session, to which the tests add their own steps. In the EHLO answer the
// hyphen after 250 marks a line with more to follow, and the blank marks the last one.
const QList<ScriptStep> greetingAndEhlo{reply({}, {"220 test ESMTP\r\n"}),
                                        reply("EHLO client.test", {"250-test\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n"})};

// Brings a client to the state after greetingAndEhlo. The `true` asks for TLS from the first byte,
// so the server must be built with `true` as well. The client is held by pointer and must live
// until the task is done.
QCoro::Task<> open(SmtpClient* client, quint16 port)
{
    co_await client->connectToServer(QStringLiteral("127.0.0.1"), port, true);
    co_await client->ehlo();
}

} // namespace

// Each test builds its own ScriptedServer and its own client, so no session state passes from one
// test to the next.
class TestSmtpClientTranscripts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("BRIVOLAN_EXTRA_CA_FILE", ScriptedServer::certificateFile().toUtf8());
    }

    void loginRefusedThenPlain()
    {
        // The refusal comes only after the last LOGIN answer, so the whole dialogue has run before
        // it fails. AUTH PLAIN then follows on the same connection, with the credentials on the
        // command line itself.
        ScriptedServer server(true, greetingAndEhlo + QList<ScriptStep>{
                                        reply("AUTH LOGIN", {"334 VXNlcm5hbWU6\r\n"}),
                                        reply("dXNlcg==", {"334 UGFzc3dvcmQ6\r\n"}),
                                        reply("cGFzcw==", {"535 5.7.8 LOGIN refused\r\n"}),
                                        reply("AUTH PLAIN AHVzZXIAcGFzcw==", {"235 2.7.0 OK\r\n"})});
        SmtpClient client(QStringLiteral("client.test"));
        runTask(open(&client, server.serverPort()));
        try {
            runTask(client.authenticate(QStringLiteral("user"), QStringLiteral("pass"), SmtpClient::Mechanism::login));
            QFAIL("LOGIN must fail");
        } catch (const AppError& error) {
            // The server's own code must come through in the error, not just the fact that the
            // login failed.
            QVERIFY(error.message().contains(u"535"));
        }
        // No new connection is opened: a refused login must leave the client in step with the
        // server and ready for another mechanism.
        runTask(client.authenticate(QStringLiteral("user"), QStringLiteral("pass"), SmtpClient::Mechanism::plain));
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    }

    void refusedStartTlsMeansNoAuthentication()
    {
        // The server starts in plain text and offers STARTTLS, but refuses it when asked.
        ScriptedServer server(false, {reply({}, {"220 test ESMTP\r\n"}),
                                      reply("EHLO", {"250-test\r\n250 STARTTLS\r\n"}),
                                      reply("STARTTLS", {"454 4.7.0 TLS not available\r\n"})});
        SmtpClient client(QStringLiteral("client.test"));
        runTask(client.connectToServer(QStringLiteral("127.0.0.1"), server.serverPort(), false));
        runTask(client.ehlo());
        QVERIFY_THROWS_EXCEPTION(AppError, runTask(client.startTls()));
        // The connection is still open and unencrypted here, so the client itself has to refuse to
        // send the password.
        QVERIFY_THROWS_EXCEPTION(AppError, runTask(client.authenticate(QStringLiteral("u"), QStringLiteral("p"),
                                                                       SmtpClient::Mechanism::plain)));
        // The two are EHLO and STARTTLS; an AUTH command that slipped out would be the third.
        QCOMPARE(server.received().size(), 2);
    }

    // A server that never ends its greeting or reply, or sends reply after reply, is left with a
    // clear error once past the bounds, each byte looked at once. The CPU time is printed.
    void serverPastTheReplyBoundsIsLeft_data()
    {
        QTest::addColumn<QList<QByteArray>>("greeting");
        QTest::addColumn<QString>("error");
        const QByteArray kilobyte(1024, 'x');
        // 4096 pieces of 1024 bytes make 4 MiB without a single line break.
        QTest::newRow("endless greeting")
            << QList<QByteArray>(4096, kilobyte) << QStringLiteral("line longer than the limit");
        // Each line has the hyphen of a continued reply, so the reply is still open when it passes
        // the limit by one line.
        QTest::newRow("endless multi-line greeting")
            << QList<QByteArray>(SmtpClient::maxReplyLines + 1, "220-more\r\n") << QStringLiteral("reply longer than the limit");
        // One reply is used up as the greeting, which leaves maxUnreadReplies + 1 unread, one over
        // the limit.
        QTest::newRow("replies nobody asked for")
            << QList<QByteArray>(SmtpClient::maxUnreadReplies + 2, "220 ok\r\n") << QStringLiteral("reply longer than the limit");
    }
    void serverPastTheReplyBoundsIsLeft()
    {
        QFETCH(QList<QByteArray>, greeting);
        QFETCH(QString, error);
        // The pieces are joined into one answer of a single step that waits for nothing from the
        // client.
        ScriptedServer server(true, {{.replies = {greeting.join()}}});
        SmtpClient client(QStringLiteral("client.test"));
        // std::clock() counts the processor time of the process, so time spent waiting for the
        // network does not show.
        const std::clock_t started = std::clock();
        const QString failure = errorOf(client.connectToServer(QStringLiteral("127.0.0.1"), server.serverPort(), true),
                                        std::chrono::seconds(30));
        // In this row the greeting is complete, so the connect may well succeed; what is checked
        // is that the connection is closed afterwards. The tag is wrapped in a QByteArray to
        // compare text and not pointers.
        if (QByteArray(QTest::currentDataTag()) == "replies nobody asked for") {
            // The first reply is the greeting; the ones piling up behind it end the connection.
            QTRY_VERIFY(!client.isConnected());
        } else {
            QVERIFY2(failure.contains(error), qPrintable(failure));
        }
        qInfo("%s: %.2f s of CPU", QTest::currentDataTag(), double(std::clock() - started) / CLOCKS_PER_SEC);
    }

    void sendsWithDotStuffingAndGivesTheFinalReply()
    {
        // The script spells out the mail as it must look on the wire: line ends turned into CRLF,
        // the leading dot doubled, and the closing dot on a line of its own.
        ScriptedServer server(true, greetingAndEhlo + QList<ScriptStep>{
                                        reply("MAIL FROM:<a@x.test>", {"250 OK\r\n"}),
                                        reply("RCPT TO:<b@y.test>", {"250 OK\r\n"}),
                                        reply("DATA", {"354 go\r\n"}),
                                        reply("Subject: s", {}),
                                        reply("\r\n", {}),
                                        reply("..hidden", {}),
                                        reply("last", {}),
                                        reply(".\r\n", {"554-5.7.1 rejected\r\n554 5.7.1 policy\r\n"})});
        SmtpClient client(QStringLiteral("client.test"));
        runTask(open(&client, server.serverPort()));
        // The input mixes LF and CRLF and its last line has no end, so both the conversion and the
        // line break before the closing dot are put to the test.
        const SmtpReply answer = runTask(client.send("Subject: s\n\n.hidden\r\nlast", QStringLiteral("a@x.test"),
                                                     {QStringLiteral("b@y.test")}));
        // The script is checked first, so that a wrong exchange is reported as such and not as an
        // odd reply code.
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        // A refused mail comes back as a reply and not as an exception, unlike a refused login.
        QCOMPARE(answer.code, 554);
        // Of a reply with several lines, text() gives the last one here: "5.7.1 policy" and not
        // "rejected".
        QCOMPARE(answer.text(), QStringLiteral("5.7.1 policy"));
        QVERIFY(!answer.positive());
    }

    void envelopeAddressesThatCouldInjectAreRefused_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // Written out as it stands, the line break would end MAIL FROM and make the rest a second
        // command.
        QTest::newRow("line break in the sender") << "a@x.test\r\nRCPT TO:<c@z.test>" << "b@y.test";
        // The bracket would close the address early and turn the rest into a parameter of RCPT TO.
        QTest::newRow("angle bracket in the recipient") << "a@x.test" << "b@y.test> NOTIFY=NEVER";
        QTest::newRow("bare LF") << "a@x.test" << "b@y.test\nDATA";
        QTest::newRow("empty recipient") << "a@x.test" << "";
    }
    void envelopeAddressesThatCouldInjectAreRefused()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        ScriptedServer server(true, greetingAndEhlo);
        SmtpClient client(QStringLiteral("client.test"));
        runTask(open(&client, server.serverPort()));
        // The throw has to come before MAIL FROM, even where only the recipient is bad, or the
        // server would be left with a half-open transaction.
        QVERIFY_THROWS_EXCEPTION(AppError, runTask(client.send("Subject: s\r\n\r\nx", from, {to})));
        // Gives bytes already on their way time to reach the server; counted at once, a command
        // still in flight would be missed.
        QTest::qWait(50);
        QCOMPARE(server.received().size(), 1); // the EHLO only
    }
};

QTEST_GUILESS_MAIN(TestSmtpClientTranscripts)
#include "test_smtp_client_transcripts.moc"
