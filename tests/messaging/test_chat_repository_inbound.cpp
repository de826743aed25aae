// Inbound processing of received mails, fed as they come from the INBOX: messages, chats and
// contacts as stored, decryption, key exchanges (and answers nobody asked for), files, invitations,
// session pings (and strangers dressed as them), the order of overlapping hand-overs.
#include "core/app_paths.h"
#include "core/config/app_config.h"
#include "core/config/deployment_config.h"
#include "core/config/memory_credential_store.h"
#include "core/config/preference_store.h"
#include "core/log/diagnostic_log.h"
#include "core/own_files.h"
#include "data/services/cloud_storage_service.h"
#include "data/services/crypto_service.h"
#include "data/services/storage_service.h"
#include "installation_fixture.h"
#include "l10n/app_localizations.h"
#include "messaging/chat_repository.h"
#include "messaging/messenger_mail.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/chat_list_notifier.h"
#include "presentation/providers/connection_notifier.h"
#include "presentation/providers/contact_notifier.h"
#include "presentation/providers/messages_notifier.h"
#include "test_support.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <memory>

namespace {

// The account under test: init builds the installation for this address, and it is the recipient
// that outgoing() puts into the mails. The other address is the correspondent; no contact for her
// exists until a test stores one or a key exchange makes one.
const QString me = QStringLiteral("carol@x.test");
const QString anna = QStringLiteral("anna@y.test");

// UID 7 is what a test gets when the UID does not matter to it. Tests that hand over several mails
// in one pass, or the same mail again, give UIDs of their own.
InboxMail fetched(const QByteArray& mail, qint64 uid = 7)
{
    return {.uid = uid, .content = mail};
}

// Fills the fields common to all the kinds of mail here. A test adds what its case needs
// (encryptedBody, publicKey, replyRequested, senderPushToken, an attachment) before it composes
// the mail. The subject carries the chat id formed from the sender and the account, so it has to
// follow `from`. The name stays the same whatever the address is.
MessengerMail::Outgoing outgoing(const QString& from, const QString& kind, const QString& text)
{
    return {.text = text,
            .senderAddress = from,
            .senderName = QStringLiteral("Anna"),
            .kind = kind,
            .subject = MessengerMail::buildSubject(MessengerMail::chatId(from, me)),
            .recipient = me};
}

// The default argument is evaluated at each call, so two calls without an id make two different
// mails. Pass an id to build the same mail twice, as the tests of repeated delivery do.
QByteArray textMail(const QString& from, const QString& text, const QString& id = MessengerMail::newMessageId())
{
    return MessengerMail::compose(outgoing(from, QStringLiteral("text"), text), id);
}

} // namespace

// Tests hand raw mails to the repository of a real AppScope and then read StorageService, the log,
// the preferences or the scope's holders for the result. Nothing of the repository itself is
// replaced; what a test swaps is at most the credential store underneath it.
class TestChatRepositoryInbound : public QObject {
    Q_OBJECT

    std::unique_ptr<InstallationFixture> _installation;
    // Has to go before the installation it works on. cleanup resets it after each run, so init
    // never replaces the installation under a living scope.
    std::unique_ptr<AppScope> _scope;
    // Kept so that a test which puts its own store into AppConfig can wrap this one and set it
    // back afterwards.
    std::shared_ptr<MemoryCredentialStore> _store;
    CryptoService::KeyPair _keys;

    // Asked of the scope at each use, so no pointer outlives the scope of its own test run. It is
    // valid between init and cleanup.
    ChatRepository* repository() { return _scope->chatRepository(); }
    // `count` texts from Anna encrypted to the account, "secret words 0" on, under UIDs from `firstUid`.
    QList<InboxMail> encryptedPass(int count, qint64 firstUid)
    {
        // Number and UID rise together: encryptedPass(3, 70) gives "secret words 0" under UID 70,
        // "secret words 1" under 71 and "secret words 2" under 72.
        QList<InboxMail> pass;
        for (int i = 0; i < count; ++i) {
            // The text field has no number, the envelope has. A numbered text found in storage can
            // therefore have come only from decrypting the envelope.
            auto mail = outgoing(anna, QStringLiteral("text"), QStringLiteral("secret words"));
            mail.encryptedBody = CryptoService::encrypt(QStringLiteral("secret words %1").arg(i), _keys.publicKey);
            pass.append(fetched(MessengerMail::compose(mail, MessengerMail::newMessageId()), firstUid + i));
        }
        return pass;
    }
    // One call is one pass with one mail, run to its end, so a test may look at storage right
    // after it. Several tests send different mails under the default UID and expect both to be
    // stored: a mail is known again by its Message-ID, not by the UID alone.
    void receive(const QByteArray& mail, qint64 uid = 7) { runTask(repository()->onRawMessage(fetched(mail, uid))); }
    // Reads what is stored rather than what the scope's holders show, so a result seen here does
    // not depend on a holder having been refreshed.
    QList<Message> messagesOf(const QString& chatId) { return StorageService::getMessages(chatId); }

private Q_SLOTS:
    // Qt Test runs this before each test function and before each row of a data-driven one, so
    // chats, contacts and preferences of one row do not reach the next. The scope comes last
    // because it works on the installation. A _data function runs before it and can use neither
    // _scope nor the row's _keys.
    void init()
    {
        _installation = std::make_unique<InstallationFixture>(me);
        _store = _installation->store;
        _keys = _installation->keys;
        _scope = std::make_unique<AppScope>();
    }
    void cleanup() { _scope.reset(); }

    // A first text creates the chat (correspondent first) with one unread; no contact is made.
    void firstTextCreatesTheChat()
    {
        // The id is held so that the same mail can be built a second time at the end of the test.
        const QString id = MessengerMail::newMessageId();
        receive(textMail(anna, QStringLiteral("hello"), id));
        const QString chatId = MessengerMail::chatId(anna, me);
        const auto chat = StorageService::getChat(chatId);
        // QVERIFY leaves the function when it fails, so the lines below may dereference the
        // optional.
        QVERIFY(chat);
        QCOMPARE(chat->memberEmails, (QStringList{anna, me}));
        QCOMPARE(chat->unreadCount, 1);
        // The dot of y.test is stored as an underscore. The one dot left parts the parent "Chats"
        // from the chat's own name.
        QCOMPARE(chat->imapFolder, QStringLiteral("Chats.anna@y_test"));
        const QList<Message> messages = messagesOf(chatId);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].id, id);
        QCOMPARE(messages[0].text, QStringLiteral("hello"));
        QCOMPARE(messages[0].status, MessageStatus::delivered);
        QCOMPARE(messages[0].imapUid, 7);
        QVERIFY(!messages[0].isOutgoing);
        QVERIFY(!StorageService::getContact(anna));
        // The scope's holder for this chat has to show the message too, not just storage.
        QCOMPARE(_scope->messages(chatId)->value().value().size(), 1);
        // The chat list shows it as the chat's last message.
        const QList<Chat>& listed = _scope->chatList()->value().value();
        const auto row =
            std::find_if(listed.begin(), listed.end(), [&chatId](const Chat& c) { return c.id == chatId; });
        // The end of the list is tested first, so a chat missing from the list fails the test
        // instead of dereferencing end().
        QVERIFY(row != listed.end() && row->lastMessage);
        QCOMPARE(row->lastMessage->text, QStringLiteral("hello"));
        // The same mail again (accepted twice, or back after a stop before it was filed) is
        // neither stored nor counted twice.
        receive(textMail(anna, QStringLiteral("hello"), id));
        QCOMPARE(messagesOf(chatId).size(), 1);
        QCOMPARE(StorageService::getChat(chatId)->unreadCount, 1);
    }

    // The log says how long a received text is, never its words, encrypted or not.
    void receivedWordsStayOutOfTheLog()
    {
        // The log may already hold lines of earlier work. Remembering its length limits the search
        // below to what this mail adds.
        const qsizetype start = DiagnosticLog::debugLog().size();
        receive(textMail(anna, QStringLiteral("the secret of the garden")));
        // Proves that the mail was taken in. Without this the log check would also pass if nothing
        // had been processed.
        QCOMPARE(messagesOf(MessengerMail::chatId(anna, me)).size(), 1);
        QVERIFY(!DiagnosticLog::debugLog().mid(start).contains(QStringLiteral("secret")));
    }

    void openChatStaysRead()
    {
        // The chat does not exist yet. Its id can be told beforehand because it is formed from the
        // two addresses alone, so the chat can be marked open before its first text arrives.
        // Compare firstTextCreatesTheChat, where the same mail leaves one unread.
        const QString chatId = MessengerMail::chatId(anna, me);
        repository()->setOpenChat(chatId);
        receive(textMail(anna, QStringLiteral("seen at once")));
        QCOMPARE(StorageService::getChat(chatId)->unreadCount, 0);
    }

    void senderDecidesTheChat_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("chatId");
        QTest::addColumn<bool>("outgoing");
        // Mails from the support address go to the one fixed chat "system_support", although their
        // subject names an id built from the two addresses.
        QTest::newRow("support address") << DeploymentConfig::supportAddress() << "system_support" << false;
        // With oneself as sender both halves of the chat id are the same address, and the message
        // counts as outgoing.
        QTest::newRow("own address") << me << MessengerMail::chatId(me, me) << true;
    }
    void senderDecidesTheChat()
    {
        QFETCH(QString, from);
        QFETCH(QString, chatId);
        QFETCH(bool, outgoing);
        // The spy records only what is emitted after it is made, so it has to stand before the
        // mail is handed over.
        QSignalSpy notices(repository(), &ChatRepository::messageNoticed);
        receive(textMail(from, QStringLiteral("x")));
        const QList<Message> messages = messagesOf(chatId);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].isOutgoing, outgoing);
        QCOMPARE(notices.size(), outgoing ? 0 : 1); // one's own mail is nothing to be told of
    }

    void nonMessengerMailIsLeftAlone()
    {
        // An ordinary mail: no chat id in brackets in the subject, no header of the messenger and
        // no JSON body. It must not make a chat even though its sender and recipient are a pair
        // that could have one.
        receive("From: anna@y.test\r\nTo: carol@x.test\r\nSubject: hi\r\n\r\nplain mail\r\n");
        QCOMPARE(StorageService::getAllChats().size(), 0);
    }

    void encryptedTexts_data()
    {
        // The rows carry flags instead of finished mails, because the envelope needs the account's
        // public key and init makes that key only after this function has run.
        QTest::addColumn<bool>("ownKeys");
        QTest::addColumn<bool>("intact");
        QTest::addColumn<QString>("expected"); // the text kept; "" = the envelope itself, null = none
        QTest::newRow("decrypts") << true << true << "secret words";
        QTest::newRow("tag does not verify") << true << false << QString();
        QTest::newRow("no own key pair yet") << false << true << "";
    }
    // Only a decrypted text may be told of outside the chat.
    void encryptedTexts()
    {
        QFETCH(bool, ownKeys);
        QFETCH(bool, intact);
        QFETCH(QString, expected);
        QSignalSpy notices(repository(), &ChatRepository::messageNoticed);
        // Takes away just the private key in the store. The copy in _keys stays, so the mail below
        // is still encrypted to the account, as by a correspondent who has its public key.
        if (!ownKeys)
            runTask(_store->remove(QStringLiteral("pgp_private_key")));
        QString envelope = CryptoService::encrypt(QStringLiteral("secret words"), _keys.publicKey);
        // The envelope is well formed but made for a freshly generated pair, so the account's
        // private key cannot open it.
        if (!intact)
            envelope =
                CryptoService::encrypt(QStringLiteral("secret words"), CryptoService::generateKeyPair().publicKey);
        auto mail = outgoing(anna, QStringLiteral("text"), QStringLiteral("secret words"));
        mail.encryptedBody = envelope;
        receive(MessengerMail::compose(mail, MessengerMail::newMessageId()));
        const QList<Message> messages = messagesOf(MessengerMail::chatId(anna, me));
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].isEncrypted);
        // Null is asked before empty, since a null QString is empty as well. The three results
        // are: decrypted, the words; failed to decrypt, no text at all; no private key, the
        // envelope itself kept as the text.
        QCOMPARE(messages[0].text, expected.isNull()    ? std::nullopt
                                   : expected.isEmpty() ? std::optional(envelope)
                                                        : std::optional(expected));
        // A missing key does not make a message undecryptable. That state is for an envelope that
        // was tried with a key and did not open.
        QCOMPARE(messages[0].isUndecryptable(), expected.isNull());
        // All three rows give one notice. Whether its words may be shown is told by `readable`,
        // which is true just for the decrypted text.
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].value<MessageNotice>().readable, expected == u"secret words");
    }

    // Each read of the secret store is a round trip to the keyring: a pass reads the account and
    // its keys once, whatever number of texts it brings.
    void aPassReadsTheSecretStoreOnce()
    {
        // Passes every call on to the store it wraps and counts the reads by key; writes and
        // removals are passed on uncounted. `inner` has to be set before AppConfig gets the store,
        // as the calls dereference it.
        struct CountingStore : SecureCredentialStore {
            std::shared_ptr<SecureCredentialStore> inner;
            QHash<QString, int> reads;
            // The key comes by value so that the coroutine's frame owns it. A reference could
            // dangle once the coroutine has been suspended at the co_await.
            QCoro::Task<std::optional<QString>> read(QString key) override
            {
                ++reads[key];
                co_return co_await inner->read(key);
            }
            QCoro::Task<> write(QString key, QString value) override { co_await inner->write(key, value); }
            QCoro::Task<> remove(QString key) override { co_await inner->remove(key); }
        };
        receive(textMail(anna, QStringLiteral("before")), 69); // the screens' holders read it once of their own
        const auto counting = std::make_shared<CountingStore>();
        counting->inner = _store;
        AppConfig::setStore(counting);
        // The three mails go in as one pass. Three calls of receive() would be three passes, and
        // the counts below would then say nothing about sharing within one.
        runTask(repository()->onRawMessages(encryptedPass(3, 70)));
        // Set back before the checks, because a failing check leaves the function at once.
        AppConfig::setStore(_store);
        QStringList texts;
        for (const Message& message : messagesOf(MessengerMail::chatId(anna, me)))
            texts << message.text.value_or(QString());
        // Shows that all three texts were really decrypted. A pass that gave up early could also
        // have read each key once.
        QCOMPARE(texts, (QStringList{QStringLiteral("before"), QStringLiteral("secret words 0"),
                                     QStringLiteral("secret words 1"), QStringLiteral("secret words 2")}));
        QCOMPARE(counting->reads.value(QStringLiteral("account_email")), 1);
        QCOMPARE(counting->reads.value(QStringLiteral("pgp_private_key")), 1);
        QCOMPARE(counting->reads.value(QStringLiteral("pgp_public_key")), 1);
        // Taking mails in needs the address and the keys, but not the account's password.
        QCOMPARE(counting->reads.value(QStringLiteral("account_password")), 0);
    }

    // A sign-out while a pass waits on the secret store ends the pass: nothing more is stored with
    // the account and keys it read.
    void aSignOutEndsThePassUnderWay()
    {
        // Makes the sign-out fall at a fixed point: inside the read of the private key, while the
        // pass waits for the answer. Other reads go straight to the wrapped store.
        struct LeavingStore : SecureCredentialStore {
            std::shared_ptr<SecureCredentialStore> inner;
            QCoro::Task<std::optional<QString>> read(QString key) override
            {
                // The sign-out is awaited, so it is complete before the pass gets its answer. When
                // the pass goes on, the account it began with is gone.
                if (key == u"pgp_private_key")
                    co_await AppConfig::logout();
                co_return co_await inner->read(key);
            }
            QCoro::Task<> write(QString key, QString value) override { co_await inner->write(key, value); }
            QCoro::Task<> remove(QString key) override { co_await inner->remove(key); }
        };
        const auto leaving = std::make_shared<LeavingStore>();
        leaving->inner = _store;
        AppConfig::setStore(leaving);
        runTask(repository()->onRawMessages(encryptedPass(3, 80)));
        AppConfig::setStore(_store);
        // Three mails were handed over and one is stored. A pass that carried on regardless of the
        // sign-out would have left three.
        QCOMPARE(messagesOf(MessengerMail::chatId(anna, me)).size(), 1);
    }

    // A request and an answer differ in the replyRequested flag alone; both carry a key and the
    // same fixed body. The flag is what decides whether the receiver is asked something or is
    // being answered.
    QByteArray keyExchangeMail(const QString& key, bool request)
    {
        auto mail = outgoing(anna, QStringLiteral("key_exchange"), QString::fromLatin1(MessengerMail::keyExchangeBody));
        mail.publicKey = key;
        mail.replyRequested = request;
        return MessengerMail::compose(mail, MessengerMail::newMessageId());
    }
    // Makes the sender a correspondent with an established key. It does not mark a request as
    // being out, so an answer that arrives after it still counts as unasked.
    void storeAnnasKey(const QString& key)
    {
        Contact contact;
        contact.email = anna;
        contact.publicKey = key;
        StorageService::saveContact(contact);
    }

    void keyExchangeRequestAndAcceptance()
    {
        const QString annaKey = CryptoService::generateKeyPair().publicKey;
        receive(keyExchangeMail(annaKey, true));
        const QString chatId = MessengerMail::chatId(anna, me);
        QCOMPARE(messagesOf(chatId).size(), 1);
        QCOMPARE(messagesOf(chatId)[0].type, MessageType::keyExchangeRequest);
        // The offered key waits in the text of the stored message. Until the user accepts, that
        // message is where it is kept, not a contact.
        QCOMPARE(messagesOf(chatId)[0].text, annaKey);
        // A request is not an answer: nothing is stored until the user accepts.
        QVERIFY(!StorageService::getContact(anna));

        // Notes that this side has asked. Without it the answer below would leave no contact, as
        // the row "first key, not asked" of the next test shows.
        PreferenceStore::setKeyExchangeRequested(anna, true);
        receive(keyExchangeMail(annaKey, false));
        QCOMPARE(StorageService::getContact(anna)->publicKey, annaKey);
        // The scope's holder for the contact must follow the change as well, or a screen would go
        // on showing a correspondent without a key.
        QCOMPARE(_scope->contact(anna)->value()->publicKey, annaKey);
        const QList<Message> messages = messagesOf(chatId);
        // The request and the notice that the exchange is complete. The answer is not kept as a
        // message of its own.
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
        // 13 days lie inside the limit of 14 and 15 days outside it. A full day of room on either
        // side keeps the time the test takes from tipping a row over.
        QTest::newRow("first key, asked 13 days ago") << false << 13 << true << completed;
        QTest::newRow("first key, asked 15 days ago") << false << 15 << false << QString();
        // With a key already stored the chat is told of an unasked answer. In the row "first key,
        // not asked" there is nothing to defend, and no notice is made.
        QTest::newRow("key stored, not asked") << true << -1 << false << ignored;
        // The same asked-for answer gives another notice when it replaces a key: keyChanged
        // instead of keyExchangeCompleted.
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
        // The third argument is the moment of asking. Moving it back makes a request of any age
        // without waiting, so 15 stands for a request sent fifteen days ago.
        if (askedDaysAgo >= 0)
            PreferenceStore::setKeyExchangeRequested(anna, true, QDateTime::currentDateTimeUtc().addDays(-askedDaysAgo));
        const QString otherKey = CryptoService::generateKeyPair().publicKey;
        receive(keyExchangeMail(otherKey, false));
        const std::optional<Contact> contact = StorageService::getContact(anna);
        // The key that must be stored afterwards: the mail's if the answer is taken, else the one
        // that was there before, else none.
        const std::optional<QString> expected = taken ? otherKey : keyStored ? std::optional(storedKey) : std::nullopt;
        // No contact and a contact without a key count as the same result here.
        QCOMPARE(contact ? contact->publicKey : std::nullopt, expected);
        const QList<Message> messages = messagesOf(MessengerMail::chatId(anna, me));
        // last() must not be called on an empty list, and an answer that is not taken may leave
        // the chat without a message.
        const std::optional<SystemNotice> told = messages.isEmpty() ? std::nullopt : messages.last().systemNotice();
        QCOMPARE(told ? enumName(*told) : QString(), notice);
        // Taking an answer uses the request up. A second answer in the same name would again be
        // one nobody asked for.
        if (taken)
            QVERIFY(!PreferenceStore::keyExchangeRequested(anna));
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
        // In order: the text, the notice that a change of key is asked for, and the request itself
        // with the new key.
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages[1].systemNotice(), SystemNotice::keyChangeRequested);
        QCOMPARE(messages[2].type, MessageType::keyExchangeRequest);
        QCOMPARE(StorageService::getContact(anna)->publicKey, storedKey);

        // Declining takes one message away, so the count falls from 3 to 2 with the text still
        // first. The chat stays because it has a history and its peer's key is known.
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
        auto request = outgoing(anna, QStringLiteral("key_exchange"), QString::fromLatin1(MessengerMail::keyExchangeBody));
        request.publicKey = CryptoService::generateKeyPair().publicKey;
        request.replyRequested = true;
        request.senderPushToken = token;
        // This request brings a key along with the token, but a key merely offered is not
        // established. The text after it has no key behind it either, so neither mail may leave a
        // token.
        receive(MessengerMail::compose(request, MessengerMail::newMessageId()));
        auto text = outgoing(anna, QStringLiteral("text"), QStringLiteral("hello"));
        text.senderPushToken = token;
        receive(MessengerMail::compose(text, MessengerMail::newMessageId()));
        QVERIFY(!PreferenceStore::contactPushToken(anna));

        // From here an answer is awaited. The mail below establishes the key and brings the token
        // at once, and the token is taken together with the key.
        PreferenceStore::setKeyExchangeRequested(anna, true);
        // The same mail turned from request into answer. It is composed with a new Message-ID,
        // since one already stored would be passed over as a repetition.
        request.replyRequested = false;
        receive(MessengerMail::compose(request, MessengerMail::newMessageId()));
        QCOMPARE(PreferenceStore::contactPushToken(anna), token);
    }

    void keyExchangeWithoutKeyIsAMessage()
    {
        // publicKey is left unset, so there is nothing to accept. The mail is kept with the plain
        // type keyExchange and not as a keyExchangeRequest, which would offer the user a key that
        // does not exist.
        receive(MessengerMail::compose(outgoing(anna, QStringLiteral("key_exchange"), QStringLiteral("no key here")),
                                       MessengerMail::newMessageId()));
        const QList<Message> messages = messagesOf(MessengerMail::chatId(anna, me));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].type, MessageType::keyExchange);
    }

    void invitationMakesNothing()
    {
        // An invitation comes from an ordinary sender and has a valid chat id in its subject. Its
        // kind alone keeps a chat from being made.
        receive(MessengerMail::compose(outgoing(anna, QStringLiteral("invite"), QStringLiteral("join me")),
                                       MessengerMail::newMessageId()));
        QCOMPARE(StorageService::getAllChats().size(), 0);
    }

    void cloudFileDescriptorIsStored()
    {
        // The key bundle is JSON inside a JSON string, hence the escaped quotes. The two raw
        // literals are joined by the compiler into one descriptor.
        const QString descriptor = QStringLiteral(
            R"({"url":"https://s3.x/b/k","key_bundle":"{\"k\":\"a\",\"n\":\"b\"}","file_name":"cat.jpg",)"
            R"("file_size":1234,"mime_type":"image/jpeg"})");
        receive(
            MessengerMail::compose(outgoing(anna, QStringLiteral("image"), descriptor), MessengerMail::newMessageId()));
        // value(0) gives an empty Message when nothing was stored, so the checks below fail in the
        // ordinary way instead of reading past the end of the list.
        const Message message = messagesOf(MessengerMail::chatId(anna, me)).value(0);
        QCOMPARE(message.type, MessageType::image);
        QCOMPARE(message.text, QStringLiteral("cat.jpg"));
        QCOMPARE(message.mediaUrl, QStringLiteral("https://s3.x/b/k"));
        // The key bundle is kept in mediaThumbUrl, with the escapes of the outer JSON resolved.
        // Whoever reads that field has to know that for such a message it holds a key and not an
        // address.
        QCOMPARE(message.mediaThumbUrl, QStringLiteral(R"({"k":"a","n":"b"})"));
        QCOMPARE(message.mediaSizeBytes, 1234);
        QCOMPARE(message.mediaType, QStringLiteral("image/jpeg"));
        // Receiving stores the description and the address. It fetches no file, so there is no
        // local path yet.
        QVERIFY(!message.mediaLocalPath);
    }

    // The attachment form: the file travels in the mail itself, plain or encrypted; from a
    // correspondent whose key is established it is saved among the installation's own files under
    // a name of the installation's, and nothing half-written stays there. A stranger's waits in
    // its mail.
    void attachmentFormIsSaved_data()
    {
        QTest::addColumn<QByteArray>("mail");
        QTest::addColumn<QByteArray>("saved"); // empty: no local path
        QTest::addColumn<bool>("established");
        // 19 bytes repeated 500 times make 9,500, the size that the descriptors name in both the
        // plain and the encrypted form.
        const QByteArray file = QByteArray("the report's bytes ").repeated(500);
        const auto sealed = runTask(CloudStorageService::encryptFile(file));
        // Builds a mail whose descriptor says that the file travels along. Without a bundle the
        // key_bundle field is left out, which marks the attachment as plain. file_size is the size
        // of the plain file even when ciphertext is attached.
        const auto attachmentMail = [&](const QString& bundle, const QByteArray& attached, const QString& name) {
            QString descriptor = QStringLiteral(R"({"via":"imap",)");
            // The bundle is itself JSON. dump() turns it into a quoted and escaped string, so that
            // it can stand as a value inside the descriptor.
            if (!bundle.isEmpty())
                descriptor += QStringLiteral(R"("key_bundle":%1,)")
                                  .arg(QString::fromStdString(nlohmann::json(bundle.toStdString()).dump()));
            descriptor += QStringLiteral(R"("file_name":"report.pdf","file_size":%1})").arg(file.size());
            MessengerMail::Outgoing mail = outgoing(anna, QStringLiteral("file"), descriptor);
            mail.attachmentData = attached;
            mail.attachmentFilename = name;
            return MessengerMail::compose(mail, MessengerMail::newMessageId());
        };
        QTest::newRow("plain") << attachmentMail({}, file, QStringLiteral("report.pdf")) << file << true;
        // Built like the row above; what differs is that no key is stored for the sender. That
        // alone keeps the file from being saved.
        QTest::newRow("a stranger's") << attachmentMail({}, file, QStringLiteral("report.pdf")) << QByteArray() << false;
        QTest::newRow("encrypted") << attachmentMail(sealed.keyBundle, sealed.ciphertext,
                                                     QStringLiteral("report.pdf.enc"))
                                   << file << true;
        // Encrypting the same file again gives a bundle of its own, which does not fit the
        // ciphertext of the first run. Decryption fails, the message is still stored, and no file
        // may be left behind.
        QTest::newRow("another file's key") << attachmentMail(runTask(CloudStorageService::encryptFile(file)).keyBundle,
                                                              sealed.ciphertext, QStringLiteral("report.pdf.enc"))
                                            << QByteArray() << true;
        // Renaming the header leaves the part without a disposition that a reader would recognise.
        // The attachment must then be found by its content type.
        QByteArray undisposed = attachmentMail({}, file, QStringLiteral("report.pdf"));
        undisposed.replace("Content-Disposition: attachment", "X-Was-Disposition: attachment");
        QTest::newRow("octet-stream without a disposition") << undisposed << file << true;
        QTest::newRow("no attachment") << MessengerMail::compose(
                                              outgoing(anna, QStringLiteral("file"),
                                                       QStringLiteral(R"({"via":"imap","file_name":"report.pdf"})")),
                                              MessengerMail::newMessageId())
                                       << QByteArray() << true;
    }
    void attachmentFormIsSaved()
    {
        QFETCH(QByteArray, mail);
        QFETCH(QByteArray, saved);
        QFETCH(bool, established);
        if (established)
            storeAnnasKey(CryptoService::generateKeyPair().publicKey);
        const QDir files(OwnFiles::folder());
        // Counted before the mail arrives, so that the last check of this test measures the change
        // and not what the folder happened to hold.
        const qsizetype before = files.entryList(QDir::Files).size();
        receive(mail);
        const Message message = messagesOf(MessengerMail::chatId(anna, me)).value(0);
        QCOMPARE(message.text, QStringLiteral("report.pdf"));
        // Text and file are judged apart: in the rows without a saved file the message is still
        // there under its name, just without a local path.
        QCOMPARE(bool(message.mediaLocalPath), !saved.isEmpty());
        if (message.mediaLocalPath) {
            QFile file(*message.mediaLocalPath);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == saved);
            QCOMPARE(QFileInfo(file).dir(), files);
            // The ending comes from the descriptor's file name. In the encrypted row the
            // attachment is called report.pdf.enc, yet the saved file ends in pdf.
            QCOMPARE(QFileInfo(file).suffix(), QStringLiteral("pdf"));
        }
        // One file more, or none. Ciphertext or a partly written file left beside the result would
        // show up here as an extra one.
        QCOMPARE(files.entryList(QDir::Files).size(), before + (saved.isEmpty() ? 0 : 1));
    }

    // The sender chooses the Message-ID and the file's name; neither makes the name of a file here,
    // so a mail cannot replace or remove a file that is there ("tax" + "_" + "return.pdf").
    void aSendersNamesNeverNameALocalFile()
    {
        // With no key stored the file would not be saved at all, and the test would prove nothing
        // about names.
        storeAnnasKey(CryptoService::generateKeyPair().publicKey);
        // Message-ID "tax" and file name "return.pdf" joined by an underscore give tax_return.pdf.
        // A file of that name is put into the folder of own files and also at the place AppPaths
        // gives, so that a joined name would hit one of them.
        const QStringList planted{QDir(OwnFiles::folder()).filePath(QStringLiteral("tax_return.pdf")),
                                  AppPaths::file(QStringLiteral("tax_return.pdf"))};
        for (const QString& path : planted) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the user's own return");
        }
        MessengerMail::Outgoing mail = outgoing(
            anna, QStringLiteral("file"),
            QStringLiteral(R"({"via":"imap","file_name":"return.pdf\u202Efdp.desktop","file_size":5})"));
        mail.attachmentData = QByteArray("forged");
        mail.attachmentFilename = QStringLiteral("return.pdf");
        receive(MessengerMail::compose(mail, QStringLiteral("<tax>")));
        const Message message = messagesOf(MessengerMail::chatId(anna, me)).value(0);
        QVERIFY(message.mediaLocalPath);
        QVERIFY(!planted.contains(*message.mediaLocalPath));
        // Shown without the override that would make it read "return.pdfpotksed.pdf".
        QCOMPARE(message.text, QStringLiteral("return.pdffdp.desktop"));
        // Read again after the mail: a planted file must still be there with its old bytes,
        // neither replaced nor removed.
        for (const QString& path : planted) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("the user's own return"));
        }
    }

    // Texts written within one second may reach the mailbox in another order: a pass stores them
    // in the order the sender wrote them; one whose sender gave no stamp goes by its Date.
    void aPassIsStoredInWritingOrder()
    {
        // Composes a normal text and then rewrites its two time headers. An empty stamp takes the
        // whole X-SC-Sent-At line out, line end included, so no blank line appears that would end
        // the headers early.
        const auto written = [](const QString& text, const QString& date, const QString& stamp) {
            QString mail = QString::fromLatin1(textMail(anna, text));
            // (?m) lets ^ match at the start of each line, and [^\r]* stops before the line end,
            // which therefore stays in place.
            mail.replace(QRegularExpression(QStringLiteral("(?m)^Date: [^\r]*")), QStringLiteral("Date: ") + date);
            mail.replace(QRegularExpression(QStringLiteral("(?m)^X-SC-Sent-At: [^\r]*\r\n")),
                         stamp.isEmpty() ? QString()
                                         : QStringLiteral("X-SC-Sent-At: ") + stamp + QStringLiteral("\r\n"));
            return mail.toLatin1();
        };
        const QString second = QStringLiteral("Thu, 17 Dec 2026 10:00:00 +0000");
        QSignalSpy notices(repository(), &ChatRepository::messageNoticed);
        // Handed over in an order that differs from the expected one, with UIDs 1 to 4 as the
        // mailbox would have given them. Sorting by UID would put "next second" first.
        runTask(repository()->onRawMessages(
            {fetched(written(QStringLiteral("next second"), QStringLiteral("Thu, 17 Dec 2026 10:00:01 +0000"), {}), 1),
             fetched(written(QStringLiteral("late"), second, QStringLiteral("2026-12-17T10:00:00.900Z")), 2),
             fetched(written(QStringLiteral("early"), second, QStringLiteral("2026-12-17T10:00:00.100Z")), 3),
             fetched(
                 written(QStringLiteral("stamp of another second"), second, QStringLiteral("2026-12-17T10:00:05.000Z")),
                 4)}));
        QStringList texts;
        for (const Message& message : messagesOf(MessengerMail::chatId(anna, me)))
            texts << message.text.value_or(QString());
        // "early" (.100) and "late" (.900) share the second 10:00:00 and are ordered by their
        // stamps. A stamp counts only within the second its Date names: 10:00:05 does not fit
        // 10:00:00, so that mail goes by its Date and comes first. Had the stamp been believed, it
        // would come last, after "next second" at 10:00:01.
        QCOMPARE(texts, (QStringList{QStringLiteral("stamp of another second"), QStringLiteral("early"),
                                     QStringLiteral("late"), QStringLiteral("next second")}));
        // One notice for the pass's chat, counting its four messages.
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].value<MessageNotice>().count, 4);
    }

    // A Date far from the mail's arrival is not believed: a mail dated 9999 would stay below every
    // later text for good (and "31 Dec 9999 23:59:59 -1200" is a year 10000 that sorts as text).
    void datesFarFromTheArrivalTakeTheArrival_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("believed");
        // 23:59:59 at twelve hours west of UTC is 11:59:59 on 1 January 10000 in UTC. Compared as
        // text, a year 10000 sorts before 2026 because 1 comes before 2.
        QTest::newRow("year 9999 west of UTC") << QStringLiteral("Fri, 31 Dec 9999 23:59:59 -1200") << false;
        QTest::newRow("a week ahead")
            << QDateTime::currentDateTimeUtc().addDays(7).toString(Qt::RFC2822Date) << false;
        // A clock that runs somewhat ahead is tolerated; the row above shows that a week is too
        // much.
        QTest::newRow("an hour ahead")
            << QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::RFC2822Date) << true;
        // The past has far more room than the future: old mail may well be taken in late, so a
        // year back is believed. The next row shows that a time before 1970 is not.
        QTest::newRow("a year ago") << QDateTime::currentDateTimeUtc().addYears(-1).toString(Qt::RFC2822Date) << true;
        QTest::newRow("before 1970") << QStringLiteral("Mon, 1 Jan 1962 10:00:00 +0000") << false;
    }
    void datesFarFromTheArrivalTakeTheArrival()
    {
        QFETCH(QString, date);
        QFETCH(bool, believed);
        QString mail = QString::fromLatin1(textMail(anna, QStringLiteral("dated")));
        mail.replace(QRegularExpression(QStringLiteral("(?m)^Date: [^\r]*")), QStringLiteral("Date: ") + date);
        receive(mail.toLatin1(), 1);
        receive(textMail(anna, QStringLiteral("next")), 2);
        const QList<Message> messages = messagesOf(MessengerMail::chatId(anna, me));
        QCOMPARE(messages.size(), 2);
        // Looked up by its text and not by its place, since a believed date may put this message
        // before or after the other one.
        const auto dated = std::find_if(messages.begin(), messages.end(),
                                        [](const Message& m) { return m.text == QStringLiteral("dated"); });
        // Storage keeps microseconds while a Date header ends at the second, so both sides are
        // compared in whole seconds.
        const qint64 storedSeconds = dated->sentAt.toMicrosecondsSinceEpoch() / 1'000'000;
        if (believed) {
            QCOMPARE(storedSeconds, QDateTime::fromString(date, Qt::RFC2822Date).toSecsSinceEpoch());
        } else {
            // A date not believed is replaced by the time of arrival, which here is now. The
            // minute leaves room for a slow run.
            QVERIFY(std::abs(storedSeconds - QDateTime::currentSecsSinceEpoch()) < 60);
            QCOMPARE(messages.last().text, QStringLiteral("next")); // the later text is the newest
        }
        QVERIFY(dated->sentAt.toIsoString().startsWith(u'1') || dated->sentAt.toIsoString().startsWith(u'2'));
    }

    // "<id> (comment)" names the same mail as "<id>": it is not stored twice.
    void messageIdIsComparedInOneForm()
    {
        const QString id = MessengerMail::newMessageId();
        QString commented = QString::fromLatin1(textMail(anna, QStringLiteral("once"), id));
        // Another spelling of the same header: two blanks before the id and a comment behind it.
        // The pattern ignores case, so it finds the header however its name is written.
        commented.replace(QRegularExpression(QStringLiteral("(?mi)^Message-Id: [^\r]*")),
                          QStringLiteral("Message-Id:  ") + id + QStringLiteral(" (x)"));
        // Makes sure that the replacement took hold. Had the pattern missed the header, two equal
        // mails would be compared and the test would prove nothing.
        QVERIFY(commented.contains(QStringLiteral(" (x)")));
        receive(textMail(anna, QStringLiteral("once"), id), 1);
        receive(commented.toLatin1(), 2);
        const QList<Message> messages = messagesOf(MessengerMail::chatId(anna, me));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].id, id);
    }

    // Two hand-overs that overlap are processed one after the other.
    void overlappingHandOversTakeTurns()
    {
        // A QCoro task begins at the call, not when it is awaited. The second hand-over is
        // therefore made before anything here has waited for the first.
        auto first = repository()->onRawMessage(fetched(textMail(anna, QStringLiteral("one")), 1));
        auto second = repository()->onRawMessage(fetched(textMail(anna, QStringLiteral("two")), 2));
        runTask(std::move(first));
        runTask(std::move(second));
        // If both ran at once, each could read an unread count of 0 and write back 1. Taking
        // turns, the second finds 1 and makes it 2.
        QCOMPARE(StorageService::getChat(MessengerMail::chatId(anna, me))->unreadCount, 2);
    }

    // Whatever a stranger's mail holds, it is processed at most once, ends nothing, and the next
    // good text still arrives. Chats are filed under a folder name that any address can form.
    void hostileMailLeavesTheNextOneIntact_data()
    {
        QTest::addColumn<QByteArray>("mail");
        QTest::addColumn<QString>("folder"); // empty: no chat, the mail left aside as failed
        // The headers of a valid messenger mail except From, which each row supplies or leaves
        // out. What goes wrong in a row is then due to its From or its body.
        const QByteArray chat = "To: carol@x.test\r\nSubject: Brivolan [anna@y.test:carol@x.test]\r\n"
                                "X-Brivolan-App: Brivolan/1.0\r\n";
        // Begins with the empty line that parts the headers from the body, so nothing may be added
        // to the headers after it.
        const QByteArray body = "\r\n{\"_mc\":1,\"type\":\"text\",\"body\":\"x\"}\r\n";
        QTest::newRow("no From") << chat + body << QString();
        QTest::newRow("From without an address") << "From: Anna\r\n" + chat + body << QString();
        // The escape ends before the n, which is no hexadecimal digit, so the address holds the
        // single control character 1 between "an" and "na".
        QTest::newRow("From with a control character") << "From: an\x01na@y.test\r\n" + chat + body << QString();
        // The slash becomes =2f, the asterisk =2a and the percent sign =25, and each dot becomes
        // an underscore: a/b*%..c turns into a=2fb=2a=25__c. The quotes of the local part stay,
        // and the domain's dot is replaced as well.
        QTest::newRow("separators and wildcards in the local part")
            << "From: \"a/b*%..c\"@y.test\r\n" + chat + body << QStringLiteral("Chats.\"a=2fb=2a=25__c\"@y_test");
        // A reader that calls itself once for each level could run out of stack here. The headers
        // are sound, so the mail still makes its sender's chat under the usual folder name.
        QTest::newRow("JSON nested 100,000 deep")
            << "From: anna@y.test\r\n" + chat + "\r\n{\"_mc\":1,\"x\":" + QByteArray(100000, '[') +
                   QByteArray(100000, ']') + "}\r\n"
            << QStringLiteral("Chats.anna@y_test");
    }
    void hostileMailLeavesTheNextOneIntact()
    {
        QFETCH(QByteArray, mail);
        QFETCH(QString, folder);
        const qsizetype start = DiagnosticLog::debugLog().size();
        receive(mail, 40);
        receive(mail, 40); // the next pass over the INBOX meets it again
        const QString log = DiagnosticLog::debugLog().mid(start);
        QList<Chat> chats = StorageService::getAllChats();
        // The support chat is not made by these mails and would spoil the count.
        chats.removeIf([](const Chat& chat) { return chat.id == u"system_support"; });
        if (folder.isEmpty()) {
            QCOMPARE(chats.size(), 0);
            // Handed over twice, reported once: the second pass knows the mail as failed and does
            // not try it again.
            QCOMPARE(log.count(QStringLiteral("cannot be taken in")), 1);
        } else {
            QCOMPARE(chats.size(), 1);
            QCOMPARE(chats[0].imapFolder, folder);
            QVERIFY(!log.contains(QStringLiteral("cannot be taken in")));
        }
        const QString id = MessengerMail::newMessageId();
        receive(textMail(anna, QStringLiteral("still here"), id), 41);
        // A text that was not stored compares as a message without text, so the check fails
        // without dereferencing an empty optional.
        QCOMPARE(StorageService::getMessage(id).value_or(Message()).text, QStringLiteral("still here"));
    }

    // A failure that is not the mail's (here the secure store, locked) reaches the caller and
    // leaves no mark: the next pass takes the mail in.
    void failureOfTheMachineIsTriedAgain()
    {
        // Derives from the store in memory and replaces just the read, since reading is what a
        // locked keyring refuses here.
        struct LockedStore : MemoryCredentialStore {
            QCoro::Task<std::optional<QString>> read(QString) override
            {
                // The co_return below is never reached, but it makes this function a coroutine.
                // The error is thus kept in the task and thrown where it is awaited, as with a
                // real store.
                throw AppError(QStringLiteral("the keyring is locked"));
                co_return std::nullopt;
            }
        };
        const InboxMail mail = fetched(textMail(anna, QStringLiteral("wait for the keyring")), 60);
        AppConfig::setStore(std::make_shared<LockedStore>());
        QVERIFY_THROWS_EXCEPTION(AppError, runTask(repository()->onRawMessage(mail)));
        AppConfig::setStore(_store);
        // The attempt begun for this mail has been taken back. If it stayed counted, two passes
        // with a locked keyring would look like two crashes, and a good mail would be left aside.
        QCOMPARE(StorageService::inboundAttempt(ChatRepository::attemptKey(mail)).started, 0);
        runTask(repository()->onRawMessage(mail));
        QCOMPARE(messagesOf(MessengerMail::chatId(anna, me)).size(), 1);
    }

    // Processing cut short twice (the program ended inside it, say by a crash) leaves the mail aside.
    void mailThatNeverFinishesIsLeftAside()
    {
        const InboxMail mail = fetched(textMail(anna, QStringLiteral("ends the program")), 50);
        // The key is worked out from the mail itself, so the test can count attempts under the
        // same entry as the repository.
        const QString key = ChatRepository::attemptKey(mail);
        StorageService::beginInboundAttempt(key); // killed once: tried again
        runTask(repository()->onRawMessage(mail));
        QCOMPARE(messagesOf(MessengerMail::chatId(anna, me)).size(), 1);
        // A mail processed to its end clears its count, so an interruption in the past is not held
        // against it later.
        QCOMPARE(StorageService::inboundAttempt(key).started, 0);

        StorageService::beginInboundAttempt(key);
        StorageService::beginInboundAttempt(key); // killed twice: left aside, and said so once
        const qsizetype start = DiagnosticLog::debugLog().size();
        // Removes what the first half of the test stored. Otherwise the mail would be passed over
        // as already there, and one could not tell that from being left aside.
        StorageService::deleteMessage(messagesOf(MessengerMail::chatId(anna, me)).first().id);
        runTask(repository()->onRawMessage(mail));
        runTask(repository()->onRawMessage(mail));
        QCOMPARE(messagesOf(MessengerMail::chatId(anna, me)).size(), 0);
        QCOMPARE(DiagnosticLog::debugLog().mid(start).count(QStringLiteral("never finished processing")), 1);
    }

    // A ping signs the user out only when the account itself appended it: a stranger's mail,
    // or one that passed a transfer agent, is dropped.
    void sessionPings_data()
    {
        QTest::addColumn<QByteArray>("mail");
        QTest::addColumn<bool>("kicked");
        // The id stands for another device of the same account. A ping signs this installation out
        // because it names a device other than its own.
        const QString otherDevice = QStringLiteral("ffffffff-0000-4000-8000-000000000000");
        const QByteArray own = MessengerMail::composeSessionPing(me, otherDevice);
        QTest::newRow("the account's newer device") << own << true;
        QTest::newRow("a stranger's ping") << MessengerMail::composeSessionPing(anna, otherDevice) << false;
        // Servers that pass a mail on add a Received line. One in front of an otherwise genuine
        // ping shows that it came by delivery and was not put into the mailbox by the account.
        QTest::newRow("passed a transfer agent")
            << QByteArray("Received: from evil.test by mx.x.test; Mon, 14 Dec 2026 10:00:00 +0000\r\n") + own << false;
        QByteArray stale = own;
        // Replaces from "Date: " up to, but not including, the line end, so the header keeps its
        // place and the rest of the ping stays as composed. It then differs from the first row in
        // its age alone.
        stale.replace(stale.indexOf("Date: "), stale.indexOf("\r\n", stale.indexOf("Date: ")) - stale.indexOf("Date: "),
                      "Date: Mon, 14 Dec 2020 10:00:00 +0000");
        QTest::newRow("stale") << stale << false;
        QByteArray noDevice = own;
        // Takes the header out with its line end; a blank line left behind would end the headers
        // there.
        noDevice.replace("X-SC-Device-Id: " + otherDevice.toLatin1() + "\r\n", "");
        QTest::newRow("no device") << noDevice << false;
    }
    void sessionPings()
    {
        QFETCH(QByteArray, mail);
        QFETCH(bool, kicked);
        const qsizetype start = DiagnosticLog::debugLog().size();
        receive(mail);
        // Compared as a yes or no, so the rows that must be dropped accept whatever other state
        // the connection is in.
        QCOMPARE(_scope->connection()->state() == ConnectionStatus::kickedOut, kicked);
        QCOMPARE(StorageService::getAllChats().size(), 0); // a ping never becomes a message
        // The log must agree with the state: a line about the sign-out where it happened, and none
        // for a dropped ping.
        QCOMPARE(DiagnosticLog::debugLog().mid(start).contains(QStringLiteral("[Session] kicked")), kicked);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include has to follow,
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestChatRepositoryInbound)
#include "test_chat_repository_inbound.moc"
