// From process start to the first frame of the chat list, with a database of 200 chats and
// 20,000 messages, and the program's resident memory then. Baseline in the same run: an empty
// Qt Quick window's first frame. ratio = program / baseline (medians of five starts each).
// Needs a Secret Service for the stored account: tests/support/with-keyring build/bench/startup
// (under xvfb-run for a real X server; otherwise it renders offscreen).
#include "core/config/app_config.h"
#include "core/uuid.h"
#include "data/services/storage_service.h"
#include "test_support.h"
#include <SQLiteCpp/Transaction.h>

#include "process_memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int runs = 5;
constexpr int chatCount = 200;
constexpr int messagesPerChat = 100;

void fillDatabase(const QString& email)
{
    Account account;
    account.email = email;
    account.displayName = QStringLiteral("Bench");
    account.imapHost = QStringLiteral("127.0.0.1");
    account.imapPort = 1;
    account.smtpHost = QStringLiteral("127.0.0.1");
    account.smtpPort = 1;
    account.createdAt = DateTime::now();
    StorageService::saveAccount(account);
    auto& db = StorageService::db();
    SQLite::Transaction transaction(db);
    for (int c = 0; c < chatCount; ++c) {
        const QString peer = QStringLiteral("peer%1@bench.test").arg(c);
        Chat chat;
        chat.id = email + u':' + peer;
        chat.memberEmails = {email, peer};
        chat.imapFolder = QStringLiteral("Chats.peer%1").arg(c);
        chat.updatedAt = DateTime::now();
        StorageService::saveChat(chat);
        for (int m = 0; m < messagesPerChat; ++m) {
            Message message;
            message.id = newUuid();
            message.chatId = chat.id;
            message.fromEmail = m % 2 ? email : peer;
            message.toEmail = m % 2 ? peer : email;
            message.text = QStringLiteral("message %1 of a conversation that goes on for a while").arg(m);
            message.status = MessageStatus::delivered;
            message.sentAt = DateTime::now();
            StorageService::saveMessage(message);
        }
    }
    transaction.commit();
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds from start until `ready` says so, or -1 after 20 s.
template <typename Ready>
double timeUntil(QProcess& process, const QString& program, const QStringList& arguments, Ready ready)
{
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    while (clock.elapsed() < 20000) {
        if (ready())
            return clock.nsecsElapsed() / 1e6;
        QThread::usleep(500);
    }
    return -1;
}

void stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("BRIVOLAN_HOME", home.path().toUtf8());
    qputenv("BRIVOLAN_PUSH_HOST", "127.0.0.1:1");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString email = QStringLiteral("bench@bench.test");
    StorageService::setDatabasesDirectory(home.path() + QStringLiteral("/data"));
    fillDatabase(email);
    runTask(AppConfig::saveCredentials(email, QStringLiteral("p"), QStringLiteral("127.0.0.1"), 1,
                                       QStringLiteral("127.0.0.1"), 1));
    const QString binDir = QCoreApplication::applicationDirPath();
    const QString program = binDir + QStringLiteral("/../src/app/brivolan");
    const QString logPath = home.path() + QStringLiteral("/brivolan_debug.log");

    QList<double> baseline, startup, memory, baselineMemory;
    for (int i = 0; i < runs; ++i) {
        QProcess empty;
        baseline << timeUntil(empty, binDir + QStringLiteral("/startup_empty_window"), {},
                              [&empty] { return empty.waitForReadyRead(0) || empty.canReadLine(); });
        baselineMemory << processMemoryBytes("VmRSS", empty.processId()) / 1048576.0;
        stop(empty);

        QFile::remove(logPath);
        QProcess brivolan;
        long rss = -1;
        startup << timeUntil(brivolan, program, {}, [&] {
            QFile log(logPath);
            if (!log.open(QIODevice::ReadOnly) || !log.readAll().contains("[App] first frame: chats"))
                return false;
            rss = processMemoryBytes("VmRSS", brivolan.processId()) / 1024;
            return true;
        });
        memory << rss / 1024.0;
        stop(brivolan);
    }
    if (baseline.contains(-1) || startup.contains(-1)) {
        std::fprintf(stderr, "a start did not reach its first frame (see %s)\n", qPrintable(logPath));
        return 1;
    }
    const double first = median(startup);
    const double base = median(baseline);
    std::printf("database: %d chats, %d messages\n", chatCount, chatCount * messagesPerChat);
    std::printf("first_frame_ms=%.0f (empty window %.0f ms) rss_mib=%.1f (empty window %.1f MiB)\n", first, base,
                median(memory), median(baselineMemory));
    std::printf("goal: first frame <= 400 ms, rss <= 120 MiB, ratio <= 2: %s\n",
                first <= 400 && median(memory) <= 120 && first / base <= 2 ? "met" : "NOT met");
    std::printf("ratio=%.2f\n", first / base);
    return 0;
}
