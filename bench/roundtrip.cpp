// Two installations (brivolan-cli run, separate processes) play 100 rounds of ping-pong with
// encrypted texts over the loopback mail server: once with IDLE alone, once with the push relay
// waking the recipient as well. One way is from the moment the sender is asked to send until the
// recipient's open chat holds the text. Prints median and 95th percentile of both;
// ratio = median with the relay / median with IDLE alone.
// Needs the loopback mail server and a secret store:
//   scripts/mailserver up; eval "$(scripts/mailserver env)"; tests/support/with-keyring build/bench/roundtrip
#include "headless_process.h"
#include "relay_process.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const int rounds = qEnvironmentVariableIntValue("ROUNDS") > 0 ? qEnvironmentVariableIntValue("ROUNDS") : 100;

struct Figures {
    qint64 median = 0;
    qint64 p95 = 0;
    int lost = 0;
};

// One text from `from` to `to`: the one-way time in ms, or -1 when it never arrived.
qint64 oneWay(HeadlessProcess& from, HeadlessProcess& to, const QString& peer, const QString& chatId,
              const QString& text)
{
    to.post(
        command("wait-for",
                {{QStringLiteral("chatId"), chatId}, {QStringLiteral("text"), text}, {QStringLiteral("ms"), 30000}}));
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    from.must(command("send", {{QStringLiteral("peer"), peer}, {QStringLiteral("text"), text}}));
    const QJsonObject arrived = to.answer(35000);
    if (!arrived.value(QStringLiteral("ok")).toBool())
        return -1;
    return qint64(arrived.value(QStringLiteral("at")).toDouble()) - start;
}

Figures pingPong(const QString& homes, const char* mode)
{
    HeadlessProcess a(homes + QStringLiteral("/a"));
    HeadlessProcess b(homes + QStringLiteral("/b"));
    const EncryptedChat pair = beginEncryptedChat(a, b);
    Figures figures;
    if (pair.chatId.isEmpty()) {
        std::fprintf(stderr, "%s: the key exchange did not complete\n", mode);
        figures.lost = 2 * rounds;
        return figures;
    }
    // Both open the chat, as the people playing would.
    a.must(command("open-chat", {{QStringLiteral("chatId"), pair.chatId}}));
    b.must(command("open-chat", {{QStringLiteral("chatId"), pair.chatId}}));
    std::vector<qint64> times;
    for (int round = 0; round < rounds; ++round) {
        const QString tag =
            QStringLiteral(" %1 %2 %3").arg(round).arg(QLatin1String(mode)).arg(QDateTime::currentMSecsSinceEpoch());
        for (const qint64 time : {oneWay(a, b, pair.emailB, pair.chatId, QStringLiteral("ping") + tag),
                                  oneWay(b, a, pair.emailA, pair.chatId, QStringLiteral("pong") + tag)}) {
            if (time < 0) {
                ++figures.lost;
                std::fprintf(stderr, "%s: round %d lost a text\n", mode, round);
            } else
                times.push_back(time);
        }
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        figures.median = times[times.size() / 2];
        figures.p95 = times[std::min(times.size() - 1, times.size() * 95 / 100)];
    }
    std::printf("%s: median %lld ms, p95 %lld ms, %zu arrived, %d lost\n", mode, qint64(figures.median),
                qint64(figures.p95), times.size(), figures.lost);
    std::fflush(stdout);
    return figures;
}

int keptAfterLoss(QTemporaryDir& homes)
{
    homes.setAutoRemove(false);
    std::fprintf(stderr, "installations kept in %s\n", qPrintable(homes.path()));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("LANG", "en_US.UTF-8");
    QTemporaryDir homes;

    qputenv("BRIVOLAN_EXTRA_CA_FILE", requiredEnv("MAIL_CA_FILE").toUtf8());
    qputenv("BRIVOLAN_PUSH_HOST", "127.0.0.1:1"); // nothing listens: IDLE alone
    const Figures idle = pingPong(homes.filePath(QStringLiteral("idle")), "IDLE alone");
    if (idle.lost)
        return keptAfterLoss(homes);

    RelayProcess relay;
    if (!relay.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(relay.failure()));
        return 1;
    }
    qputenv("BRIVOLAN_EXTRA_CA_FILE", trustMailServerAndRelay(homes.path()).toUtf8());
    qputenv("BRIVOLAN_PUSH_HOST", relay.hostAndPort().toUtf8());
    qputenv("BRIVOLAN_PUSH_SECRET", RelayProcess::secret);
    const Figures woken = pingPong(homes.filePath(QStringLiteral("relay")), "with the relay");

    if (idle.lost || woken.lost)
        return keptAfterLoss(homes);
    std::printf("ratio=%.2f\n", double(woken.median) / double(std::max<qint64>(1, idle.median)));
    return 0;
}
