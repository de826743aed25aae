// The key exchange as received: requests, answers (and answers nobody asked for), a key that
// would change, push tokens only where a key stands behind them, and invitations; and the local
// side of asking and answering when the answer cannot be sent.
#include "core/config/preference_store.h"
#include "data/services/smtp_service.h"
#include "presentation/providers/contact_notifier.h"
#include "received_mail_fixture.h"

#include <QRegularExpression>
#include <QtTest>

using namespace std::chrono_literals;

class TestKeyExchange : public QObject, protected ReceivedMailFixture {
    Q_OBJECT

    QByteArray keyExchangeMail(const QString& key, bool request)
    {
        auto mail = outgoing(anna, QStringLiteral("key_exchange"), QString::fromLatin1(MessengerMail::keyExchangeBody));
        mail.publicKey = key;
        mail.replyRequested = request;
        return MessengerMail::compose(mail, MessengerMail::newMessageId());
    }
    // Sends go to a port where nothing listens.
    void noMailServer()
    {
        _scope->smtpService()->configure(me, QStringLiteral("127.0.0.1"), QStringLiteral("p"), 1, true);
    }

private Q_SLOTS:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void keyExchangeRequestAndAcceptance()
    {
        const QString annaKey = CryptoService::generateKeyPair().publicKey;
        receive(keyExchangeMail(annaKey, true));
        const QString chatId = MessengerMail::chatId(anna, me);
        QCOMPARE(messagesOf(chatId).size(), 1);
        QCOMPARE(messagesOf(chatId)[0].type, MessageType::keyExchangeRequest);
        QCOMPARE(messagesOf(chatId)[0].text, annaKey);
        // A request is not an answer: nothing is stored until the user accepts.
        QVERIFY(!StorageService::getContact(anna));

        PreferenceStore::setKeyExchangeRequested(anna, true);
        receive(keyExchangeMail(annaKey, false));
        QCOMPARE(StorageService::getContact(anna)->publicKey, annaKey);
        QCOMPARE(_scope->contact(anna)->value()->publicKey, annaKey);
        const QList<Message> messages = messagesOf(chatId);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.last().type, MessageType::system);
        QCOMPARE(messages.last().systemNotice(), SystemNotice::keyExchangeCompleted);
    }

    // An answer is taken only while this installation has a request out to its sender, for 14
    // days: otherwise anyone could plant or swap a peer's key with a mail in the peer's name.
    void acceptanceIsTakenOnlyWhileARequestIsOut_data()
    {
        QTest::addColumn<bool>("keyStored");
        QTest::addColumn<int>("askedDaysAgo"); // negative: not asked
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("notice"); // what the chat's last system message tells; empty: none
        const QString completed = enumName(SystemNotice::keyExchangeCompleted);
        const QString ignored = enumName(SystemNotice::keyExchangeAnswerIgnored);
        QTest::newRow("first key, not asked") << false << -1 << false << QString();
        QTest::newRow("first key, asked") << false << 0 << true << completed;
        QTest::newRow("first key, asked 13 days ago") << false << 13 << true << completed;
        QTest::newRow("first key, asked 15 days ago") << false << 15 << false << QString();
        QTest::newRow("key stored, not asked") << true << -1 << false << ignored;
        QTest::newRow("key stored, asked") << true << 0 << true << enumName(SystemNotice::keyChanged);
        QTest::newRow("key stored, asked 15 days ago") << true << 15 << false << ignored;
    }
    void acceptanceIsTakenOnlyWhileARequestIsOut()
    {
        QFETCH(bool, keyStored);
        QFETCH(int, askedDaysAgo);
        QFETCH(bool, taken);
        QFETCH(QString, notice);
        const QString storedKey = CryptoService::generateKeyPair().publicKey;
        if (keyStored)
            storeAnnasKey(storedKey);
        if (askedDaysAgo >= 0)
            PreferenceStore::setKeyExchangeRequested(anna, true,
                                                     QDateTime::currentDateTimeUtc().addDays(-askedDaysAgo));
        const QString otherKey = CryptoService::generateKeyPair().publicKey;
        receive(keyExchangeMail(otherKey, false));
        const std::optional<Contact> contact = StorageService::getContact(anna);
        const std::optional<QString> expected = taken ? otherKey : keyStored ? std::optional(storedKey) : std::nullopt;
        QCOMPARE(contact ? contact->publicKey : std::nullopt, expected);
        const QList<Message> messages = messagesOf(MessengerMail::chatId(anna, me));
        const std::optional<SystemNotice> told = messages.isEmpty() ? std::nullopt : messages.last().systemNotice();
        QCOMPARE(told ? enumName(*told) : QString(), notice);
        if (taken)
            QVERIFY(!PreferenceStore::keyExchangeRequested(anna));
    }

    // A key change request that waited in the mailbox has its notice just before it, not where
    // the time it was taken in would put it.
    void aKeyChangeNoticeStandsBeforeItsRequest()
    {
        storeAnnasKey(CryptoService::generateKeyPair().publicKey);
        QString mail = QString::fromLatin1(keyExchangeMail(CryptoService::generateKeyPair().publicKey, true));
        mail.replace(QRegularExpression(QStringLiteral("(?m)^Date: [^\r]*")),
                     QStringLiteral("Date: ") +
                         QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::RFC2822Date));
        mail.remove(QRegularExpression(QStringLiteral("(?m)^X-SC-Sent-At: [^\r]*\r\n")));
        receive(mail.toLatin1());
        receive(textMail(anna, QStringLiteral("are you there?")));
        const QList<Message> messages = messagesOf(MessengerMail::chatId(anna, me));
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages[0].systemNotice(), SystemNotice::keyChangeRequested);
        QCOMPARE(messages[1].type, MessageType::keyExchangeRequest);
    }

    // A request in the name of a peer whose key is stored is a key change: told in the chat, the
    // key kept until the user accepts, and declining keeps the chat, its history and the key.
    void requestForAKnownPeerIsAKeyChange()
    {
        const QString storedKey = CryptoService::generateKeyPair().publicKey;
        storeAnnasKey(storedKey);
        receive(textMail(anna, QStringLiteral("see you at eight")));
        receive(keyExchangeMail(CryptoService::generateKeyPair().publicKey, true));
        const QString chatId = MessengerMail::chatId(anna, me);
        QList<Message> messages = messagesOf(chatId);
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages[1].systemNotice(), SystemNotice::keyChangeRequested);
        QCOMPARE(messages[2].type, MessageType::keyExchangeRequest);
        QCOMPARE(StorageService::getContact(anna)->publicKey, storedKey);

        runTask(repository()->rejectKeyExchange(*StorageService::getChat(chatId)));
        messages = messagesOf(chatId);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0].text, QStringLiteral("see you at eight"));
        QVERIFY(StorageService::getChat(chatId));
        QCOMPARE(StorageService::getContact(anna)->publicKey, storedKey);
    }

    // A push token in a mail is taken only where an established key stands behind the mail.
    void pushTokensOnlyFromEstablishedKeys()
    {
        const QString token = QStringLiteral("6f1c1d7e-0000-4000-8000-000000000001");
        auto request =
            outgoing(anna, QStringLiteral("key_exchange"), QString::fromLatin1(MessengerMail::keyExchangeBody));
        request.publicKey = CryptoService::generateKeyPair().publicKey;
        request.replyRequested = true;
        request.senderPushToken = token;
        receive(MessengerMail::compose(request, MessengerMail::newMessageId()));
        auto text = outgoing(anna, QStringLiteral("text"), QStringLiteral("hello"));
        text.senderPushToken = token;
        receive(MessengerMail::compose(text, MessengerMail::newMessageId()));
        QVERIFY(!PreferenceStore::contactPushToken(anna));

        PreferenceStore::setKeyExchangeRequested(anna, true);
        request.replyRequested = false;
        receive(MessengerMail::compose(request, MessengerMail::newMessageId()));
        QCOMPARE(PreferenceStore::contactPushToken(anna), token);
    }

    void keyExchangeWithoutKeyIsAMessage()
    {
        receive(MessengerMail::compose(outgoing(anna, QStringLiteral("key_exchange"), QStringLiteral("no key here")),
                                       MessengerMail::newMessageId()));
        const QList<Message> messages = messagesOf(MessengerMail::chatId(anna, me));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].type, MessageType::keyExchange);
    }

    void invitationMakesNothing()
    {
        receive(MessengerMail::compose(outgoing(anna, QStringLiteral("invite"), QStringLiteral("join me")),
                                       MessengerMail::newMessageId()));
        QCOMPARE(StorageService::getAllChats().size(), 0);
    }

    // Accepting stores the key and replaces the request with the fixed text, even when the answer
    // cannot be sent.
    void acceptingCompletesLocally()
    {
        noMailServer();
        const QString chatId = MessengerMail::chatId(me, anna);
        Message request;
        request.id = QStringLiteral("req");
        request.chatId = chatId;
        request.type = MessageType::keyExchangeRequest;
        request.text = QStringLiteral("KEY");
        request.sentAt = DateTime::now();
        StorageService::saveMessage(request);
        const QString key = CryptoService::generateKeyPair().publicKey;
        runTask(repository()->acceptKeyExchange(chatId, QStringLiteral("Chats.anna@y_test"), anna, key), 30s);
        QCOMPARE(StorageService::getContact(anna)->publicKey, key);
        QCOMPARE(_scope->contact(anna)->value()->publicKey, key);
        const QList<Message> messages = StorageService::getMessages(chatId);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].type, MessageType::system);
        QCOMPARE(messages[0].systemNotice(), SystemNotice::keyExchangeAccepted);
    }

    // A failed request still marks the peer as asked, so that its answer is accepted.
    void initiatingRemembersTheRequest()
    {
        noMailServer();
        QVERIFY_THROWS_EXCEPTION(std::exception, runTask(repository()->initiateKeyExchange(anna), 60s));
        QVERIFY(PreferenceStore::keyExchangeRequested(anna));
        PreferenceStore::setKeyExchangeRequested(anna, false);
    }
};

QTEST_GUILESS_MAIN(TestKeyExchange)
#include "test_key_exchange.moc"
