// One large attachment-form file mail waiting in a loopback INBOX (22 MB of attachment, about
// 30 MB as mail), taken in by the program's connect sequence as the application runs it: stored,
// its attachment saved to the documents folder, filed. Measured: the peak of this process's
// memory above what it held before, and what it still holds afterwards, each against the mail's
// own size (the baseline: the mail held once). ratio = peak / mail size, for the plain and the
// encrypted attachment, the larger of the two.
// Needs the loopback mail server: scripts/mailserver up; eval "$(scripts/mailserver env)".
#include "core/crypto/random_bytes.h"
#include "core/large_buffers.h"
#include "core/run_task.h"
#include "data/services/cloud_storage_service.h"
#include "data/services/imap_service.h"
#include "data/services/storage_service.h"
#include "installation_fixture.h"
#include "mail/imap/imap_client.h"
#include "messaging/messenger_mail.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/connection_notifier.h"
#include "process_memory.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>

using namespace std::chrono_literals;

namespace {

const QList<QByteArray> noFlags;
const QList<QByteArray> deletedFlag{QByteArrayLiteral("\\Deleted")};
constexpr qsizetype attachmentSize = qsizetype(22) << 20;
const QString sender = QStringLiteral("sender@elsewhere.test");

// Sets the high-water mark "VmHWM" back to the current size.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct Mailbox {
    QString email = requiredEnv("MAIL_USER2");
    QString password = requiredEnv("MAIL_PASS2");
    QString host = requiredEnv("MAIL_HOST");
    quint16 port = quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt());
};

// The attachment form: the descriptor as the body, the file (encrypted when a bundle is given) attached.
QByteArray attachmentMail(const QString& recipient, const QByteArray& file, bool encrypted)
{
    nlohmann::ordered_json descriptor;
    descriptor["via"] = "imap";
    QByteArray attached = file;
    if (encrypted) {
        const auto sealed = runTask(CloudStorageService::encryptFile(file));
        descriptor["key_bundle"] = sealed.keyBundle.toStdString();
        attached = sealed.ciphertext;
    }
    descriptor["file_name"] = "big.bin";
    descriptor["file_size"] = file.size();
    descriptor["mime_type"] = "application/octet-stream";
    const MessengerMail::Outgoing outgoing{
        .text = QString::fromStdString(descriptor.dump()),
        .senderAddress = sender,
        .senderName = QStringLiteral("Sender"),
        .kind = QStringLiteral("file"),
        .subject = MessengerMail::buildSubject(MessengerMail::chatId(sender, recipient)),
        .recipient = recipient,
        .attachmentData = attached,
        .attachmentFilename = encrypted ? QStringLiteral("big.bin.enc") : QStringLiteral("big.bin")};
    return MessengerMail::compose(outgoing, MessengerMail::newMessageId());
}

QCoro::Task<> fill(Mailbox account, QByteArray mail)
{
    ImapClient client;
    co_await client.connectToServer(account.host, account.port, true);
    co_await client.login(account.email, account.password);
    if (co_await client.select(QStringLiteral("INBOX")) > 0) {
        co_await client.store("1:*", "+FLAGS", deletedFlag);
        co_await client.expunge();
    }
    co_await client.append(QStringLiteral("INBOX"), noFlags, mail);
    co_await client.logout();
}

QCoro::Task<> pause(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(&timer, &QTimer::timeout);
}

struct Figures {
    double peak = 0; // above the start, in mail sizes
    double held = 0;
    bool saved = false;
};

Figures takeIn(const Mailbox& account, const QByteArray& mail)
{
    runTask(fill(account, mail), 120s);
    const qint64 before = processMemoryBytes("VmRSS");
    resetPeak();
    {
        AppScope scope;
        QSignalSpy caughtUp(scope.connection(), &ConnectionNotifier::caughtUp);
        runTask(scope.connection()->connect(), 300s);
        if (caughtUp.isEmpty() && !caughtUp.wait(300'000))
            std::fprintf(stderr, "large_mail: the catch-up did not end\n");
        runTask(scope.imapService()->disconnect(), 30s);
    }
    const qint64 peak = processMemoryBytes("VmHWM") - before;
    runTask(pause(3s)); // the program gives freed pages back shortly after a large mail
    const qint64 held = processMemoryBytes("VmRSS") - before;
    const QList<Message> stored = StorageService::getMessages(MessengerMail::chatId(sender, account.email));
    const bool saved = !stored.isEmpty() && stored.last().mediaLocalPath &&
                       QFile(*stored.last().mediaLocalPath).size() == attachmentSize;
    return {double(peak) / double(mail.size()), double(held) / double(mail.size()), saved};
}

} // namespace

int main(int argc, char** argv)
{
    returnLargeBuffersToTheSystem(); // as the program does at its start
    QCoreApplication app(argc, argv);
    qputenv("BRIVOLAN_EXTRA_CA_FILE", requiredEnv("MAIL_CA_FILE").toUtf8());
    qputenv("BRIVOLAN_PUSH_HOST", "127.0.0.1:1");
    const Mailbox account;
    InstallationFixture installation(account.email, account.password, account.host, account.port);
    const QByteArray file = randomBytes(attachmentSize);

    double ratio = 0;
    bool allSaved = true;
    for (const bool encrypted : {false, true}) {
        const QByteArray mail = attachmentMail(account.email, file, encrypted);
        const Figures figures = takeIn(account, mail);
        std::printf("%s attachment: mail %.1f MB, peak %.2f x the mail, %.2f x still held afterwards%s\n",
                    encrypted ? "encrypted" : "plain", double(mail.size()) / 1048576.0, figures.peak, figures.held,
                    figures.saved ? "" : " (attachment NOT saved)");
        ratio = std::max(ratio, figures.peak);
        allSaved = allSaved && figures.saved;
    }
    std::printf("ratio=%.2f\n", ratio);
    return allSaved ? 0 : 1;
}
