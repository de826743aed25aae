#include "key_exchange.h"
#include "chat_records.h"
#include "outbox.h"
#include "received_mail.h"

#include "core/app_error.h"
#include "core/config/app_config.h"
#include "core/config/preference_store.h"
#include "core/log/diagnostic_log.h"
#include "core/uuid.h"
#include "data/services/push/direct_push_client.h"
#include "data/services/storage_service.h"
#include "l10n/app_localizations.h"

#include <QPointer>

namespace {

void log(const QString& line)
{
    DiagnosticLog::write(line);
}

} // namespace

KeyExchange::KeyExchange(ChatRecords& records, Outbox& outbox) : _records(records), _outbox(outbox)
{
}

MessengerMail::Outgoing KeyExchange::_keyExchangeMail(const Account& account, QString publicKey, bool replyRequested,
                                                      std::optional<QString> pushToken, QString peer)
{
    return {.text = QString::fromLatin1(MessengerMail::keyExchangeBody),
            .senderAddress = account.email,
            .senderName = account.displayName,
            .kind = QStringLiteral("key_exchange"),
            .subject = QString::fromLatin1(MessengerMail::keyExchangeSubject),
            .recipient = peer,
            .publicKey = std::move(publicKey),
            .replyRequested = replyRequested,
            .senderPushToken = std::move(pushToken)};
}

QCoro::Task<> KeyExchange::initiate(QString peer)
{
    const QPointer<KeyExchange> self(this);
    log(QStringLiteral("[KeyX] initiateKeyExchange → ") + DiagnosticLog::addressTag(peer));
    const std::optional<Account> account = co_await ChatRecords::accountOrLog(QStringLiteral("[KeyX]"));
    if (!self || !account)
        co_return;
    const std::optional<QString> ownKey = co_await AppConfig::getPublicKey();
    if (!self)
        co_return;
    if (!ownKey) {
        log(QStringLiteral("[KeyX] ERROR: no public key"));
        co_return;
    }
    if (!_outbox.canSend())
        co_return;
    const std::optional<Contact> contact = StorageService::getContact(peer);
    if (!contact || !contact->publicKey) {
        QString failure;
        try {
            co_await _outbox.sendMail(
                {.text = deviceAppLocalizations().inviteEmailBody(account->displayName, account->email),
                 .senderAddress = account->email,
                 .senderName = account->displayName,
                 .kind = QStringLiteral("invite"),
                 .subject = MessengerMail::inviteSubject(account->email, peer),
                 .recipient = peer},
                MessengerMail::newMessageId(), 1);
        } catch (const std::exception& error) {
            failure = errorText(error);
        }
        log(failure.isEmpty() ? QStringLiteral("[KeyX] invite sent to ") + DiagnosticLog::addressTag(peer)
                              : QStringLiteral("[KeyX] invite error: ") + failure);
    }
    if (!self || !_outbox.canSend())
        co_return;
    // Remembered before the request leaves: only an answer to it may replace a stored key.
    PreferenceStore::setKeyExchangeRequested(peer, true);
    co_await _outbox.sendMail(_keyExchangeMail(*account, *ownKey, true, _outbox.ownPushToken(), peer),
                              MessengerMail::newMessageId(), 1);
    if (self)
        _outbox.wake(account->email, peer);
}

QCoro::Task<> KeyExchange::accept(QString chatId, QString chatFolder, QString peer, QString peerPublicKey)
{
    const QPointer<KeyExchange> self(this);
    const std::optional<Account> account = co_await ChatRecords::signedInAccount();
    const std::optional<QString> ownKey = co_await AppConfig::getPublicKey();
    if (!self || !account || !ownKey)
        co_return;
    Contact contact = StorageService::getContact(peer).value_or(Contact{.email = peer});
    const bool keyChange = contact.publicKey && *contact.publicKey != peerPublicKey;
    contact = contact.copyWith(peerPublicKey);
    StorageService::saveContact(contact);
    // The exchange is done: a request of ours still out would let a forged answer replace the key.
    _forgetRequest(peer);
    Q_EMIT _records.contactChanged(peer, contact);
    QString failure;
    try {
        co_await _outbox.sendMail(_keyExchangeMail(*account, *ownKey, false, _outbox.ownPushToken(), peer),
                                  MessengerMail::newMessageId(), 1);
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    if (failure.isEmpty()) {
        log(QStringLiteral("[KeyX] key sent to ") + DiagnosticLog::addressTag(peer));
        _outbox.wake(account->email, peer);
    } else {
        log(QStringLiteral("[KeyX] send error: ") + failure);
    }
    for (const Message& message : StorageService::getMessages(chatId)) {
        if (message.type == MessageType::keyExchangeRequest)
            StorageService::deleteMessage(message.id);
    }
    Q_EMIT _records.chatMessagesChanged(chatId);
    _records.addSystemMessage(chatId, chatFolder, account->email, peer,
                              keyChange ? SystemNotice::keyChanged : SystemNotice::keyExchangeAccepted);
}

QCoro::Task<> KeyExchange::reject(Chat chat)
{
    // Declined: the request goes; the chat, its history and a stored key stay (a request in a
    // known peer's name must not be a way to erase the chat).
    if (StorageService::deleteMessagesOfType(chat.id, MessageType::keyExchangeRequest) > 0) {
        log(QStringLiteral("[KeyX] request declined"));
        Q_EMIT _records.chatMessagesChanged(chat.id);
    }
    co_return;
}

QCoro::Task<> KeyExchange::receive(ReceivedMail mail)
{
    const QString publicKey = *mail.content.publicKey;
    std::optional<Contact> contact = StorageService::getContact(mail.sender);
    const bool keyChange = contact && contact->publicKey && *contact->publicKey != publicKey;
    if (mail.content.kind == u"key_exchange_request") {
        log(QStringLiteral("[KeyX] request from ") + DiagnosticLog::addressTag(mail.sender) +
            QStringLiteral(" — awaiting acceptance"));
        // Anyone can send a request in a known peer's name: one that would replace the stored key
        // is told in the chat as such, never taken for a first contact. The notice stands just
        // before the request, however long the request waited in the mailbox.
        if (keyChange)
            _records.addSystemMessage(mail.chatId, mail.folder, mail.accountAddress, mail.sender,
                                      SystemNotice::keyChangeRequested, mail.pass, mail.storedTime());
        Message request;
        request.id = mail.parsed.messageId().value_or(newUuid());
        request.chatId = mail.chatId;
        request.fromEmail = mail.sender;
        request.toEmail = mail.accountAddress;
        request.text = publicKey;
        request.type = MessageType::keyExchangeRequest;
        request.status = MessageStatus::delivered;
        request.sentAt = mail.storedTime();
        request.imapUid = mail.fetch.uid;
        _records.persistMessage(request, mail.sender, mail.accountAddress, mail.folder, mail.pass);
        co_return;
    }
    // An answer is taken only while this installation has a request out to its sender; otherwise
    // anyone could plant or swap a peer's key by sending a mail in the peer's name.
    if (!PreferenceStore::keyExchangeRequested(mail.sender)) {
        if (keyChange) {
            log(QStringLiteral("[KeyX] acceptance from ") + DiagnosticLog::addressTag(mail.sender) +
                QStringLiteral(" ignored — it would replace the stored key, and no exchange was asked"));
            _records.addSystemMessage(mail.chatId, mail.folder, mail.accountAddress, mail.sender,
                                      SystemNotice::keyExchangeAnswerIgnored, mail.pass);
        } else {
            log(QStringLiteral("[KeyX] acceptance from ") + DiagnosticLog::addressTag(mail.sender) +
                QStringLiteral(" ignored — no exchange was asked"));
        }
        co_return;
    }
    takePushToken(mail);
    log(QStringLiteral("[KeyX] accepted by ") + DiagnosticLog::addressTag(mail.sender) +
        QStringLiteral(" — storing key"));
    if (!contact) {
        contact = Contact();
        contact->email = mail.sender;
    }
    const Contact updated = contact->copyWith(publicKey);
    StorageService::saveContact(updated);
    _forgetRequest(mail.sender);
    Q_EMIT _records.contactChanged(mail.sender, updated);
    _records.addSystemMessage(mail.chatId, mail.folder, mail.accountAddress, mail.sender,
                              keyChange ? SystemNotice::keyChanged : SystemNotice::keyExchangeCompleted, mail.pass);
}

// A token in a mail says where to wake its sender. Anyone can name any token in a mail in
// anyone's name, so it is taken only from what an established key stands behind: a text that
// decrypted from a correspondent with a stored key, or the answer to this installation's request.
void KeyExchange::takePushToken(const ReceivedMail& mail)
{
    if (!mail.content.pushToken)
        return;
    const std::optional<Contact> contact = StorageService::getContact(mail.sender);
    const bool answersOurRequest = mail.content.kind == u"key_exchange_acceptance";
    if (answersOurRequest || (contact && contact->publicKey))
        DirectPushClient::saveContactToken(mail.sender, *mail.content.pushToken);
}

void KeyExchange::_forgetRequest(const QString& peer)
{
    // The key on disk first: a mark gone with the key lost in a batch would make the answer, taken
    // in again, one that nobody asked for.
    StorageService::commitPendingWrites();
    PreferenceStore::setKeyExchangeRequested(peer, false);
}
