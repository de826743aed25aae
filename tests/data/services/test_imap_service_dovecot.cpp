// ImapService and SmtpService against the loopback Postfix and Dovecot: the IDLE loop end to end.
#include "core/log/diagnostic_log.h"
#include "core/log/log_notifier.h"
#include "core/uuid.h"
#include "data/services/imap_service.h"
#include "data/services/smtp_service.h"
#include "imap_proxy_process.h"
#include "messaging/inbox_selection.h"
#include "messaging/messenger_mail.h"
#include "test_support.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

QCoro::Task<> pause(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(&timer, &QTimer::timeout);
}

MessengerMail::Outgoing chatMail(const QString& from, const QString& to, const QString& text)
{
    return {.text = text,
            .senderAddress = from,
            .senderName = QStringLiteral("Erin"),
            .kind = QStringLiteral("text"),
            .subject = MessengerMail::buildSubject(MessengerMail::chatId(from, to)),
            .recipient = to};
}

// The text mailed from `from` to `to`, composed as the engine does.
QCoro::Task<> mailText(SmtpService& smtp, QString from, QString to, QString text)
{
    co_await smtp.sendMail(MessengerMail::compose(chatMail(from, to, text), MessengerMail::newMessageId()), from, to);
}

int logCount(const QString& line)
{
    return int(DiagnosticLog::debugLog().count(line));
}

// A handler that keeps every mail handed over.
ImapService::NewMessagesHandler collectInto(QList<InboxMail>& handed)
{
    return [&handed](QList<InboxMail> mails) -> QCoro::Task<> {
        handed.append(mails);
        co_return;
    };
}

// How many of the handed-over mails carry `text`: a mail an earlier run sent may still arrive.
qsizetype carrying(const QList<InboxMail>& mails, const QString& text)
{
    return std::count_if(mails.begin(), mails.end(),
                         [&text](const InboxMail& mail) { return mail.content.contains(text.toUtf8()); });
}

} // namespace

class TestImapServiceDovecot : public QObject {
    Q_OBJECT

    QString _host;
    quint16 _imaps = 0;
    QString _sender, _senderPassword, _receiver, _receiverPassword;

    QCoro::Task<> sendFromSender(QString text)
    {
        SmtpService smtp;
        smtp.configure(_sender, _host, _senderPassword, quint16(requiredEnv("MAIL_SMTPS_PORT").toUInt()), true);
        co_await mailText(smtp, _sender, _receiver, text);
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("BRIVOLAN_EXTRA_CA_FILE", requiredEnv("MAIL_CA_FILE").toUtf8());
        _host = requiredEnv("MAIL_HOST");
        _imaps = quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt());
        _sender = requiredEnv("MAIL_USER6");
        _senderPassword = requiredEnv("MAIL_PASS6");
        _receiver = requiredEnv("MAIL_USER5");
        _receiverPassword = requiredEnv("MAIL_PASS5");
    }

    // Every test starts with an empty INBOX: what an earlier test left would be handed over too.
    void init()
    {
        ImapClient client;
        runTask(client.connectToServer(_host, _imaps, true));
        runTask(client.login(_receiver, _receiverPassword));
        if (runTask(client.select(QStringLiteral("INBOX"))) > 0) {
            runTask(client.store("1:*", "+FLAGS", {QByteArrayLiteral("\\Deleted")}));
            runTask(client.expunge());
        }
        runTask(client.logout());
    }

    // Whatever a test did to it, the next one finds Dovecot running.
    void cleanup() { mailserver("imap-start"); }

    void connectFindsTheChatsFolder()
    {
        ImapService service;
        runTask(service.connect(_receiver, _host, _receiverPassword, _imaps));
        QVERIFY(service.isConnected());
        QCOMPARE(service.pathSeparator(), QStringLiteral("/"));
        QCOMPARE(service.chatFolder(), QStringLiteral("INBOX/Chats"));
        runTask(service.disconnect());
        QVERIFY(!service.isConnected());
    }

    // A chat folder is asked for once per session; a new session, or deleting it, asks again.
    void chatFoldersAreAskedForOncePerSession()
    {
        ImapService service;
        runTask(service.connect(_receiver, _host, _receiverPassword, _imaps));
        const QString peer = QStringLiteral("once@x.test");
        const QString chats = service.chatFolder() + service.pathSeparator();
        const QString folder = chats + ImapService::emailToFolderName(peer);
        // The folder is named after its peer: the log shows the peer's tag instead.
        const QString asked = QStringLiteral("[IMAP] ensuring folder ") + chats + DiagnosticLog::addressTag(peer);
        const qsizetype before = DiagnosticLog::debugLog().count(asked);
        runTask(service.ensureChatSubFolder(folder));
        runTask(service.ensureChatSubFolder(folder));
        QCOMPARE(DiagnosticLog::debugLog().count(asked) - before, 1);
        runTask(service.connect(_receiver, _host, _receiverPassword, _imaps));
        runTask(service.ensureChatSubFolder(folder));
        QCOMPARE(DiagnosticLog::debugLog().count(asked) - before, 2);
        runTask(service.deleteChatFolder(folder));
        runTask(service.ensureChatSubFolder(folder));
        QCOMPARE(DiagnosticLog::debugLog().count(asked) - before, 3);
        runTask(service.deleteChatFolder(folder));
        QVERIFY(!DiagnosticLog::debugLog().contains(folder));
        runTask(service.disconnect());
    }

    // A mail delivered while IDLE runs reaches onNewMessage exactly once and is marked seen.
    void mailDuringIdleIsHandedOverOnce()
    {
        QList<InboxMail> handed;
        ImapService service(messengerInbox(), collectInto(handed));
        runTask(service.connect(_receiver, _host, _receiverPassword, _imaps));
        runTask(service.startIdle());
        const QString text = QStringLiteral("during idle ") + newUuid();
        runTask(sendFromSender(text));
        QTRY_VERIFY_WITH_TIMEOUT(carrying(handed, text) > 0, 20000);
        QTest::qWait(1500);
        QCOMPARE(carrying(handed, text), 1);
        const auto mine = std::find_if(handed.begin(), handed.end(),
                                       [&text](const InboxMail& mail) { return mail.content.contains(text.toUtf8()); });

        ImapClient check;
        runTask(check.connectToServer(_host, _imaps, true));
        runTask(check.login(_receiver, _receiverPassword));
        runTask(check.select(QStringLiteral("INBOX")));
        const auto flags = runTask(check.uidFetch(QByteArray::number(*mine->uid), "(UID FLAGS)"));
        QVERIFY(flags.value(0).hasFlag("\\Seen"));
        runTask(service.disconnect());
    }

    // An event while a mailbox operation runs waits; the end of the operation hands the mail over.
    void eventWhileBusyIsDeferred()
    {
        QList<InboxMail> handed;
        ImapService service(messengerInbox(), collectInto(handed));
        runTask(service.connect(_receiver, _host, _receiverPassword, _imaps));
        runTask(service.startIdle());
        const int deferredBefore = logCount(QStringLiteral("[IMAP] IDLE event deferred (busy)"));
        const QString text = QStringLiteral("while busy ") + newUuid();
        auto operation = [&]() -> QCoro::Task<> {
            co_await sendFromSender(text);
            co_await pause(1500ms);
            service.onIdleEvent(); // as the push relay's notification does
            co_await pause(200ms);
        };
        runTask(service.runWithoutIdle(operation));
        QCOMPARE(logCount(QStringLiteral("[IMAP] IDLE event deferred (busy)")), deferredBefore + 1);
        QTRY_COMPARE_WITH_TIMEOUT(carrying(handed, text), 1, 20000);
        QTest::qWait(1000);
        QCOMPARE(carrying(handed, text), 1);
        runTask(service.disconnect());
    }

    // Two operations that overlap without nesting: the one that ends last resumes IDLE, so a mail
    // arriving afterwards is still handed over.
    void overlappingOperationsResumeIdle()
    {
        QList<InboxMail> handed;
        ImapService service(messengerInbox(), collectInto(handed));
        runTask(service.connect(_receiver, _host, _receiverPassword, _imaps));
        runTask(service.startIdle());
        auto endsFirst = []() -> QCoro::Task<> { co_await pause(300ms); };
        auto endsLast = []() -> QCoro::Task<> { co_await pause(1200ms); };
        QCoro::Task<> first = service.runWithoutIdle(endsFirst);
        QCoro::Task<> second = service.runWithoutIdle(endsLast);
        runTask(std::move(first));
        runTask(std::move(second));
        const QString text = QStringLiteral("after overlapping operations ") + newUuid();
        runTask(sendFromSender(text));
        QTRY_COMPARE_WITH_TIMEOUT(carrying(handed, text), 1, 20000);
        runTask(service.disconnect());
    }

    // A second event while the first is processed is retried every 5 seconds, and taken as soon as
    // the first is done.
    void secondEventWaitsUntilTheFirstIsDone()
    {
        int handed = 0;
        ImapService service(messengerInbox(), [&handed](QList<InboxMail> mails) -> QCoro::Task<> {
            handed += int(mails.size());
            co_await pause(7s);
        });
        runTask(service.connect(_receiver, _host, _receiverPassword, _imaps));
        runTask(service.startIdle());
        const int retriesBefore = logCount(QStringLiteral("[IMAP] retrying deferred IDLE event"));
        const int takenBefore = logCount(QStringLiteral("[IMAP] taking the IDLE event that waited"));
        runTask(sendFromSender(QStringLiteral("slow ") + newUuid()));
        QTRY_COMPARE_WITH_TIMEOUT(handed, 1, 20000);
        service.onIdleEvent();
        QVERIFY(DiagnosticLog::debugLog().endsWith(QStringLiteral("[IMAP] IDLE event deferred (already running)\n")));
        QCOMPARE(service.idleState(), ImapService::IdleState::scanning);
        // Still running at the first retry: deferred again.
        QTRY_VERIFY_WITH_TIMEOUT(logCount(QStringLiteral("[IMAP] retrying deferred IDLE event")) >= retriesBefore + 1,
                                 8000);
        // Taken as soon as the loop idles again.
        QTRY_VERIFY_WITH_TIMEOUT(
            logCount(QStringLiteral("[IMAP] taking the IDLE event that waited")) >= takenBefore + 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(service.idleState(), ImapService::IdleState::idling, 15000);
        runTask(service.disconnect(), 20s);
        QCOMPARE(service.idleState(), ImapService::IdleState::off);
    }

    // A burst larger than the scan window comes while a scan is busy: the next scan reads all of it.
    void aBurstBeyondTheScanWindowIsReadWhole()
    {
        QList<InboxMail> handed;
        bool slow = true;
        ImapService service(messengerInbox(), [&handed, &slow](QList<InboxMail> mails) -> QCoro::Task<> {
            handed.append(mails);
            if (std::exchange(slow, false))
                co_await pause(3s);
        });
        runTask(service.connect(_receiver, _host, _receiverPassword, _imaps));
        runTask(service.startIdle());
        const QString run = newUuid();
        runTask(sendFromSender(QStringLiteral("first of ") + run));
        QTRY_COMPARE_WITH_TIMEOUT(carrying(handed, run), 1, 20000);
        const int burst = 2 * ImapService::scanWindow + 20;
        {
            ImapClient client;
            runTask(client.connectToServer(_host, _imaps, true));
            runTask(client.login(_receiver, _receiverPassword));
            for (int i = 0; i < burst; ++i)
                runTask(client.append(
                    QStringLiteral("INBOX"), {},
                    MessengerMail::compose(chatMail(_sender, _receiver, QStringLiteral("%1 of ").arg(i) + run),
                                           MessengerMail::newMessageId())));
            runTask(client.logout());
        }
        QTRY_COMPARE_WITH_TIMEOUT(carrying(handed, run), burst + 1, 30000);
        runTask(service.disconnect(), 20s);
    }

    // Stopping Dovecot while IDLE runs reports the loss once; connect works again once it is back.
    void lossIsReportedOnceAndConnectRecovers()
    {
        int lost = 0;
        ImapService service({}, {}, [&lost] { ++lost; });
        runTask(service.connect(_receiver, _host, _receiverPassword, _imaps));
        runTask(service.startIdle());
        mailserver("imap-stop");
        QTRY_COMPARE_WITH_TIMEOUT(lost, 1, 30000);
        QVERIFY(!service.isConnected());
        QVERIFY_THROWS_EXCEPTION(AppError, runTask(service.connect(_receiver, _host, _receiverPassword, _imaps)));
        mailserver("imap-start");
        runTask(service.connect(_receiver, _host, _receiverPassword, _imaps));
        QVERIFY(service.isConnected());
        QTest::qWait(500);
        QCOMPARE(lost, 1);
        runTask(service.disconnect());
    }

    // A server that hangs in the middle of the session (here once an IDLE ends, whatever the next
    // command is) is given up within a step's time limit and reported lost, instead of being
    // waited on while the service claims to be connected. The mail that woke the IDLE arrives
    // over the next connection.
    void hangingServerIsGivenUp()
    {
        ImapProxyProcess proxy({QStringLiteral("--stall-after-idle")});
        QVERIFY2(proxy.start(), qPrintable(proxy.failure()));
        QList<InboxMail> handed;
        int lost = 0;
        ImapService service(messengerInbox(), collectInto(handed), [&lost] { ++lost; });
        runTask(service.connect(_receiver, QStringLiteral("127.0.0.1"), _receiverPassword, proxy.port()));
        runTask(service.startIdle());
        const QString text = QStringLiteral("after the hang ") + newUuid();
        runTask(sendFromSender(text));
        QTRY_VERIFY_WITH_TIMEOUT(proxy.output().contains("stalled"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(lost, 1, 40000);
        QVERIFY(!service.isConnected());

        runTask(service.connect(_receiver, QStringLiteral("127.0.0.1"), _receiverPassword, proxy.port()));
        handed += runTask(service.fetchInboxUnread(), 30s);
        QCOMPARE(carrying(handed, text), 1);
        QCOMPARE(lost, 1);
        runTask(service.disconnect(), 20s);
    }

    // A stranger's large garbage mail (one endless header block of 11 MB, with a 3 MB subject)
    // lands while IDLE runs: it is looked at by every scan from then on, and the next text must
    // still be handed over as soon as it arrives.
    // A mail the server describes in a line longer than any limit (its ENVELOPE, were it asked for:
    // 40,000 Cc addresses make one of 1.6 MB) must not end every scan's connection.
    void nextTextArrivesAfterAHugeGarbageMail_data()
    {
        QTest::addColumn<QByteArray>("garbage");
#ifndef BRIVOLAN_SANITIZED // minutes under the sanitizers
        QByteArray junk = "Subject: " + QByteArray(3 * 1024 * 1024, 's') + "\r\nX-Junk: ";
        for (int line = 0; line < 11 * 1024; ++line)
            junk += QByteArray(1000, 'g') + "\r\n ";
        QTest::newRow("3 MB subject, 11 MB of folded junk") << junk;
#endif
        QByteArray copies = "From: a@y.test\r\nSubject: hello\r\nCc: ";
        for (int address = 0; address < 40000; ++address)
            copies += "reader" + QByteArray::number(address) + "@y.test,\r\n ";
        copies += "last@y.test\r\n\r\nhi\r\n";
        QTest::newRow("40,000 Cc addresses") << copies;
    }
    void nextTextArrivesAfterAHugeGarbageMail()
    {
        QFETCH(QByteArray, garbage);
        QList<InboxMail> handed;
        ImapService service(messengerInbox(), collectInto(handed));
        runTask(service.connect(_receiver, _host, _receiverPassword, _imaps));
        runTask(service.startIdle());
        {
            ImapClient client;
            runTask(client.connectToServer(_host, _imaps, true));
            runTask(client.login(_receiver, _receiverPassword));
            runTask(client.append(QStringLiteral("INBOX"), {}, garbage));
            runTask(client.logout());
        }
        const QString text = QStringLiteral("after the garbage ") + newUuid();
        QElapsedTimer clock;
        clock.start();
        runTask(sendFromSender(text));
        QTRY_VERIFY_WITH_TIMEOUT(carrying(handed, text) == 1, 20000);
        qDebug() << "handed over after" << clock.elapsed() << "ms";
        runTask(service.disconnect(), 20s);
    }

    void sendsInARowShareOneSessionAndSendsTogetherQueue()
    {
        SmtpService smtp;
        smtp.configure(_sender, _host, _senderPassword, quint16(requiredEnv("MAIL_SUBMISSION_PORT").toUInt()), false);
        const int connectsBefore = logCount(QStringLiteral("[SMTP] connecting for send..."));
        runTask(mailText(smtp, _sender, _receiver, QStringLiteral("one")));
        runTask(mailText(smtp, _sender, _receiver, QStringLiteral("two")));
        QCOMPARE(logCount(QStringLiteral("[SMTP] connecting for send...")), connectsBefore + 1);

        const qsizetype start = DiagnosticLog::debugLog().size();
        auto together = [&]() -> QCoro::Task<> {
            auto first = mailText(smtp, _sender, _receiver, QStringLiteral("first together"));
            auto second = mailText(smtp, _sender, _receiver, QStringLiteral("second together"));
            co_await std::move(first);
            co_await std::move(second);
        };
        runTask(together());
        const QString log = DiagnosticLog::debugLog().mid(start);
        const qsizetype firstResponse = log.indexOf(QStringLiteral("[SMTP] response: 250"));
        const qsizetype secondSend =
            log.indexOf(QStringLiteral("[SMTP] MAIL FROM:"), log.indexOf(u"[SMTP] MAIL FROM:") + 1);
        QVERIFY(firstResponse > 0);
        QVERIFY2(secondSend > firstResponse, "the second send must wait for the first");
        QVERIFY(!log.contains(QStringLiteral("[SMTP] connecting for send...")));
    }
};

QTEST_GUILESS_MAIN(TestImapServiceDovecot)
#include "test_imap_service_dovecot.moc"
