// Two headless installations (brivolan-cli run) on the loopback mail server: B stops, A sends 500
// encrypted texts in a burst, then B starts and takes them in. Prints A's time per text; B's
// catch-up in wall and CPU time per text, from its process start until the last text is stored;
// the neighbouring pairs that stand in the wrong order at B; and B's idle memory before and after,
// with where it lies before (what the process made against the pages of the files it maps).
// Baseline: a bare ImapClient replaying the IMAP work of the catch-up over copies of the same
// mails (SELECT, SEARCH, FETCH and STORE once, CREATE and UID MOVE per chat folder).
// ratio = catch-up wall time / bare replay wall time.
// Needs the loopback mail server and a secret store:
//   scripts/mailserver up; eval "$(scripts/mailserver env)"; tests/support/with-keyring build/bench/burst
#include "core/precise_sleep.h"
#include "headless_figures.h"
#include "mail/imap/imap_client.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

const int burst = qEnvironmentVariableIntValue("TEXTS") > 0 ? qEnvironmentVariableIntValue("TEXTS") : 500;
const QString replayFolder = QStringLiteral("bench-replay");
const QString replayTarget = QStringLiteral("bench-replay-filed");

QCoro::Task<> loginAsB(ImapClient& client)
{
    co_await client.connectToServer(requiredEnv("MAIL_HOST"), quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt()), true);
    co_await client.login(requiredEnv("MAIL_USER6"), requiredEnv("MAIL_PASS6"));
}

QCoro::Task<> dropReplayFolders(ImapClient& client)
{
    for (const QString& folder : {replayFolder, replayTarget}) {
        try {
            co_await client.deleteMailbox(folder);
        } catch (const std::exception&) {
            // Not there.
        }
    }
}

// Copies of the mails B is to take in, for the bare replay.
QCoro::Task<> copyWaitingMails(QString sender)
{
    ImapClient client;
    co_await loginAsB(client);
    co_await dropReplayFolders(client);
    co_await client.create(replayFolder);
    co_await client.select(QStringLiteral("INBOX"));
    const QList<qint64> waiting = co_await client.search(
        {ImapArgument::atom("UNSEEN"), ImapArgument::atom("FROM"), ImapArgument::string(sender)});
    const QList<ImapFetch> uids = co_await client.fetch(ImapClient::sequenceSet(waiting), "(UID)");
    QList<qint64> set;
    for (const ImapFetch& mail : uids)
        set.append(*mail.uid);
    co_await client.select(QStringLiteral("INBOX"));
    co_await client.uidCopy(ImapClient::sequenceSet(set), replayFolder);
    co_await client.logout();
}

QCoro::Task<> bareReplay()
{
    ImapClient client;
    co_await loginAsB(client);
    co_await client.select(replayFolder);
    const QList<qint64> unseen = co_await client.search({ImapArgument::atom("UNSEEN")});
    const QList<ImapFetch> fetched =
        co_await client.fetch(ImapClient::sequenceSet(unseen), "(UID FLAGS BODY.PEEK[])");
    co_await client.store(ImapClient::sequenceSet(unseen), "+FLAGS", {QByteArrayLiteral("\\Seen")});
    QList<qint64> uids;
    for (const ImapFetch& mail : fetched)
        uids.append(*mail.uid);
    co_await client.create(replayTarget);
    co_await client.uidMove(ImapClient::sequenceSet(uids), replayTarget);
    co_await dropReplayFolders(client);
    co_await client.logout();
}

// Neighbouring texts of this run that stand in the wrong order.
int inversions(const QJsonArray& messages, const QString& run)
{
    QList<int> numbers;
    for (const QJsonValue& message : messages) {
        const QString text = message.toObject().value(QStringLiteral("text")).toString();
        if (text.endsWith(QStringLiteral(" of ") + run))
            numbers.append(text.section(u'#', 1).section(u' ', 0, 0).toInt());
    }
    int wrong = 0;
    for (qsizetype i = 1; i < numbers.size(); ++i)
        wrong += numbers[i] < numbers[i - 1] ? 1 : 0;
    return numbers.size() == burst ? wrong : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("LANG", "en_US.UTF-8");
    qputenv("BRIVOLAN_EXTRA_CA_FILE", requiredEnv("MAIL_CA_FILE").toUtf8());
    qputenv("BRIVOLAN_PUSH_HOST", "127.0.0.1:1"); // no relay: B is stopped anyway
    QTemporaryDir homes;
    HeadlessProcess a(homes.filePath(QStringLiteral("a")));
    auto b = std::make_unique<HeadlessProcess>(homes.filePath(QStringLiteral("b")));
    const EncryptedChat pair = beginEncryptedChat(a, *b);
    if (pair.chatId.isEmpty()) {
        std::fprintf(stderr, "burst: the key exchange did not complete\n");
        return 1;
    }
    const qint64 memoryBefore = idleMemoryBytes(*b);
    const QString whereBefore = residentBreakdown(b->pid());
    const int unreadBefore = unreadCount(*b, pair.chatId);
    b.reset();

    const QString run = QString::number(QDateTime::currentMSecsSinceEpoch());
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < burst; ++i)
        a.post(command("send", {{QStringLiteral("peer"), pair.emailB},
                                {QStringLiteral("text"), QStringLiteral("burst #%1 of %2").arg(i).arg(run)}}));
    for (int i = 0; i < burst; ++i) {
        if (!a.answer(120000).value(QStringLiteral("ok")).toBool()) {
            std::fprintf(stderr, "burst: a send failed\n");
            return 1;
        }
    }
    const double senderMs = double(clock.elapsed()) / burst;
    // Delivered into B's INBOX before B starts.
    runTask(preciseSleep(std::chrono::seconds(3)));
    runTask(copyWaitingMails(pair.emailA), std::chrono::seconds(120));

    clock.restart();
    b = std::make_unique<HeadlessProcess>(homes.filePath(QStringLiteral("b")));
    b->must(command("connect"));
    if (!waitForUnread(*b, pair.chatId, unreadBefore + burst, 600000)) {
        std::fprintf(stderr, "burst: B did not take every text in\n");
        return 1;
    }
    const qint64 wall = clock.elapsed();
    const double cpu = processCpuMilliseconds(b->pid());
    const qint64 memoryAfter = idleMemoryBytes(*b);
    const int wrong = inversions(
        b->send(command("messages", {{QStringLiteral("chatId"), pair.chatId}, {QStringLiteral("all"), true}}))
            .value(QStringLiteral("messages"))
            .toArray(),
        run);
    b.reset();

    clock.restart();
    runTask(bareReplay(), std::chrono::seconds(120));
    const qint64 bareWall = clock.elapsed();

    std::printf("burst: %d encrypted texts from A to B while B was stopped\n", burst);
    std::printf("sender: %.1f ms per text\n", senderMs);
    std::printf("catch-up: %lld ms wall, %.2f ms wall and %.2f ms CPU per text (process start included)\n",
                qint64(wall), double(wall) / burst, cpu / burst);
    std::printf("inversions: %d\n", wrong);
    std::printf("idle memory before, by mapping:\n%s", qPrintable(whereBefore));
    std::printf("idle memory: %.1f MiB before, %.1f MiB after\n", mebibytes(memoryBefore), mebibytes(memoryAfter));
    std::printf("bare replay: %lld ms wall\n", qint64(bareWall));
    std::printf("ratio=%.2f\n", double(wall) / double(std::max<qint64>(1, bareWall)));
    return wrong == 0 ? 0 : 1;
}
