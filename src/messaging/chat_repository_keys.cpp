// ChatRepository, the key exchange: asking a peer for its key, answering a request, and what a
// received request or acceptance does.
#include "chat_repository.h"
#include "received_mail.h"

#include "core/app_error.h"
#include "core/config/app_config.h"
#include "core/config/preference_store.h"
#include "core/log/diagnostic_log.h"
#include "core/uuid.h"
#include "data/services/crypto_service.h"
#include "data/services/push/direct_push_client.h"
#include "data/services/smtp_service.h"
#include "data/services/storage_service.h"
#include "l10n/app_localizations.h"
#include "messaging/messenger_mail.h"

namespace {

void log(const QString& line)
{
    DiagnosticLog::write(line);
}

} // namespace

MessengerMail::Outgoing ChatRepository::_keyExchangeMail(const Account& account, QString publicKey, bool replyRequested,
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

QCoro::Task<> ChatRepository::initiateKeyExchange(QString peer)
{
    const QPointer<ChatRepository> self(this);
    log(QStringLiteral("[KeyX] initiateKeyExchange → ") + DiagnosticLog::addressTag(peer));
    const std::optional<Account> account = co_await _accountOrLog(QStringLiteral("[KeyX]"));
    if (!self || !account)
        co_return;
    const std::optional<QString> ownKey = co_await AppConfig::getPublicKey();
    if (!self)
        co_return;
    if (!ownKey) {
        log(QStringLiteral("[KeyX] ERROR: no public key"));
        co_return;
    }
    const QPointer<SmtpService> smtp = _smtp;
    if (!smtp)
        co_return;
    const std::optional<Contact> contact = StorageService::getContact(peer);
    if (!contact || !contact->publicKey) {
        QString failure;
        try {
            co_await _sendMail({.text = deviceAppLocalizations().inviteEmailBody(account->displayName, account->email),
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
    if (!self || !smtp)
        co_return;
    // Remembered before the request leaves: only an answer to it may replace a stored key.
    PreferenceStore::setKeyExchangeRequested(peer, true);
    co_await _sendMail(_keyExchangeMail(*account, *ownKey, true, _ownPushToken(), peer), MessengerMail::newMessageId(),
                       1);
    if (self)
        _wake(account->email, peer);
}

QCoro::Task<> ChatRepository::acceptKeyExchange(QString chatId, QString chatFolder, QString peer, QString peerPublicKey)
{
    const QPointer<ChatRepository> self(this);
    const std::optional<Account> account = co_await signedInAccount();
    const std::optional<QString> ownKey = co_await AppConfig::getPublicKey();
    if (!self || !account || !ownKey)
        co_return;
    Contact contact = StorageService::getContact(peer).value_or(Contact{.email = peer});
    const bool keyChange = contact.publicKey && *contact.publicKey != peerPublicKey;
    contact = contact.copyWith(peerPublicKey);
    StorageService::saveContact(contact);
    // The exchange is done: a request of ours still out would let a forged answer replace the key.
    _forgetKeyExchangeRequest(peer);
    Q_EMIT contactChanged(peer, contact);
    QString failure;
    try {
        co_await _sendMail(_keyExchangeMail(*account, *ownKey, false, _ownPushToken(), peer),
                           MessengerMail::newMessageId(), 1);
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    if (failure.isEmpty()) {
        log(QStringLiteral("[KeyX] key sent to ") + DiagnosticLog::addressTag(peer));
        _wake(account->email, peer);
    } else {
        log(QStringLiteral("[KeyX] send error: ") + failure);
    }
    for (const Message& message : StorageService::getMessages(chatId)) {
        if (message.type == MessageType::keyExchangeRequest)
            StorageService::deleteMessage(message.id);
    }
    Q_EMIT chatMessagesChanged(chatId);
    _addSystemMessage(chatId, chatFolder, account->email, peer,
                      keyChange ? SystemNotice::keyChanged : SystemNotice::keyExchangeAccepted);
}

QCoro::Task<> ChatRepository::rejectKeyExchange(Chat chat)
{
    // Declined: the request goes; the chat, its history and a stored key stay (a request in a
    // known peer's name must not be a way to erase the chat).
    if (StorageService::deleteMessagesOfType(chat.id, MessageType::keyExchangeRequest) > 0) {
        log(QStringLiteral("[KeyX] request declined"));
        Q_EMIT chatMessagesChanged(chat.id);
    }
    co_return;
}

QCoro::Task<> ChatRepository::_receiveKeyExchange(ReceivedMail mail)
{
    const QString publicKey = *mail.content.publicKey;
    std::optional<Contact> contact = StorageService::getContact(mail.sender);
    const bool keyChange = contact && contact->publicKey && *contact->publicKey != publicKey;
    if (mail.content.kind == u"key_exchange_request") {
        log(QStringLiteral("[KeyX] request from ") + DiagnosticLog::addressTag(mail.sender) +
            QStringLiteral(" — awaiting acceptance"));
        // Anyone can send a request in a known peer's name: one that would replace the stored key
        // is told in the chat as such, never taken for a first contact.
        if (keyChange)
            _addSystemMessage(mail.chatId, mail.folder, mail.accountAddress, mail.sender,
                              SystemNotice::keyChangeRequested, mail.pass);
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
        _persistMessage(request, mail.sender, mail.accountAddress, mail.folder, mail.pass);
        co_return;
    }
    // An answer is taken only while this installation has a request out to its sender; otherwise
    // anyone could plant or swap a peer's key by sending a mail in the peer's name.
    if (!PreferenceStore::keyExchangeRequested(mail.sender)) {
        if (keyChange) {
            log(QStringLiteral("[KeyX] acceptance from ") + DiagnosticLog::addressTag(mail.sender) +
                QStringLiteral(" ignored — it would replace the stored key, and no exchange was asked"));
            _addSystemMessage(mail.chatId, mail.folder, mail.accountAddress, mail.sender,
                              SystemNotice::keyExchangeAnswerIgnored, mail.pass);
        } else {
            log(QStringLiteral("[KeyX] acceptance from ") + DiagnosticLog::addressTag(mail.sender) +
                QStringLiteral(" ignored — no exchange was asked"));
        }
        co_return;
    }
    _takePushToken(mail);
    log(QStringLiteral("[KeyX] accepted by ") + DiagnosticLog::addressTag(mail.sender) +
        QStringLiteral(" — storing key"));
    if (!contact) {
        contact = Contact();
        contact->email = mail.sender;
    }
    const Contact updated = contact->copyWith(publicKey);
    StorageService::saveContact(updated);
    _forgetKeyExchangeRequest(mail.sender);
    Q_EMIT contactChanged(mail.sender, updated);
    _addSystemMessage(mail.chatId, mail.folder, mail.accountAddress, mail.sender,
                      keyChange ? SystemNotice::keyChanged : SystemNotice::keyExchangeCompleted, mail.pass);
}

// A token in a mail says where to wake its sender. Anyone can name any token in a mail in
// anyone's name, so it is taken only from what an established key stands behind: a text that
// decrypted from a correspondent with a stored key, or the answer to this installation's request.
void ChatRepository::_takePushToken(const ReceivedMail& mail)
{
    if (!mail.content.pushToken)
        return;
    const std::optional<Contact> contact = StorageService::getContact(mail.sender);
    const bool answersOurRequest = mail.content.kind == u"key_exchange_acceptance";
    if (answersOurRequest || (contact && contact->publicKey))
        DirectPushClient::saveContactToken(mail.sender, *mail.content.pushToken);
}

void ChatRepository::_forgetKeyExchangeRequest(const QString& peer)
{
    // The key on disk first: a mark gone with the key lost in a batch would make the answer, taken
    // in again, one that nobody asked for.
    StorageService::commitPendingWrites();
    PreferenceStore::setKeyExchangeRequested(peer, false);
}
