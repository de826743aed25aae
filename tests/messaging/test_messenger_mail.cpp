/*
 * Checks how a mail is recognised as the messenger's own, what is read out of it, and what is
 * written into a composed one. The reading tests build raw mails from header and body bytes or
 * load them from sample files, parse them into a MimeMessage and hand that to MessengerMail. The
 * composing tests go the other way: they fill in an Outgoing, compose it, then parse the bytes
 * again and look at subject, headers and text. Two environment variables, set once before the
 * tests, supply the support address and the message id domain that some expected values rely on.
 */
#include "messaging/messenger_mail.h"

#include <QFile>
#include <QtTest>

namespace {

// Ends the whole run with qFatal when the bytes do not parse. The QVERIFY macros cannot be used
// here, because on failure they return without a value and this helper has to return a mail.
MimeMessage mailOf(const QByteArray& raw)
{
    const auto parsed = MimeMessage::parse(raw);
    if (!parsed)
        qFatal("test mail did not parse");
    return *parsed;
}

// MAIL_CORPUS has to be defined as a string literal when this is compiled, since it is joined to
// the slash inside QStringLiteral.
QByteArray corpus(const char* name)
{
    QFile file(QStringLiteral(MAIL_CORPUS "/") + QLatin1String(name));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The headers must be empty or end with a CRLF of their own. The CRLF added after them is then the
// blank line that ends the header block; without that ending it would merely close the last
// header, and the body would be read as more headers.
QByteArray simpleMail(const QByteArray& headers, const QByteArray& body)
{
    return "From: a@x.test\r\nTo: b@y.test\r\n" + headers + "\r\n" + body;
}

MessengerMail::Outgoing textTo(const QString& recipient)
{
    return {.text = QStringLiteral("Привет"),
            .senderAddress = QStringLiteral("anna@x.test"),
            .senderName = QStringLiteral("Anna"),
            .kind = QStringLiteral("text"),
            .subject = MessengerMail::buildSubject(MessengerMail::chatId(QStringLiteral("anna@x.test"), recipient)),
            .recipient = recipient};
}

} // namespace

class TestMessengerMail : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once, ahead of the test functions. The support address decides which chats
    // become system_support, and the domain is what new message ids end with.
    void initTestCase()
    {
        qputenv("BRIVOLAN_SUPPORT_ADDRESS", "help@brivolan.test");
        qputenv("BRIVOLAN_MESSAGE_ID_DOMAIN", "ids.brivolan.test");
    }

    void recognition_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<bool>("messenger");
        QTest::newRow("app header, other version")
            << QByteArray("X-Brivolan-App: Brivolan/9.1\r\nSubject: hi\r\n") << true;
        // Header names are compared without regard to case, unlike the subject, where a lower-case
        // "brivolan" is not enough.
        QTest::newRow("app header in another case") << QByteArray("x-brivolan-app: Brivolan/1.0\r\n") << true;
        QTest::newRow("app header of another program") << QByteArray("X-Brivolan-App: Other/1.0\r\n") << false;
        QTest::newRow("chat subject") << QByteArray("Subject: Brivolan [a@x.test:b@y.test]\r\n") << true;
        // The chat marker has to stand at the start of the subject: with "Re: " before it and no
        // app header, the mail is not the messenger's.
        QTest::newRow("reply prefix") << QByteArray("Subject: Re: Brivolan [a@x.test:b@y.test]\r\n") << false;
        QTest::newRow("session subject") << QByteArray("Subject: Brivolan Session\r\n") << true;
        // The session subject must match as a whole, so extra words after it make it an ordinary
        // mail.
        QTest::newRow("session subject and more") << QByteArray("Subject: Brivolan Session 2\r\n") << false;
        QTest::newRow("key exchange subject") << QByteArray("Subject: Brivolan Key Exchange\r\n") << true;
        QTest::newRow("subject in another case") << QByteArray("Subject: brivolan [a:b]\r\n") << false;
        // The subject is decoded before it is compared. In this encoding the underscore stands for
        // a space and =D0=B0 for one Cyrillic letter, so the text does begin with "Brivolan [".
        QTest::newRow("encoded chat subject") << QByteArray("Subject: =?UTF-8?Q?Brivolan_[=D0=B0@x:b@y]?=\r\n") << true;
        QTest::newRow("no subject") << QByteArray() << false;
    }
    void recognition()
    {
        QFETCH(QByteArray, headers);
        QFETCH(bool, messenger);
        QCOMPARE(MessengerMail::isMessengerMessage(mailOf(simpleMail(headers, "x\r\n"))), messenger);
    }

    void metadataReading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("body"); // empty: no metadata
        QTest::newRow("one line") << R"({"_mc":1,"type":"text","body":"hi"})"
                                  << "hi";
        // The metadata need not be the first line; a line that is not metadata is passed over.
        QTest::newRow("greeting line first") << "Hello!\r\n{\"_mc\":1,\"type\":\"text\",\"body\":\"second\"}\r\n"
                                             << "second";
        // The pieces are joined with nothing between them, so "bo" and "dy" become the key "body"
        // and "re" and "lay" the word "relay". Keeping the line breaks would leave them inside
        // JSON strings, where they are not allowed.
        QTest::newRow("wrapped into three lines")
            << "{\"_mc\":1,\"type\":\"text\",\"bo\r\ndy\":\"wrapped by a re\r\nlay\"}"
            << "wrapped by a relay";
        // Joining both lines gives an object that is never closed, so the second line has to be
        // tried by itself, without the spaces around it.
        QTest::newRow("broken line then a valid one")
            << "{\"_mc\":1,\"type\":\r\n  {\"_mc\":1,\"type\":\"text\",\"body\":\"later\"}  \r\n"
            << "later";
        QTest::newRow("marker not quoted") << R"({_mc:1,"type":"text","body":"x"})"
                                           << "";
        // The quoted marker is enough even where it is a value and not a key: this object is still
        // read, and its body is the marker text.
        QTest::newRow("marker only as a value") << R"({"type":"text","body":"_mc"})"
                                                << "_mc";
        // Valid JSON that holds the marker, but not an object, so it has no fields to read.
        QTest::newRow("array with the marker") << R"(["_mc"])"
                                               << "";
        QTest::newRow("plain text") << "just words"
                                    << "";
        // The object itself is one level. With 63 arrays inside it the depth is 64, which is still
        // read; with 64 arrays it is 65, which is refused.
        const auto nested = [](int depth) { return QString(depth, u'[') + QString(depth, u']'); };
        QTest::newRow("nested as deep as allowed") << R"({"_mc":1,"body":"deep","x":)" + nested(63) + u'}' << "deep";
        QTest::newRow("nested a level too deep") << R"({"_mc":1,"body":"deep","x":)" + nested(64) + u'}' << "";
        QTest::newRow("nested 100,000 deep") << R"({"_mc":1,"body":"deep","x":)" + nested(100000) + u'}' << "";
        // The 100 brackets would pass the depth limit if they were counted, but they are text
        // inside a string. The escaped quote after them does not end that string, so the two
        // braces that follow are text as well.
        QTest::newRow("brackets inside a string do not nest")
            << "{\"_mc\":1,\"body\":\"" + QString(100, u'[') + "\\\"{{\"}" << QString(100, u'[') + "\"{{";
    }
    // An empty expected body means that no metadata may be found, so a row cannot describe
    // metadata whose body is empty. The last check, for a mail without any text, does not depend
    // on the row.
    void metadataReading()
    {
        QFETCH(QString, text);
        QFETCH(QString, body);
        const auto metadata = MessengerMail::parseBodyMetadata(text);
        QCOMPARE(bool(metadata), !body.isEmpty());
        if (metadata)
            QCOMPARE(QString::fromStdString((*metadata)["body"].get<std::string>()), body);
        QVERIFY(!MessengerMail::parseBodyMetadata(std::nullopt));
    }

    // A messageType of -1 means that none is set, as for sessions, invitations and key exchanges
    // that carry a key.
    void kinds_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("messageType");
        QTest::addColumn<bool>("encrypted");
        const QByteArray chat = "Subject: Brivolan [a@x.test:b@y.test]\r\n";
        // The headers and the body here name two different kinds, session_start and a key exchange
        // with a key; the session wins and the key exchange is not acted on.
        QTest::newRow("session beats everything")
            << QByteArray("Subject: Brivolan Session\r\nX-SC-Type: session_start\r\n")
            << QByteArray(R"({"_mc":1,"type":"key_exchange","public_key":"K","body":"x"})") << "session" << -1 << false;
        QTest::newRow("invite by header") << chat + "X-SC-Type: invite\r\n"
                                          << QByteArray("Join me!") << "invite" << -1 << false;
        QTest::newRow("key exchange request")
            << QByteArray("Subject: Brivolan Key Exchange\r\n")
            << QByteArray(
                   R"({"_mc":1,"type":"key_exchange","body":"Brivolan key exchange.","public_key":"K","reply_requested":true})")
            << "key_exchange_request" << -1 << false;
        // No reply_requested makes it an acceptance. The metadata has no public_key, so the key is
        // taken from the X-SC-Public-Key header.
        QTest::newRow("key exchange acceptance, key from the header")
            << QByteArray("Subject: Brivolan Key Exchange\r\nX-SC-Public-Key: K\r\n")
            << QByteArray(R"({"_mc":1,"type":"key_exchange","body":"Brivolan key exchange."})")
            << "key_exchange_acceptance" << -1 << false;
        // With a key in neither place there is nothing to ask or answer with, so it stays a
        // message, though one of type keyExchange.
        QTest::newRow("key exchange without a key is a message")
            << QByteArray("Subject: Brivolan Key Exchange\r\n")
            << QByteArray(R"({"_mc":1,"type":"key_exchange","body":"b"})") << "message" << int(MessageType::keyExchange)
            << false;
        QTest::newRow("encrypted text") << chat
                                        << QByteArray(R"({"_mc":1,"type":"text","body":"ZW52","encrypted":true})")
                                        << "message" << int(MessageType::text) << true;
        // The body is not JSON, so the header alone marks it as encrypted. The value must be
        // exactly "true", as the next row shows.
        QTest::newRow("encrypted by the header") << chat + "X-SC-Encrypted: true\r\n"
                                                 << QByteArray("ZW52") << "message" << int(MessageType::text) << true;
        QTest::newRow("header in capitals does not count")
            << chat + "X-SC-Encrypted: True\r\n"
            << QByteArray("x") << "message" << int(MessageType::text) << false;
        QTest::newRow("unknown type is text") << chat << QByteArray(R"({"_mc":1,"type":"sticker","body":"x"})")
                                              << "message" << int(MessageType::text) << false;
        // The type in a refused body must not count either: it names a key exchange, yet the
        // result is a plain text message.
        QTest::newRow("deep body is a message without metadata")
            << chat
            << R"({"_mc":1,"type":"key_exchange","x":)" + QByteArray(100000, '[') + QByteArray(100000, ']') + '}'
            << "message" << int(MessageType::text) << false;
        // A bare CR is no line break: the second "header" is part of the first one's value.
        QTest::newRow("bare CR cannot add a header") << chat + "X-SC-Encrypted: false\rX-SC-Type: session_start\r\n"
                                                     << QByteArray("x") << "message" << int(MessageType::text) << false;
        QTest::newRow("audio") << chat << QByteArray(R"({"_mc":1,"type":"audio","body":"x"})") << "message"
                               << int(MessageType::audio) << false;
    }
    void kinds()
    {
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, body);
        QFETCH(QString, kind);
        QFETCH(int, messageType);
        QFETCH(bool, encrypted);
        const auto received = MessengerMail::read(mailOf(simpleMail(headers, body + "\r\n")));
        QCOMPARE(received.kind, kind);
        // The optional type is turned into a number so that a missing one can be compared with the
        // -1 of the table.
        QCOMPARE(received.messageType ? int(*received.messageType) : -1, messageType);
        QCOMPARE(received.encrypted, encrypted);
    }

    void corpusOfRealShapes()
    {
        const auto nested = MessengerMail::read(mailOf(corpus("nested_multipart_with_greeting.eml")));
        QVERIFY(nested.isMessenger);
        QCOMPARE(nested.kind, QStringLiteral("message"));
        QCOMPARE(nested.payload, QStringLiteral("Grüße aus Köln"));
        QCOMPARE(nested.pushToken, std::optional<QString>(QStringLiteral("tok-1")));
        QCOMPARE(nested.replyTo, std::optional<QString>(QStringLiteral("m-41"))); // the first header counts
        // The subject has text before the chat marker and comes back fully decoded, as one string.
        QCOMPARE(mailOf(corpus("nested_multipart_with_greeting.eml")).subject(),
                 QStringLiteral("Привет Brivolan [jorg@example.org:bob@brivolan.test]"));
        QCOMPARE(mailOf(corpus("nested_multipart_with_greeting.eml")).senderAddress(),
                 QStringLiteral("jorg@example.org"));

        const auto wrapped = MessengerMail::read(mailOf(corpus("wrapped_metadata_no_date.eml")));
        QCOMPARE(wrapped.messageType, std::optional<MessageType>(MessageType::image));
        QVERIFY(!wrapped.encrypted);
        // On failure QVERIFY leaves the test here, before the lines below reach into the
        // descriptor.
        QVERIFY(wrapped.descriptor);
        QCOMPARE(wrapped.descriptor->fileName, std::optional<QString>(QStringLiteral("f.jpg")));
        QCOMPARE(wrapped.descriptor->fileSize, std::optional<qint64>(1234));
        // The key bundle is handed on as JSON text, not taken apart into its fields.
        QCOMPARE(wrapped.descriptor->keyBundle, std::optional<QString>(QStringLiteral(R"({"k":"a","n":"b"})")));
        // A mail without a Date header gives no date at all, so callers have to handle its
        // absence.
        QVERIFY(!mailOf(corpus("wrapped_metadata_no_date.eml")).date());

        QCOMPARE(MessengerMail::read(mailOf(corpus("reply_prefix_not_messenger.eml"))).kind, QStringLiteral("none"));
        const auto ping = MessengerMail::read(mailOf(corpus("session_ping.eml")));
        QCOMPARE(ping.kind, QStringLiteral("session"));
        QVERIFY(!ping.encrypted);
    }

    void fileDescriptors_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("failed");
        QTest::newRow("attachment form")
            << R"({"via":"imap","file_name":"a.pdf","file_size":3,"mime_type":"application/pdf"})"
            << "a.pdf" << false;
        QTest::newRow("not JSON") << "a.pdf"
                                  << "" << true;
        QTest::newRow("not an object") << "[1]"
                                       << "" << true;
        // The error is set because the size is text, but the name is kept. A descriptor with an
        // error can therefore still hold usable fields.
        QTest::newRow("size as text keeps the name") << R"({"file_name":"a.pdf","file_size":"3"})"
                                                     << "a.pdf" << true;
        QTest::newRow("name of the wrong type") << R"({"url":"u","file_name":5})"
                                                << "" << true;
        // The name stands before the deep part and is valid, yet it is lost: unlike a wrong field
        // type, too much nesting rejects the payload as a whole.
        QTest::newRow("nested 100,000 deep")
            << R"({"file_name":"a.pdf","x":)" + QString(100000, u'[') + QString(100000, u']') + u'}' << "" << true;
    }
    void fileDescriptors()
    {
        QFETCH(QString, payload);
        QFETCH(QString, fileName);
        QFETCH(bool, failed);
        const auto descriptor = MessengerMail::readFileDescriptor(payload);
        QCOMPARE(descriptor.fileName.value_or(QString()), fileName);
        QCOMPARE(bool(descriptor.error), failed);
    }

    void chatIdentifiersAndSubjects()
    {
        // Both addresses are put in lower case and sorted, so "anna" comes before "zed" although
        // Zed was given first. Both sides of a chat thus arrive at the same id.
        QCOMPARE(MessengerMail::chatId(QStringLiteral("Zed@X.test"), QStringLiteral("anna@x.test")),
                 QStringLiteral("anna@x.test:zed@x.test"));
        // The support address, in whatever case, gives one fixed id that does not contain the
        // other address.
        QCOMPARE(MessengerMail::chatId(QStringLiteral("HELP@brivolan.test"), QStringLiteral("a@x.test")),
                 QStringLiteral("system_support"));
        // The invitation subject, unlike the chat id, keeps the order and the case of the
        // addresses as given.
        QCOMPARE(MessengerMail::inviteSubject(QStringLiteral("Zed@X.test"), QStringLiteral("anna@x.test")),
                 QStringLiteral("Brivolan [Zed@X.test:anna@x.test]"));
        QVERIFY(MessengerMail::newMessageId().endsWith(QStringLiteral("@ids.brivolan.test>")));
    }

    void composedMetadata_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("metadata");
        QTest::newRow("plain text") << "plain" << QByteArray(R"({"_mc":1,"type":"text","body":"Привет"})");
        QTest::newRow("encrypted with reply and token")
            << "encrypted"
            << QByteArray(
                   R"({"_mc":1,"type":"text","body":"ZW52ZWxvcGU=","encrypted":true,"reply_to":"m-1","push_token":"t-1"})");
        QTest::newRow("key exchange request")
            << "request"
            << QByteArray(
                   R"({"_mc":1,"type":"key_exchange","body":"Brivolan key exchange.","public_key":"PK=","reply_requested":true})");
        QTest::newRow("acceptance has no reply_requested")
            << "acceptance"
            << QByteArray(R"({"_mc":1,"type":"key_exchange","body":"Brivolan key exchange.","public_key":"PK="})");
    }
    void composedMetadata()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, metadata);
        MessengerMail::Outgoing outgoing = textTo(QStringLiteral("bob@y.test"));
        // These names must match the first column of the table. "plain" has no branch and sends
        // the mail as textTo made it.
        if (name == u"encrypted") {
            // The encrypted body takes the place of the text: the expected metadata holds the
            // envelope, and the readable "Привет" must not appear in it.
            outgoing.encryptedBody = QStringLiteral("ZW52ZWxvcGU=");
            outgoing.replyToId = QStringLiteral("m-1");
            outgoing.senderPushToken = QStringLiteral("t-1");
        } else if (name == u"request" || name == u"acceptance") {
            outgoing.kind = QStringLiteral("key_exchange");
            outgoing.text = QString::fromLatin1(MessengerMail::keyExchangeBody);
            outgoing.publicKey = QStringLiteral("PK=");
            // Request and acceptance differ in this flag alone, and false leaves reply_requested
            // out altogether, which is how the reading side tells them apart.
            outgoing.replyRequested = name == u"request";
        }
        const QString id = MessengerMail::newMessageId();
        const QByteArray raw = MessengerMail::compose(outgoing, id);
        const MimeMessage mail = mailOf(raw);
        QCOMPARE(mail.text()->trimmed().toUtf8(), metadata);
        QCOMPARE(mail.header("Message-ID"), std::optional<QString>(id));
        QCOMPARE(mail.header("X-Brivolan-App"), std::optional<QString>(QStringLiteral("Brivolan/1.0")));
        // Text and key exchange mails name their type in the metadata, not in this header;
        // invitations are the ones that use it.
        QVERIFY(!mail.header("X-SC-Type"));
        QVERIFY(MessengerMail::isMessengerMessage(mail));
    }

    void plainTextToSupportAndInvitations()
    {
        const MimeMessage support =
            mailOf(MessengerMail::compose(textTo(QStringLiteral("Help@Brivolan.test")), MessengerMail::newMessageId()));
        QCOMPARE(support.subject(), QStringLiteral("Brivolan [system_support]"));
        QCOMPARE(support.text()->trimmed(), QStringLiteral("Привет"));
        QVERIFY(!support.header("X-SC-Type"));

        // An invitation is also plain words without metadata, so its type has to travel in the
        // X-SC-Type header. Reading the composed mail back shows that the header is enough.
        MessengerMail::Outgoing invite = textTo(QStringLiteral("new@y.test"));
        invite.kind = QStringLiteral("invite");
        invite.text = QStringLiteral("Join me on Brivolan");
        const MimeMessage mail = mailOf(MessengerMail::compose(invite, MessengerMail::newMessageId()));
        QCOMPARE(mail.header("X-SC-Type"), std::optional<QString>(QStringLiteral("invite")));
        QCOMPARE(mail.text()->trimmed(), QStringLiteral("Join me on Brivolan"));
        QCOMPARE(MessengerMail::read(mail).kind, QStringLiteral("invite"));
    }

    // The body is an empty JSON object without the marker, so it yields no metadata; the subject
    // is what makes the reading side see a session.
    void sessionPing()
    {
        const MimeMessage ping =
            mailOf(MessengerMail::composeSessionPing(QStringLiteral("me@x.test"), QStringLiteral("dev-1")));
        QCOMPARE(ping.subject(), QStringLiteral("Brivolan Session"));
        QCOMPARE(ping.senderAddress(), QStringLiteral("me@x.test"));
        QCOMPARE(ping.header("X-SC-Device-Id"), std::optional<QString>(QStringLiteral("dev-1")));
        QCOMPARE(ping.text()->trimmed(), QStringLiteral("{}"));
        QVERIFY(ping.header("Message-ID"));
        QCOMPARE(MessengerMail::read(ping).kind, QStringLiteral("session"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMessengerMail)
#include "test_messenger_mail.moc"
