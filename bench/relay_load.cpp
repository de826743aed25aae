// 5,000 installations registered on one relay program on loopback, then 20,000 notify requests
// spread over them, sent by 50 keep-alive HTTP connections one request at a time each. Prints the
// median and 95th percentile from writing the POST to "new_message" arriving, the relay's resident
// memory, and ratio = p95 / median. Every notify must be delivered exactly once.
#include "relay_process.h"
#include "test_support.h"

#include "process_memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUuid>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int clientCount = 5000;
constexpr int notifyCount = 20000;
constexpr int senderCount = 50;
constexpr int openAtOnce = 200;

struct Load {
    QElapsedTimer clock;
    std::vector<qint64> sentAt = std::vector<qint64>(notifyCount, -1);
    std::vector<qint64> latency = std::vector<qint64>(notifyCount, -1);
    int duplicates = 0;
    int delivered = 0;
    int refused = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    RelayProcess relay(false);
    if (!relay.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(relay.failure()));
        return 1;
    }
    const QString base = QStringLiteral("127.0.0.1:%1").arg(relay.port());
    Load load;
    load.clock.start();

    // Register every client, a few hundred handshakes in flight at a time.
    std::vector<std::unique_ptr<QWebSocket>> clients;
    QStringList tokens;
    int registered = 0;
    int opened = 0;
    std::function<void()> openNext = [&] {
        if (opened >= clientCount)
            return;
        const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
        tokens << token;
        auto socket = std::make_unique<QWebSocket>();
        QWebSocket* raw = socket.get();
        ++opened;
        QObject::connect(raw, &QWebSocket::connected, raw, [raw, token] {
            raw->sendTextMessage(QStringLiteral(R"({"type":"register","token":"%1"})").arg(token));
        });
        QObject::connect(raw, &QWebSocket::textMessageReceived, raw, [&](const QString& text) {
            if (text == u"{\"type\":\"registered\"}") {
                if (++registered == clientCount)
                    app.quit();
                openNext();
                return;
            }
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            const int seq = message.value(QStringLiteral("from")).toString().section(u'@', 0, 0).mid(1).toInt();
            if (seq < 0 || seq >= notifyCount || load.sentAt[seq] < 0)
                return;
            if (load.latency[seq] >= 0) {
                ++load.duplicates;
                return;
            }
            load.latency[seq] = load.clock.nsecsElapsed() - load.sentAt[seq];
            if (++load.delivered == notifyCount)
                app.quit();
        });
        raw->open(QUrl(QStringLiteral("ws://") + base + QStringLiteral("/ws")));
        clients.push_back(std::move(socket));
    };
    QElapsedTimer registering;
    registering.start();
    for (int i = 0; i < openAtOnce; ++i)
        openNext();
    app.exec();
    const double registerSeconds = registering.elapsed() / 1000.0;
    const long rssAfterRegister = processMemoryBytes("VmRSS", relay.pid()) / 1024;

    // Notify: each sender keeps one connection and one request in flight.
    int next = 0;
    int answered = 0;
    std::vector<std::unique_ptr<QTcpSocket>> senders;
    auto sendNext = [&](QTcpSocket* socket) {
        if (next >= notifyCount)
            return;
        const int seq = next++;
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("token"), tokens[seq % clientCount]},
                                      {QStringLiteral("from"), QStringLiteral("n%1@bench.test").arg(seq)}})
                .toJson(QJsonDocument::Compact);
        load.sentAt[seq] = load.clock.nsecsElapsed();
        socket->write("POST /push/notify HTTP/1.1\r\nHost: " + base.toLatin1() +
                      "\r\nContent-Type: application/json\r\nX-Push-Secret: " + RelayProcess::secret +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    };
    for (int i = 0; i < senderCount; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket* raw = socket.get();
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(raw, &QTcpSocket::connected, raw, [&, raw] { sendNext(raw); });
        QObject::connect(raw, &QTcpSocket::readyRead, raw, [&, raw, buffer] {
            *buffer += raw->readAll();
            // Each answer is a head plus a short JSON body ending in "}".
            qsizetype end;
            while ((end = buffer->indexOf('}')) >= 0) {
                if (!buffer->startsWith("HTTP/1.1 200"))
                    ++load.refused;
                buffer->remove(0, end + 1);
                ++answered;
                sendNext(raw);
            }
        });
        raw->connectToHost(QHostAddress::LocalHost, relay.port());
        senders.push_back(std::move(socket));
    }
    QElapsedTimer notifying;
    notifying.start();
    QTimer::singleShot(120000, &app, &QCoreApplication::quit); // a lost notify must not hang the run
    app.exec();
    const double notifySeconds = notifying.elapsed() / 1000.0;
    const long rss = processMemoryBytes("VmRSS", relay.pid()) / 1024;

    std::vector<qint64> measured;
    for (qint64 value : load.latency) {
        if (value >= 0)
            measured.push_back(value);
    }
    std::sort(measured.begin(), measured.end());
    auto percentile = [&measured](double p) {
        return measured.empty() ? 0.0 : measured[size_t(p * double(measured.size() - 1))] / 1e6;
    };
    const double median = percentile(0.5);
    const double p95 = percentile(0.95);
    std::printf("clients=%d registered=%d in %.2f s\n", clientCount, registered, registerSeconds);
    std::printf("notifies=%d answered=%d refused=%d delivered=%d lost=%d duplicates=%d in %.2f s (%.0f/s)\n",
                notifyCount, answered, load.refused, load.delivered, notifyCount - load.delivered, load.duplicates,
                notifySeconds, notifyCount / notifySeconds);
    std::printf("median_ms=%.2f p95_ms=%.2f max_ms=%.2f\n", median, p95, percentile(1.0));
    std::printf("relay_rss_mib=%.1f (after registering %.1f)\n", rss / 1024.0, rssAfterRegister / 1024.0);
    std::printf("goal: nothing lost, p95 < 50 ms: %s\n",
                load.delivered == notifyCount && load.duplicates == 0 && p95 < 50 ? "met" : "NOT met");
    std::printf("ratio=%.2f\n", median > 0 ? p95 / median : 0.0);
    return load.delivered == notifyCount && load.duplicates == 0 ? 0 : 1;
}
