// Mails we compose, sent through the loopback Postfix and read back from Dovecot, are what they were.
#include "core/uuid.h"
#include "mail/imap/imap_client.h"
#include "mail/smtp/smtp_client.h"
#include "messaging/messenger_mail.h"
#include "test_support.h"

#include <QCoroSignal>
#include <QTimer>
#include <QtTest>

namespace {

// Takes its arguments by value because a coroutine's frame keeps its own copies, so they stay
// alive across each suspension whatever the caller does with the originals.
QCoro::Task<> send(QByteArray mail, QString from, QString password, QString to)
{
    SmtpClient smtp(QStringLiteral("brivolan.test"));
    // A port variable that does not hold a number becomes 0, since toUInt gives 0 on failure.
    co_await smtp.connectToServer(requiredEnv("MAIL_HOST"), quint16(requiredEnv("MAIL_SMTPS_PORT").toUInt()), true);
    co_await smtp.ehlo();
    co_await smtp.authenticate(from, password, SmtpClient::Mechanism::plain);
    const QStringList recipients{to};
    const SmtpReply reply = co_await smtp.send(mail, from, recipients);
    // A refusal ends the test here with the server's own words; without this check it would show
    // up only after receive had used up its whole polling time.
    if (!reply.positive())
        throw AppError(QStringLiteral("not accepted: ") + reply.text());
    co_await smtp.quit();
}

// The mail in the recipient's INBOX whose Message-ID is `id`, fetched whole.
QCoro::Task<QByteArray> receive(QString user, QString password, QString id)
{
    ImapClient imap;
    co_await imap.connectToServer(requiredEnv("MAIL_HOST"), quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt()), true);
    co_await imap.login(user, password);
    // Acceptance over SMTP does not mean the mail is in the mailbox yet, so the inbox is polled.
    // With 100 rounds and a pause of 100 ms in each, a mail has at least 10 seconds to arrive
    // before this gives up.
    for (int attempt = 0; attempt < 100; ++attempt) {
        co_await imap.select(QStringLiteral("INBOX"));
        // IMAP's HEADER key takes the field name and the text to look for as two separate
        // arguments.
        const QList<ImapArgument> criteria{ImapArgument::atom("HEADER"),
                                           ImapArgument::string(QByteArrayLiteral("Message-ID")),
                                           ImapArgument::string(id)};
        const auto found = co_await imap.search(criteria);
        if (!found.isEmpty()) {
            // BODY.PEEK[] asks for the complete message, headers included, and unlike BODY[] does
            // not set the \Seen flag.
            const auto fetched =
                co_await imap.fetch(ImapClient::sequenceSet(found), "(UID FLAGS ENVELOPE BODY.PEEK[])");
            // An empty fetch result or an item without a body gives an empty array, which the
            // caller treats the same as a mail that never came.
            co_return fetched.value(0).body.value_or(QByteArray());
        }
        // Awaiting a timer keeps the event loop running between rounds, which a blocking sleep
        // would not.
        QTimer timer;
        timer.start(100);
        co_await qCoro(&timer, &QTimer::timeout);
    }
    co_return QByteArray();
}

} // namespace

// One data-driven test makes the whole round trip: compose a mail, send it as the first user,
// fetch it as the second, parse it and read it back as a messenger mail. The servers, accounts and
// CA file come from environment variables.
class TestMessengerMailDelivery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once ahead of all rows, so the variable naming the CA file is set before the first
    // client connects.
    void initTestCase() { qputenv("BRIVOLAN_EXTRA_CA_FILE", requiredEnv("MAIL_CA_FILE").toUtf8()); }

    // The kind given to compose is not always the kind that read reports: "text" and "file" both
    // come back as "message", and "key_exchange" as "key_exchange_request".
    void everyKindArrivesIntact_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expectedKind");
        QTest::addColumn<bool>("withAttachment");
        QTest::newRow("text") << "text"
                              << "message" << false;
        QTest::newRow("file with attachment") << "file"
                                              << "message" << true;
        QTest::newRow("key exchange request") << "key_exchange"
                                              << "key_exchange_request" << false;
        QTest::newRow("invitation") << "invite"
                                    << "invite" << false;
    }
    void everyKindArrivesIntact()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expectedKind);
        QFETCH(bool, withAttachment);
        const QString from = requiredEnv("MAIL_USER1"), to = requiredEnv("MAIL_USER2");
        // The Cyrillic letters and an emoji outside the Basic Multilingual Plane test the
        // character encoding, and the new UUID makes the text differ from run to run.
        MessengerMail::Outgoing outgoing{.text = QStringLiteral("Привет, 👋 ") + newUuid(),
                                         .senderAddress = from,
                                         .senderName = QStringLiteral("Алиса"),
                                         .kind = kind,
                                         .subject = kind == u"invite"
                                                        ? MessengerMail::inviteSubject(from, to)
                                                        : MessengerMail::buildSubject(MessengerMail::chatId(from, to)),
                                         .recipient = to,
                                         .senderPushToken = QStringLiteral("push-1")};
        // A key exchange has a fixed body and subject, so the text and subject set above are
        // replaced here before the mail is composed.
        if (kind == u"key_exchange") {
            outgoing.text = QString::fromLatin1(MessengerMail::keyExchangeBody);
            outgoing.subject = QString::fromLatin1(MessengerMail::keyExchangeSubject);
            outgoing.publicKey = QStringLiteral("cHVibGlj");
            outgoing.replyRequested = true;
        }
        // The bytes count from 0 to 250 and start over, so index 1000 holds 1000 - 3 * 251 = 247.
        // Because 251 is prime, the pattern does not line up with blocks of a round size, and a
        // lost or shifted block changes the content.
        QByteArray bytes(30000, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i % 251);
        if (withAttachment) {
            // The descriptor's file_size and file_name agree with the 30000 bytes and the
            // attachment name set below.
            outgoing.text = QStringLiteral(
                R"({"via":"imap","file_name":"отчёт.pdf","file_size":30000,"mime_type":"application/pdf"})");
            outgoing.attachmentData = bytes;
            outgoing.attachmentFilename = QStringLiteral("отчёт.pdf");
        }
        // The id is made here and handed to compose, because receive needs the same one to find
        // the mail among whatever else is in the inbox.
        const QString id = MessengerMail::newMessageId();
        runTask(send(MessengerMail::compose(outgoing, id), from, requiredEnv("MAIL_PASS1"), to));
        const QByteArray raw = runTask(receive(to, requiredEnv("MAIL_PASS2"), id));
        QVERIFY2(!raw.isEmpty(), "the mail never arrived");

        const auto mail = MimeMessage::parse(raw);
        // A failed QVERIFY returns from the test function, so the optional is not dereferenced
        // below when parsing gave nothing.
        QVERIFY(mail);
        const auto received = MessengerMail::read(*mail);
        QVERIFY(received.isMessenger);
        QCOMPARE(received.kind, expectedKind);
        QCOMPARE(mail->subject(), outgoing.subject);
        QCOMPARE(mail->senderAddress(), from);
        // An invitation's payload is compared without surrounding whitespace, while the other
        // kinds below must match exactly.
        if (kind == u"invite") {
            QCOMPARE(received.payload.trimmed(), outgoing.text);
        } else if (withAttachment) {
            QCOMPARE(received.descriptor->fileName, std::optional<QString>(QStringLiteral("отчёт.pdf")));
            const auto parts = mail->parts();
            // The parts come in a fixed order, the text at 0 and the file at 1, which is why index
            // 1 serves for both the name and the content.
            QCOMPARE(parts.size(), 2);
            QCOMPARE(parts[1].fileName, QStringLiteral("отчёт.pdf"));
            QVERIFY(mail->content(1) == bytes);
        } else {
            // Text and key exchange rows end here: the body must be unchanged, and the sender's
            // push token must have travelled with it.
            QCOMPARE(received.payload, outgoing.text);
            QCOMPARE(received.pushToken, std::optional<QString>(QStringLiteral("push-1")));
        }
    }
};

QTEST_GUILESS_MAIN(TestMessengerMailDelivery)
#include "test_messenger_mail_delivery.moc"
