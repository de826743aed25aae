// 1,000 encrypted text mails from 20 correspondents waiting in a loopback INBOX. Measured: the
// program's connect sequence (ConnectionNotifier.connect through AppScope, as the application runs
// it) from its start until every mail is stored and filed into its chat folder, in wall time and in
// this process's CPU time per mail. Baseline, in the same run over the same mails: a bare
// ImapClient sending only the IMAP commands that processing needs (SELECT, SEARCH, FETCH and STORE
// once; CREATE and UID MOVE per correspondent). ratio = program wall time / bare wall time.
// Needs the loopback mail server: scripts/mailserver up; eval "$(scripts/mailserver env)".
#include "core/local_time.h"
#include "core/run_task.h"
#include "data/services/crypto_service.h"
#include "data/services/imap_service.h"
#include "data/services/storage_service.h"
#include "installation_fixture.h"
#include "mail/imap/imap_client.h"
#include "messaging/messenger_mail.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/connection_notifier.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QSignalSpy>

#include <cstdio>
#include <ctime>

using namespace std::chrono_literals;

namespace {

const QList<QByteArray> noFlags;
const QList<QByteArray> deletedFlag{QByteArrayLiteral("\\Deleted")};
const QList<QByteArray> seenFlag{QByteArrayLiteral("\\Seen")};
const QList<ImapArgument> unseenCriteria{ImapArgument::atom("UNSEEN")};
const QByteArray everyMail("1:*");

constexpr int correspondentCount = 20;
constexpr int mailsEach = 50;
constexpr int mailCount = correspondentCount * mailsEach;

double cpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

QString correspondent(int i)
{
    return QStringLiteral("writer%1@elsewhere.test").arg(i, 2, 10, QLatin1Char('0'));
}

QString folderOf(const QString& address)
{
    return QStringLiteral("INBOX/Chats/") + ImapService::emailToFolderName(address);
}

struct Mailbox {
    QString email = requiredEnv("MAIL_USER2");
    QString password = requiredEnv("MAIL_PASS2");
    QString host = requiredEnv("MAIL_HOST");
    quint16 port = quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt());

    QCoro::Task<> login(ImapClient& client) const
    {
        co_await client.connectToServer(host, port, true);
        co_await client.login(email, password);
    }
};

// An empty INBOX without chat folders, then the mails appended unread.
QCoro::Task<> fill(Mailbox account, QList<QByteArray> mails)
{
    ImapClient client;
    co_await account.login(client);
    for (int i = 0; i < correspondentCount; ++i) {
        try {
            co_await client.deleteMailbox(folderOf(correspondent(i)));
        } catch (const std::exception&) {
            // Not there yet.
        }
    }
    if (co_await client.select(QStringLiteral("INBOX")) > 0) {
        co_await client.store(everyMail, "+FLAGS", deletedFlag);
        co_await client.expunge();
    }
    for (const QByteArray& mail : mails)
        co_await client.append(QStringLiteral("INBOX"), noFlags, mail);
    co_await client.logout();
}

// What processing must say to the server, and nothing else.
QCoro::Task<> bareReplay(Mailbox account)
{
    ImapClient client;
    co_await account.login(client);
    co_await client.select(QStringLiteral("INBOX"));
    const QList<qint64> unseen = co_await client.search(unseenCriteria);
    const QList<ImapFetch> fetched =
        co_await client.fetch(ImapClient::sequenceSet(unseen), "(UID FLAGS BODY.PEEK[])");
    co_await client.store(ImapClient::sequenceSet(unseen), "+FLAGS", seenFlag);
    QMap<QString, QList<qint64>> byFolder;
    for (const ImapFetch& mail : fetched) {
        const auto parsed = MimeMessage::parse(*mail.body);
        byFolder[folderOf(parsed->senderAddress())].append(*mail.uid);
    }
    for (const auto& [folder, uids] : byFolder.asKeyValueRange()) {
        try {
            co_await client.create(folder);
        } catch (const std::exception&) {
            // Left over from an earlier run.
        }
        co_await client.uidMove(ImapClient::sequenceSet(uids), folder);
    }
    co_await client.logout();
}

QCoro::Task<qint64> filedCount(Mailbox account)
{
    ImapClient client;
    co_await account.login(client);
    qint64 filed = 0;
    for (int i = 0; i < correspondentCount; ++i)
        filed += co_await client.select(folderOf(correspondent(i)));
    co_await client.logout();
    co_return filed;
}

} // namespace

int main(int argc, char** argv)
{
    readLocalTimeZoneOnce(); // as the program starts
    QCoreApplication app(argc, argv);
    qputenv("BRIVOLAN_EXTRA_CA_FILE", requiredEnv("MAIL_CA_FILE").toUtf8());
    qputenv("BRIVOLAN_PUSH_HOST", "127.0.0.1:1");
    const Mailbox account;
    InstallationFixture installation(account.email, account.password, account.host, account.port);

    QList<QByteArray> mails;
    for (int n = 0; n < mailsEach; ++n) {
        for (int i = 0; i < correspondentCount; ++i) {
            const QString text = QStringLiteral("message %1 of writer %2, a sentence of ordinary length").arg(n).arg(i);
            const MessengerMail::Outgoing outgoing{
                .text = text,
                .senderAddress = correspondent(i),
                .senderName = QStringLiteral("Writer %1").arg(i),
                .kind = QStringLiteral("text"),
                .subject = MessengerMail::buildSubject(MessengerMail::chatId(correspondent(i), account.email)),
                .recipient = account.email,
                .encryptedBody = CryptoService::encrypt(text, installation.keys.publicKey)};
            mails << MessengerMail::compose(outgoing, MessengerMail::newMessageId());
        }
    }

    runTask(fill(account, mails), 600s);
    QElapsedTimer clock;
    double cpu = cpuMilliseconds();
    clock.start();
    runTask(bareReplay(account), 600s);
    const qint64 bareWall = clock.elapsed();
    const double bareCpu = cpuMilliseconds() - cpu;
    const qint64 bareFiled = runTask(filedCount(account), 60s);

    runTask(fill(account, mails), 600s);
    qint64 wall = 0;
    {
        AppScope scope;
        cpu = cpuMilliseconds();
        clock.restart();
        QSignalSpy caughtUp(scope.connection(), &ConnectionNotifier::caughtUp);
        runTask(scope.connection()->connect(), 600s);
        if (caughtUp.isEmpty() && !caughtUp.wait(600'000))
            std::fprintf(stderr, "inbound: the catch-up did not end\n");
        wall = clock.elapsed();
        cpu = cpuMilliseconds() - cpu;
        runTask(scope.imapService()->disconnect(), 30s);
    }
    qint64 stored = 0;
    for (int i = 0; i < correspondentCount; ++i)
        stored += StorageService::getMessages(MessengerMail::chatId(correspondent(i), account.email)).size();
    const qint64 filed = runTask(filedCount(account), 60s);

    std::printf("inbound: %d encrypted mails from %d correspondents\n", mailCount, correspondentCount);
    std::printf("bare client: %lld ms wall, %.3f ms CPU per mail, %lld filed\n", qint64(bareWall), bareCpu / mailCount,
                qint64(bareFiled));
    std::printf("program: %lld ms wall, %.3f ms CPU per mail, %lld stored, %lld filed\n", qint64(wall), cpu / mailCount,
                qint64(stored), qint64(filed));
    if (stored != mailCount || filed != mailCount || bareFiled != mailCount) {
        std::fprintf(stderr, "inbound: not every mail was stored and filed\n");
        return 1;
    }
    std::printf("ratio=%.2f\n", double(wall) / double(std::max<qint64>(1, bareWall)));
    return 0;
}
