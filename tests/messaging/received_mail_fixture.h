/*
 * Builds mails from Anna or another sender to the account, plain or encrypted, and hands them to
 * the chat repository as fetched INBOX mails. A test class derives from the fixture and calls
 * setUp before any other member, since the repository comes from the scope and the encryption key
 * from the installation made there. What was taken in is then read back through StorageService.
 */
#pragma once

// An installation of carol@x.test with its keys and its state holders, fed received mails as they
// come from the INBOX: the tests of the engine's parts that take mails in share it.
#include "core/config/app_config.h"
#include "core/config/memory_credential_store.h"
#include "data/services/crypto_service.h"
#include "data/services/storage_service.h"
#include "installation_fixture.h"
#include "messaging/chat_repository.h"
#include "messaging/messenger_mail.h"
#include "presentation/providers/app_scope.h"
#include "test_support.h"

#include <memory>

inline const QString me = QStringLiteral("carol@x.test");
inline const QString anna = QStringLiteral("anna@y.test");

inline InboxMail fetched(const QByteArray& mail, qint64 uid = 7)
{
    return {.uid = uid, .content = mail};
}

inline MessengerMail::Outgoing outgoing(const QString& from, const QString& kind, const QString& text)
{
    // The subject comes from the chat id of sender and account, so it follows `from`, while the
    // display name stays Anna for any sender.
    return {.text = text,
            .senderAddress = from,
            .senderName = QStringLiteral("Anna"),
            .kind = kind,
            .subject = MessengerMail::buildSubject(MessengerMail::chatId(from, me)),
            .recipient = me};
}

// The default id is made anew at each call, so two mails differ unless the caller passes the same
// id.
inline QByteArray textMail(const QString& from, const QString& text, const QString& id = MessengerMail::newMessageId())
{
    return MessengerMail::compose(outgoing(from, QStringLiteral("text"), text), id);
}

class ReceivedMailFixture {
protected:
    std::unique_ptr<InstallationFixture> _installation;
    // Declared after the installation, so it is destroyed before it.
    std::unique_ptr<AppScope> _scope;
    std::shared_ptr<MemoryCredentialStore> _store;
    CryptoService::KeyPair _keys;

    void setUp()
    {
        _installation = std::make_unique<InstallationFixture>(me);
        _store = _installation->store;
        _keys = _installation->keys;
        _scope = std::make_unique<AppScope>();
    }
    // Drops only the scope; the installation stays until the next setUp replaces it or the fixture
    // goes.
    void tearDown() { _scope.reset(); }

    ChatRepository* repository() { return _scope->chatRepository(); }
    // `count` texts from Anna encrypted to the account, "secret words 0" on, under UIDs from `firstUid`.
    QList<InboxMail> encryptedPass(int count, qint64 firstUid)
    {
        QList<InboxMail> pass;
        for (int i = 0; i < count; ++i) {
            auto mail = outgoing(anna, QStringLiteral("text"), QStringLiteral("secret words"));
            // The number is only in the encrypted body; the text field is the same for all. A
            // count of 3 from UID 10 gives "secret words 0" to "secret words 2" under UIDs 10 to
            // 12.
            mail.encryptedBody = CryptoService::encrypt(QStringLiteral("secret words %1").arg(i), _keys.publicKey);
            pass.append(fetched(MessengerMail::compose(mail, MessengerMail::newMessageId()), firstUid + i));
        }
        return pass;
    }
    // Calls that leave out the UID all use 7, so pass one where mails must differ in it.
    void receive(const QByteArray& mail, qint64 uid = 7) { runTask(repository()->onRawMessage(fetched(mail, uid))); }
    QList<Message> messagesOf(const QString& chatId) { return StorageService::getMessages(chatId); }
    void storeAnnasKey(const QString& key)
    {
        Contact contact;
        contact.email = anna;
        contact.publicKey = key;
        StorageService::saveContact(contact);
    }
};
