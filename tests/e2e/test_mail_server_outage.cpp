// Two installations writing to each other while the IMAP server goes down and comes back: every
// message reaches the other side exactly once.
#include "headless_process.h"
#include "test_support.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int perSide = 100;

QJsonArray everyMessage(HeadlessProcess& installation, const QString& chatId)
{
    return installation.send(command("messages", {{QStringLiteral("chatId"), chatId}, {QStringLiteral("all"), true}}))
        .value(QStringLiteral("messages"))
        .toArray();
}

// How often each text of `texts` occurs among the received messages.
QList<int> receivedCounts(const QJsonArray& messages, const QStringList& texts)
{
    QList<int> counts(texts.size(), 0);
    for (const QJsonValue& value : messages) {
        const QJsonObject message = value.toObject();
        if (message.value(QStringLiteral("is_outgoing")).toInt() != 0)
            continue;
        const qsizetype index = texts.indexOf(message.value(QStringLiteral("text")).toString());
        if (index >= 0)
            ++counts[index];
    }
    return counts;
}

QStringList statusesOf(const QJsonArray& messages, const QStringList& texts)
{
    QStringList statuses;
    for (const QString& text : texts)
        statuses << find(messages, text).value(QStringLiteral("status")).toString();
    return statuses;
}

} // namespace

class TestMailServerOutage : public QObject {
    Q_OBJECT

    QTemporaryDir _homes;

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("BRIVOLAN_EXTRA_CA_FILE", requiredEnv("MAIL_CA_FILE").toUtf8());
        qputenv("BRIVOLAN_PUSH_HOST", "127.0.0.1:1");
        qputenv("LANG", "en_US.UTF-8");
    }

    void cleanup()
    {
        mailserver("imap-start");
        keepHomesIfFailed(_homes);
    }

    void everyMessageArrivesExactlyOnce()
    {
        HeadlessProcess a(_homes.filePath(QStringLiteral("a")));
        HeadlessProcess b(_homes.filePath(QStringLiteral("b")));
        const EncryptedChat pair = beginEncryptedChat(a, b);
        QVERIFY2(!pair.chatId.isEmpty(), "the key exchange did not complete");

        const QString run = QString::number(QDateTime::currentMSecsSinceEpoch());
        QStringList fromA, fromB;
        auto postSends = [&](int from, int to) {
            for (int i = from; i < to; ++i) {
                fromA << QStringLiteral("A to B #%1 of %2").arg(i).arg(run);
                fromB << QStringLiteral("B to A #%1 of %2").arg(i).arg(run);
                a.post(
                    command("send", {{QStringLiteral("peer"), pair.emailB}, {QStringLiteral("text"), fromA.last()}}));
                b.post(
                    command("send", {{QStringLiteral("peer"), pair.emailA}, {QStringLiteral("text"), fromB.last()}}));
            }
        };
        auto answered = [&](int count) {
            for (int i = 0; i < count; ++i) {
                QVERIFY(a.answer(120000).value(QStringLiteral("ok")).toBool());
                QVERIFY(b.answer(120000).value(QStringLiteral("ok")).toBool());
            }
        };
        // A third goes out and is answered; the next third is queued as Dovecot goes away (IMAP,
        // and SMTP's login with it) and comes back; the last third follows.
        const int third = perSide / 3;
        postSends(0, third);
        answered(third);
        postSends(third, 2 * third);
        mailserver("imap-stop");
        // Shorter than the senders' retries (2 and 4 seconds apart): none of them gives up.
        QTest::qWait(2000);
        mailserver("imap-start");
        postSends(2 * third, perSide);
        answered(perSide - third);

        const QStringList delivered(perSide, QStringLiteral("delivered"));
        QCOMPARE(statusesOf(everyMessage(a, pair.chatId), fromA), delivered);
        QCOMPARE(statusesOf(everyMessage(b, pair.chatId), fromB), delivered);

        const QList<int> once(perSide, 1);
        auto allArrived = [&](HeadlessProcess& side, const QStringList& texts) {
            return !receivedCounts(everyMessage(side, pair.chatId), texts).contains(0);
        };
        QDeadlineTimer deadline(120000);
        while (!(allArrived(b, fromA) && allArrived(a, fromB)) && !deadline.hasExpired())
            a.send(command("wait", {{QStringLiteral("ms"), 500}}));
        // Time for a late second copy to show up, were one on its way.
        a.send(command("wait", {{QStringLiteral("ms"), 3000}}));
        QCOMPARE(receivedCounts(everyMessage(b, pair.chatId), fromA), once);
        QCOMPARE(receivedCounts(everyMessage(a, pair.chatId), fromB), once);
        const QString logA = a.log(), logB = b.log();
        // Both lost their IMAP connection and reconnected by themselves.
        QVERIFY(logA.contains(QStringLiteral("[App] reconnecting in")));
        QVERIFY(logB.contains(QStringLiteral("[App] reconnecting in")));
        qInfo("sends retried during the outage: %lld", qint64(logA.count(QStringLiteral("[Send] attempt 1/3 failed")) +
                                                              logB.count(QStringLiteral("[Send] attempt 1/3 failed"))));
        // Whatever step their reconnection had reached, both end connected.
        QDeadlineTimer reconnecting(30000);
        while ((a.state() != u"connected" || b.state() != u"connected") && !reconnecting.hasExpired())
            a.send(command("wait", {{QStringLiteral("ms"), 500}}));
        QCOMPARE(a.state(), QStringLiteral("connected"));
        QCOMPARE(b.state(), QStringLiteral("connected"));
    }
};

QTEST_GUILESS_MAIN(TestMailServerOutage)
#include "test_mail_server_outage.moc"
