// 200 mails sent one at a time through SmtpService to a loopback user whose ImapService sits in
// IDLE: the time from each send's completion to onNewMessage. The baseline, in the same run, is
// the same 200 deliveries watched by a bare IDLE loop on a QSslSocket that only waits for
// "EXISTS". The two watch one after the other: Dovecot batches IDLE notifications (about half a
// second), and a watcher running beside the service would be woken early by the service's own
// flag changes.
// Needs the loopback mail server: scripts/mailserver up; eval "$(scripts/mailserver env)".
#include "core/uuid.h"
#include "data/services/imap_service.h"
#include "data/services/smtp_service.h"
#include "messaging/inbox_selection.h"
#include "messaging/messenger_mail.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr int mailCount = 200;

// Logs in on a bare socket, selects INBOX, starts IDLE and notes when EXISTS arrives.
class BareIdleWatcher : public QObject {
public:
    QElapsedTimer* clock = nullptr;
    qint64 seenAt = -1;

    void start()
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(QSslCertificate::fromPath(requiredEnv("MAIL_CA_FILE")));
        _socket.setSslConfiguration(configuration);
        _socket.connectToHostEncrypted(requiredEnv("MAIL_HOST"), quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt()));
        _socket.waitForEncrypted(10000);
        expect("", "* OK");
        expect("w1 LOGIN \"" + requiredEnv("MAIL_USER5").toUtf8() + "\" \"" + requiredEnv("MAIL_PASS5").toUtf8() +
                   "\"\r\n",
               "w1 OK");
        expect("w2 SELECT INBOX\r\n", "w2 OK");
        expect("w3 IDLE\r\n", "+ ");
        QObject::connect(&_socket, &QSslSocket::readyRead, this, [this] {
            if (_socket.readAll().contains(" EXISTS\r\n") && seenAt < 0)
                seenAt = clock->nsecsElapsed();
        });
    }

private:
    void expect(const QByteArray& command, const QByteArray& answer)
    {
        _socket.write(command);
        QByteArray seen;
        while (!seen.contains(answer) && _socket.waitForReadyRead(10000))
            seen += _socket.readAll();
    }

    QSslSocket _socket;
};

QCoro::Task<> clearInbox()
{
    ImapClient client;
    co_await client.connectToServer(requiredEnv("MAIL_HOST"), quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt()), true);
    co_await client.login(requiredEnv("MAIL_USER5"), requiredEnv("MAIL_PASS5"));
    if (co_await client.select(QStringLiteral("INBOX")) > 0) {
        const QList<QByteArray> deleted{QByteArrayLiteral("\\Deleted")};
        co_await client.store("1:*", "+FLAGS", deleted);
        co_await client.expunge();
    }
    co_await client.logout();
}

double percentile(QList<qint64> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[qsizetype(p * double(values.size() - 1))] / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qputenv("BRIVOLAN_EXTRA_CA_FILE", requiredEnv("MAIL_CA_FILE").toUtf8());
    runTask(clearInbox());

    QElapsedTimer clock;
    clock.start();
    SmtpService smtp;
    const QString from = requiredEnv("MAIL_USER6"), to = requiredEnv("MAIL_USER5");
    smtp.configure(from, requiredEnv("MAIL_HOST"), requiredEnv("MAIL_PASS6"),
                   quint16(requiredEnv("MAIL_SMTPS_PORT").toUInt()), true);
    // Sends the mails one at a time; `seen` gives the time the watcher noticed the current one.
    auto deliver = [&](const std::function<qint64()>& seen, const std::function<void()>& reset) -> QList<qint64> {
        QList<qint64> latencies;
        for (int i = 0; i < mailCount; ++i) {
            reset();
            const MessengerMail::Outgoing text{.text = QStringLiteral("latency ") + QString::number(i),
                                               .senderAddress = from,
                                               .senderName = QStringLiteral("Frank"),
                                               .kind = QStringLiteral("text"),
                                               .subject = MessengerMail::buildSubject(MessengerMail::chatId(from, to)),
                                               .recipient = to};
            runTask(smtp.sendMail(MessengerMail::compose(text, MessengerMail::newMessageId()), from, to));
            const qint64 sentAt = clock.nsecsElapsed();
            QElapsedTimer wait;
            wait.start();
            while (seen() < 0 && wait.elapsed() < 20000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            if (seen() < 0) {
                std::printf("mail %d was not seen within 20 s\n", i);
                std::exit(1);
            }
            latencies.append(seen() - sentAt);
        }
        return latencies;
    };

    QList<qint64> bareLatency;
    {
        BareIdleWatcher bare;
        bare.clock = &clock;
        bare.start();
        bareLatency = deliver([&bare] { return bare.seenAt; }, [&bare] { bare.seenAt = -1; });
    }
    runTask(clearInbox());

    qint64 handedAt = -1;
    ImapService service(messengerInbox(), [&](QList<InboxMail>) -> QCoro::Task<> {
        if (handedAt < 0)
            handedAt = clock.nsecsElapsed();
        co_return;
    });
    runTask(service.connect(requiredEnv("MAIL_USER5"), requiredEnv("MAIL_HOST"), requiredEnv("MAIL_PASS5"),
                            quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt())));
    runTask(service.startIdle());
    const QList<qint64> serviceLatency = deliver([&handedAt] { return handedAt; }, [&handedAt] { handedAt = -1; });
    runTask(service.disconnect());

    std::printf("mails=%d\n", mailCount);
    std::printf("bare_idle_ms_median=%.1f p95=%.1f\n", percentile(bareLatency, 0.5), percentile(bareLatency, 0.95));
    std::printf("service_ms_median=%.1f p95=%.1f\n", percentile(serviceLatency, 0.5), percentile(serviceLatency, 0.95));
    std::printf("ratio=%.2f\n", percentile(serviceLatency, 0.5) / percentile(bareLatency, 0.5));
    return 0;
}
