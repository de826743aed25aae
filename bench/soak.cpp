// Two headless installations (brivolan-cli run) on the loopback mail server: B runs with no chat
// open while A sends it 4 batches of 500 encrypted texts; B takes each batch in through IDLE.
// Prints B's idle memory before the first batch and after each; the growth after the first batch
// per 1,000 texts received is what a program that runs for months must keep near zero.
// ratio = growth after the first batch per 1,000 texts / 1 MiB.
// Needs the loopback mail server and a secret store:
//   scripts/mailserver up; eval "$(scripts/mailserver env)"; tests/support/with-keyring build/bench/soak
#include "headless_figures.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const int batches = 4;
const int batchSize = qEnvironmentVariableIntValue("TEXTS") > 0 ? qEnvironmentVariableIntValue("TEXTS") : 500;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("LANG", "en_US.UTF-8");
    qputenv("BRIVOLAN_EXTRA_CA_FILE", requiredEnv("MAIL_CA_FILE").toUtf8());
    qputenv("BRIVOLAN_PUSH_HOST", "127.0.0.1:1"); // IDLE alone
    QTemporaryDir homes;
    HeadlessProcess a(homes.filePath(QStringLiteral("a")));
    HeadlessProcess b(homes.filePath(QStringLiteral("b")));
    const EncryptedChat pair = beginEncryptedChat(a, b);
    if (pair.chatId.isEmpty()) {
        std::fprintf(stderr, "soak: the key exchange did not complete\n");
        return 1;
    }
    QList<qint64> idle{idleMemoryBytes(b)};
    int unread = unreadCount(b, pair.chatId);
    std::printf("soak: %d batches of %d encrypted texts, no chat open\n", batches, batchSize);
    std::printf("idle memory before: %.1f MiB\n", mebibytes(idle.last()));
    std::fflush(stdout);
    for (int batch = 1; batch <= batches; ++batch) {
        const QString run = QString::number(QDateTime::currentMSecsSinceEpoch());
        for (int i = 0; i < batchSize; ++i)
            a.post(command("send",
                           {{QStringLiteral("peer"), pair.emailB},
                            {QStringLiteral("text"), QStringLiteral("soak %1.%2 of %3").arg(batch).arg(i).arg(run)}}));
        for (int i = 0; i < batchSize; ++i)
            a.answer(120000);
        unread += batchSize;
        if (!waitForUnread(b, pair.chatId, unread, 600000)) {
            std::fprintf(stderr, "soak: batch %d did not arrive whole\n", batch);
            return 1;
        }
        idle.append(idleMemoryBytes(b));
        std::printf("idle memory after batch %d: %.1f MiB\n", batch, mebibytes(idle.last()));
        std::fflush(stdout);
    }
    const double perThousand = mebibytes(idle.last() - idle[1]) * 1000.0 / double((batches - 1) * batchSize);
    std::printf("growth after the first batch: %.2f MiB per 1,000 texts\n", perThousand);
    std::printf("ratio=%.2f\n", perThousand);
    return 0;
}
