// The push relay under load on loopback, two ways in one run: one relay program alone, then two
// relay programs sharing one Redis. Each time 10,000 installations register (spread over the
// relays) and 40,000 notify requests go out, sent by 50 keep-alive HTTP connections one request at
// a time each, half of them to each relay. Prints the median and 95th percentile from writing the
// POST to "new_message" arriving, every relay's resident memory, and ratio = p95 of the shared
// relays / p95 of one relay alone. Every notify must be answered and delivered exactly once.
#include "redis_process.h"
#include "relay_process.h"
#include "test_support.h"

#include "process_memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QThread>
#include <QUuid>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int clientCount = 10000;
constexpr int notifyCount = 40000;
constexpr int senderCount = 50;
constexpr int openAtOnce = 200;

struct Figures {
    int registered = 0;
    int answered = 0;
    int refused = 0;
    int delivered = 0;
    int duplicates = 0;
    double registerSeconds = 0;
    double notifySeconds = 0;
    double median = 0;
    double p95 = 0;
    double max = 0;
    QList<double> rssMiB;

    bool complete() const
    {
        return delivered == notifyCount && answered == notifyCount && refused == 0 && duplicates == 0;
    }
};

// True once the relay at `port` reports its Redis connections up.
bool sharing(quint16 port)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(1000)) {
            socket.write("GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n");
            QByteArray answer;
            while (socket.waitForReadyRead(1000))
                answer += socket.readAll();
            if (answer.contains("brivolan_relay_redis_up 1\n"))
                return true;
        }
        QThread::msleep(100);
    }
    return false;
}

Figures measure(QCoreApplication& app, const std::vector<RelayProcess*>& relays)
{
    Figures figures;
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> sentAt(notifyCount, -1);
    std::vector<qint64> latency(notifyCount, -1);
    auto url = [&relays](size_t i, const char* path) {
        return QStringLiteral("127.0.0.1:%1").arg(relays[i % relays.size()]->port()) + QLatin1String(path);
    };

    // Register every client on the relays in turn, a few hundred handshakes in flight at a time.
    std::vector<std::unique_ptr<QWebSocket>> clients;
    QStringList tokens;
    int opened = 0;
    std::function<void()> openNext = [&] {
        if (opened >= clientCount)
            return;
        const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
        tokens << token;
        auto socket = std::make_unique<QWebSocket>();
        QWebSocket* raw = socket.get();
        QObject::connect(raw, &QWebSocket::connected, raw, [raw, token] {
            raw->sendTextMessage(QStringLiteral(R"({"type":"register","token":"%1"})").arg(token));
        });
        QObject::connect(raw, &QWebSocket::textMessageReceived, raw, [&](const QString& text) {
            if (text == u"{\"type\":\"registered\"}") {
                if (++figures.registered == clientCount)
                    app.quit();
                openNext();
                return;
            }
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            const int seq = message.value(QStringLiteral("from")).toString().section(u'@', 0, 0).mid(1).toInt();
            if (seq < 0 || seq >= notifyCount || sentAt[seq] < 0)
                return;
            if (latency[seq] >= 0) {
                ++figures.duplicates;
                return;
            }
            latency[seq] = clock.nsecsElapsed() - sentAt[seq];
            if (++figures.delivered == notifyCount && figures.answered == notifyCount)
                app.quit();
        });
        raw->open(QUrl(QStringLiteral("ws://") + url(size_t(opened), "/ws")));
        ++opened;
        clients.push_back(std::move(socket));
    };
    // A lost registration or notify must not hang the run.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &app, &QCoreApplication::quit);
    deadline.start(180000);
    QElapsedTimer registering;
    registering.start();
    for (int i = 0; i < openAtOnce; ++i)
        openNext();
    app.exec();
    figures.registerSeconds = registering.elapsed() / 1000.0;

    // Notify: each sender keeps one connection to one relay and one request in flight. The run
    // ends when every request is both answered and delivered, whichever comes last.
    int next = 0;
    std::vector<std::unique_ptr<QTcpSocket>> senders;
    auto sendNext = [&](QTcpSocket* socket, const QByteArray& host) {
        if (next >= notifyCount)
            return;
        const int seq = next++;
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("token"), tokens[seq % clientCount]},
                                      {QStringLiteral("from"), QStringLiteral("n%1@bench.test").arg(seq)}})
                .toJson(QJsonDocument::Compact);
        sentAt[seq] = clock.nsecsElapsed();
        socket->write("POST /push/notify HTTP/1.1\r\nHost: " + host +
                      "\r\nContent-Type: application/json\r\nX-Push-Secret: " + RelayProcess::secret +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    };
    for (int i = 0; i < senderCount; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket* raw = socket.get();
        const QByteArray host = url(size_t(i), "").toLatin1();
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(raw, &QTcpSocket::connected, raw, [&, raw, host] { sendNext(raw, host); });
        QObject::connect(raw, &QTcpSocket::readyRead, raw, [&, raw, host, buffer] {
            *buffer += raw->readAll();
            // Each answer is a head plus a short JSON body ending in "}".
            qsizetype end;
            while ((end = buffer->indexOf('}')) >= 0) {
                if (!buffer->startsWith("HTTP/1.1 200"))
                    ++figures.refused;
                buffer->remove(0, end + 1);
                if (++figures.answered == notifyCount && figures.delivered == notifyCount)
                    app.quit();
                sendNext(raw, host);
            }
        });
        raw->connectToHost(QHostAddress::LocalHost, relays[size_t(i) % relays.size()]->port());
        senders.push_back(std::move(socket));
    }
    QElapsedTimer notifying;
    notifying.start();
    deadline.start(180000);
    app.exec();
    figures.notifySeconds = notifying.elapsed() / 1000.0;
    for (const RelayProcess* relay : relays)
        figures.rssMiB << processMemoryBytes("VmRSS", relay->pid()) / 1048576.0;

    std::vector<qint64> measured;
    for (qint64 value : latency) {
        if (value >= 0)
            measured.push_back(value);
    }
    std::sort(measured.begin(), measured.end());
    auto percentile = [&measured](double p) {
        return measured.empty() ? 0.0 : measured[size_t(p * double(measured.size() - 1))] / 1e6;
    };
    figures.median = percentile(0.5);
    figures.p95 = percentile(0.95);
    figures.max = percentile(1.0);
    return figures;
}

void print(const char* name, const Figures& figures)
{
    std::printf("%s: clients=%d registered=%d in %.2f s\n", name, clientCount, figures.registered,
                figures.registerSeconds);
    std::printf("%s: notifies=%d answered=%d refused=%d delivered=%d lost=%d duplicates=%d in %.2f s (%.0f/s)\n", name,
                notifyCount, figures.answered, figures.refused, figures.delivered, notifyCount - figures.delivered,
                figures.duplicates, figures.notifySeconds, notifyCount / figures.notifySeconds);
    std::printf("%s: median_ms=%.2f p95_ms=%.2f max_ms=%.2f\n", name, figures.median, figures.p95, figures.max);
    for (qsizetype i = 0; i < figures.rssMiB.size(); ++i)
        std::printf("%s: relay %lld rss_mib=%.1f\n", name, static_cast<long long>(i + 1), figures.rssMiB[i]);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_NO_GLIB", "1"); // ten thousand sockets here too: see the relay's main
    QCoreApplication app(argc, argv);
    Figures alone;
    {
        RelayProcess relay(false);
        if (!relay.start()) {
            std::fprintf(stderr, "%s\n", qPrintable(relay.failure()));
            return 1;
        }
        alone = measure(app, {&relay});
    }
    print("alone", alone);

    RedisProcess redis;
    if (!redis.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(redis.failure()));
        return 1;
    }
    RelayProcess first(false, {QStringLiteral("--redis"), redis.url()});
    RelayProcess second(false, {QStringLiteral("--redis"), redis.url()});
    if (!first.start() || !second.start() || !sharing(first.port()) || !sharing(second.port())) {
        std::fprintf(stderr, "the relays did not come up on Redis: %s%s\n", qPrintable(first.failure()),
                     qPrintable(second.failure()));
        return 1;
    }
    const Figures shared = measure(app, {&first, &second});
    print("shared", shared);
    std::printf("redis_rss_mib=%.1f\n", processMemoryBytes("VmRSS", redis.pid()) / 1048576.0);

    const bool met = alone.complete() && shared.complete() && shared.p95 <= 50;
    std::printf("goal: every notify answered and delivered once, shared p95 <= 50 ms: %s\n", met ? "met" : "NOT met");
    std::printf("ratio=%.2f (shared p95 / alone p95)\n", alone.p95 > 0 ? shared.p95 / alone.p95 : 0.0);
    return alone.complete() && shared.complete() ? 0 : 1;
}
