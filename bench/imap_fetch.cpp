// UID FETCH of 2,000 mails of about 10 KB (BODY.PEEK[]) from the loopback Dovecot through our
// client and parser, against the same command on a bare QSslSocket that only reads until the
// tagged OK. Needs the loopback mail server: scripts/mailserver up; eval "$(scripts/mailserver env)".
#include "core/uuid.h"
#include "mail/imap/imap_client.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int mailCount = 2000;

QByteArray tenKilobyteMail(int i)
{
    QByteArray body;
    while (body.size() < 10000)
        body += "Line " + QByteArray::number(body.size()) + " of mail " + QByteArray::number(i) +
                ", padded so that the body holds about ten kilobytes.\r\n";
    return "From: <a@brivolan.test>\r\nTo: <b@brivolan.test>\r\nSubject: bench " + QByteArray::number(i) +
           "\r\nMessage-ID: <" + newUuid().toUtf8() + "@brivolan.test>\r\n\r\n" + body;
}

QCoro::Task<QString> fill(ImapClient* client)
{
    const QString folder = QStringLiteral("INBOX/bench-") + newUuid().left(8);
    co_await client->create(folder);
    for (int i = 0; i < mailCount; ++i) {
        const QList<QByteArray> noFlags;
        co_await client->append(folder, noFlags, tenKilobyteMail(i));
    }
    co_return folder;
}

// The baseline: the same command on a bare socket, reading until its tagged completion.
qint64 bareFetch(const QString& folder)
{
    QSslSocket socket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromPath(requiredEnv("MAIL_CA_FILE")));
    socket.setSslConfiguration(configuration);
    socket.connectToHostEncrypted(requiredEnv("MAIL_HOST"), quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt()));
    socket.waitForEncrypted(10000);
    auto exchange = [&socket](const QByteArray& command, const QByteArray& done) {
        socket.write(command);
        QByteArray seen;
        while (true) {
            if (!socket.waitForReadyRead(30000))
                return;
            seen += socket.readAll();
            if (seen.contains(done))
                return;
            seen = seen.right(done.size()); // keep only what a split tag could need
        }
    };
    exchange("", "* OK");
    exchange("b1 LOGIN \"" + requiredEnv("MAIL_USER1").toUtf8() + "\" \"" + requiredEnv("MAIL_PASS1").toUtf8() +
                 "\"\r\n",
             "b1 OK");
    exchange("b2 SELECT \"" + folder.toUtf8() + "\"\r\n", "b2 OK");
    QElapsedTimer clock;
    clock.start();
    exchange("b3 UID FETCH 1:* (UID BODY.PEEK[])\r\n", "\r\nb3 OK");
    const qint64 ns = clock.nsecsElapsed();
    socket.write("b4 LOGOUT\r\n");
    socket.waitForBytesWritten(1000);
    return ns;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qputenv("BRIVOLAN_EXTRA_CA_FILE", requiredEnv("MAIL_CA_FILE").toUtf8());
    ImapClient client;
    runTask(client.connectToServer(requiredEnv("MAIL_HOST"), quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt()), true));
    runTask(client.login(requiredEnv("MAIL_USER1"), requiredEnv("MAIL_PASS1")), std::chrono::minutes(1));
    const QString folder = runTask(fill(&client), std::chrono::minutes(10));
    runTask(client.select(folder));

    constexpr int rounds = 5;
    QList<qint64> ours, bare;
    qsizetype bytes = 0;
    for (int round = 0; round < rounds; ++round) {
        bare.append(bareFetch(folder));
        QElapsedTimer clock;
        clock.start();
        const auto fetched = runTask(client.uidFetch("1:*", "(UID BODY.PEEK[])"), std::chrono::minutes(2));
        ours.append(clock.nsecsElapsed());
        bytes = 0;
        for (const ImapFetch& message : fetched)
            bytes += message.body ? message.body->size() : 0;
        if (fetched.size() != mailCount)
            std::printf("fetched %lld of %d\n", static_cast<long long>(fetched.size()), mailCount);
    }
    runTask(client.select(QStringLiteral("INBOX")));
    runTask(client.deleteMailbox(folder));
    std::sort(ours.begin(), ours.end());
    std::sort(bare.begin(), bare.end());
    std::printf("mails=%d body_bytes=%lld rounds=%d\n", mailCount, static_cast<long long>(bytes), rounds);
    std::printf("bare_socket_ms_median=%.1f\n", bare[rounds / 2] / 1e6);
    std::printf("client_ms_median=%.1f\n", ours[rounds / 2] / 1e6);
    std::printf("ratio=%.2f\n", double(ours[rounds / 2]) / double(bare[rounds / 2]));
    return 0;
}
