// The outbox without a reachable server: the retry rule, a send that fails three times, and
// stuck messages.
#include "core/config/app_config.h"
#include "core/config/memory_credential_store.h"
#include "core/log/diagnostic_log.h"
#include "data/services/smtp_service.h"
#include "data/services/storage_service.h"
#include "installation_fixture.h"
#include "messaging/chat_repository.h"
#include "messaging/messenger_mail.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/messages_notifier.h"
#include "scripted_server.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString me = QStringLiteral("carol@x.test");
const QString anna = QStringLiteral("anna@y.test");

} // namespace

// Each test gets a new installation and scope from init, drives the outbox through the repository
// or the retry helper, and then checks what storage and the diagnostic log hold.
class TestOutbox : public QObject {
    Q_OBJECT

    std::unique_ptr<InstallationFixture> _installation;
    // Declared after _installation so that it is destroyed first, as members are destroyed in
    // reverse order; the scope works on top of the installation.
    std::unique_ptr<AppScope> _scope;

    // Valid between init and cleanup, since it goes through _scope.
    ChatRepository* repository() { return _scope->chatRepository(); }

private Q_SLOTS:
    void init()
    {
        _installation = std::make_unique<InstallationFixture>(me);
        _scope = std::make_unique<AppScope>();
        // Port 1 on the loopback address stands for a server that does not answer. A test that
        // needs a working one configures the service again with its real port.
        _scope->smtpService()->configure(me, QStringLiteral("127.0.0.1"), QStringLiteral("p"), 1, true);
    }
    void cleanup() { _scope.reset(); }

    // Two failures, then success: two attempt lines, waits of 2 and 4 seconds, no failure.
    void retryRule()
    {
        int calls = 0;
        QList<qint64> at;
        QElapsedTimer clock;
        clock.start();
        // A coroutine lambda reaches its captures through the closure object and not through its
        // own frame, so this closure is a named local that lives until runTask has returned.
        auto send = [&]() -> QCoro::Task<> {
            at << clock.elapsed();
            // Calls 1 and 2 throw and call 3 gets past this line, which leaves the counter at 3.
            if (++calls < 3)
                throw AppError(QStringLiteral("451 busy"));
            // This makes the lambda a coroutine, so the exception above is kept in the task and
            // surfaces where the task is awaited, not at the call.
            co_return;
        };
        // The log may already hold lines from earlier tests, so its length is noted and just the
        // part added after it is examined.
        const qsizetype start = DiagnosticLog::debugLog().size();
        // The two waits alone take 6 seconds, which the limit of 30 leaves ample room for.
        runTask(Outbox::sendWithRetry(send), 30s);
        const QString log = DiagnosticLog::debugLog().mid(start);
        QVERIFY(log.contains(QStringLiteral("[Send] attempt 1/3 failed: 451 busy — retrying...")));
        QVERIFY(log.contains(QStringLiteral("[Send] attempt 2/3 failed: 451 busy — retrying...")));
        QCOMPARE(calls, 3);
        // Failures are thrown at once, so the gaps between starts are the waits themselves, with
        // starts at roughly 0, 2000 and 6000 ms. Only lower bounds are checked, so a slow machine
        // does not fail the test.
        QVERIFY(at[1] - at[0] >= 2000 && at[2] - at[1] >= 4000);
    }

    // Nobody answers: stored as sending at once, failed after three attempts, never appended.
    void unreachableServerLeavesTheMessageFailed()
    {
        const qsizetype start = DiagnosticLog::debugLog().size();
        // The task is held instead of being run to its end, so that the test can look at the
        // message while the send is still going on.
        auto sending =
            repository()->sendMessage(std::nullopt, std::nullopt, QStringLiteral("hello there, how are you?"), anna);
        const QString chatId = MessengerMail::chatId(me, anna);
        // Runs the event loop until the message is stored, as the send makes progress only while
        // events are processed.
        QTRY_COMPARE(StorageService::getMessages(chatId).size(), 1);
        // Holds because the attempts are spread over several seconds of waiting, and the status
        // does not change to failed until the last one is over.
        QCOMPARE(StorageService::getMessages(chatId)[0].status, MessageStatus::sending);
        runTask(std::move(sending), 60s);
        const QList<Message> stored = StorageService::getMessages(chatId);
        QCOMPARE(stored[0].status, MessageStatus::failed);
        // No key was stored for this recipient, so the message is kept as unencrypted.
        QVERIFY(stored[0].isOutgoing && !stored[0].isEncrypted);
        const QString log = DiagnosticLog::debugLog().mid(start);
        // The log identifies the recipient by addressTag, which still lets lines about one address
        // be matched to each other.
        QVERIFY(log.contains(QStringLiteral("[Send] to=") + DiagnosticLog::addressTag(anna) + QStringLiteral(" len=")));
        QVERIFY(!log.contains(QStringLiteral("hello there"))); // the words never reach the log
        QVERIFY(!log.contains(anna)); // nor does the recipient
        QVERIFY(log.contains(QStringLiteral("[Send] ERROR: ")));
        QVERIFY(!log.contains(QStringLiteral("APPEND")));
        // A first message also creates the chat, with the own address ahead of the partner's.
        QCOMPARE(StorageService::getChat(chatId)->memberEmails, (QStringList{me, anna}));
    }

    // A mail refused after its data and accepted on the next attempt goes out twice under one
    // Message-ID, so that a peer that got both stores it once.
    void retriesKeepOneMessageId()
    {
        // Has to be set before the send, so that the client accepts the certificate the scripted
        // server presents.
        qputenv("BRIVOLAN_EXTRA_CA_FILE", ScriptedServer::certificateFile().toUtf8());
        auto step = [](QByteArray expect, QByteArray answer) {
            return ScriptStep{.expect = std::move(expect), .replies = {std::move(answer)}};
        };
        // A line with a lone dot ends the mail's data in SMTP. The headers and body lines before
        // it are unknown to the script, so skipOthers lets them pass until the dot arrives.
        const ScriptStep data{.expect = ".\r\n", .replies = {"451 4.3.0 try again\r\n"}, .skipOthers = true};
        // Two sessions in the order the client must go through them. The first is answered with
        // 451 after the data and closed on QUIT; the second starts again from the 220 greeting,
        // because a retry opens a new connection.
        QList<ScriptStep> script{step({}, "220 test ESMTP\r\n"),
                                 step("EHLO", "250-test\r\n250 AUTH PLAIN LOGIN\r\n"),
                                 step("AUTH", "235 2.7.0 OK\r\n"),
                                 step("MAIL FROM", "250 OK\r\n"),
                                 step("RCPT TO", "250 OK\r\n"),
                                 step("DATA", "354 go\r\n"),
                                 data,
                                 {.expect = "QUIT", .replies = {"221 bye\r\n"}, .close = true},
                                 step({}, "220 test ESMTP\r\n"),
                                 step("EHLO", "250-test\r\n250 AUTH PLAIN LOGIN\r\n"),
                                 step("AUTH", "235 2.7.0 OK\r\n"),
                                 step("MAIL FROM", "250 OK\r\n"),
                                 step("RCPT TO", "250 OK\r\n"),
                                 step("DATA", "354 go\r\n")};
        // Same step as the first session's end of data, but answered with 250, so the second
        // attempt succeeds and no third is made.
        script.append({.expect = ".\r\n", .replies = {"250 2.0.0 queued\r\n"}, .skipOthers = true});
        ScriptedServer server(true, script);
        // Replaces the unreachable port from init with the one the scripted server is listening
        // on.
        _scope->smtpService()->configure(me, QStringLiteral("127.0.0.1"), QStringLiteral("p"), server.serverPort(),
                                         true);
        runTask(repository()->sendMessage(std::nullopt, std::nullopt, QStringLiteral("twice"), anna), 60s);
        // Checked first, because a departure from the script explains the failure better than the
        // counts below would.
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QStringList ids;
        // The received lines cover both sessions. Header names are case-insensitive, hence the
        // lower-casing before the comparison.
        for (const QByteArray& line : server.received()) {
            if (line.toLower().startsWith("message-id:"))
                ids << QString::fromLatin1(line.trimmed());
        }
        // Two lines show that the whole mail was sent again, and their equality shows that the id
        // is not made anew for each attempt.
        QCOMPARE(ids.size(), 2);
        QCOMPARE(ids[0], ids[1]);
        QCOMPARE(StorageService::getMessages(MessengerMail::chatId(me, anna))[0].status, MessageStatus::delivered);
    }

    // The two ages lie on either side of the limit after which a message still marked as sending
    // counts as stuck. The enum travels through the table as an int and is compared as one.
    void stuckMessages_data()
    {
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<int>("status");
        QTest::newRow("61 s: failed") << 61 << int(MessageStatus::failed);
        QTest::newRow("30 s: left alone") << 30 << int(MessageStatus::sending);
    }
    void stuckMessages()
    {
        QFETCH(int, ageSeconds);
        QFETCH(int, status);
        Message message;
        message.id = QStringLiteral("m");
        message.chatId = QStringLiteral("c");
        message.status = MessageStatus::sending;
        message.isOutgoing = true;
        // Backdates the message: a row with 61 gives a send time 61 seconds ago.
        message.sentAt = DateTime(QDateTime::currentDateTime().addSecs(-ageSeconds));
        // Saved straight to storage with no send behind it, which is the state left when the
        // program stops in the middle of sending.
        StorageService::saveMessage(message);
        runTask(repository()->recoverStuckMessages(QStringLiteral("c")));
        // The database and the list that the chat's provider holds are both checked, since
        // recovery must not leave the two with different statuses.
        QCOMPARE(int(StorageService::getMessages(QStringLiteral("c"))[0].status), status);
        QCOMPARE(int(_scope->messages(QStringLiteral("c"))->value().value()[0].status), status);
    }
};

QTEST_GUILESS_MAIN(TestOutbox)
#include "test_outbox.moc"
