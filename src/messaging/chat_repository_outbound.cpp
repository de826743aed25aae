// ChatRepository, outbound side: sending texts and files, retries, stuck messages, deletion and clean-up.
#include "chat_repository.h"
#include "core/app_error.h"
#include "core/config/app_config.h"
#include "core/config/deployment_config.h"
#include "core/config/preference_store.h"
#include "core/log/diagnostic_log.h"
#include "core/own_files.h"
#include "core/precise_sleep.h"
#include "core/uuid.h"
#include "data/services/cloud_storage_service.h"
#include "data/services/crypto_service.h"
#include "data/services/imap_service.h"
#include "data/services/push/direct_push_client.h"
#include "data/services/smtp_service.h"
#include "data/services/storage_service.h"
#include "l10n/app_localizations.h"
#include "messaging/messenger_mail.h"

#include <QFile>

namespace {

void log(const QString& line)
{
    DiagnosticLog::write(line);
}

} // namespace

// Runs after SMTP has taken the mail. The append is a background task, so the sender does not wait
// for it and a failing append cannot turn a delivered message into a failed one.
void ChatRepository::_keepSentCopy(const QByteArray& mail, const QString& folder)
{
    if (_imap)
        _tasks.start(_imap->appendToFolder(mail, folder), QStringLiteral("the sent copy"));
}

// Needs both a token stored for the peer and a push client; without either, nothing happens and
// the mail simply waits to be fetched. Callers wake the peer after the mail has been sent, so that
// there is something to find.
void ChatRepository::_wake(const QString& from, const QString& peer)
{
    if (const auto token = DirectPushClient::getContactToken(peer); token && _push)
        _tasks.start(_push->notifyRecipient(from, *token), QStringLiteral("waking ") + DiagnosticLog::addressTag(peer));
}

// Without a push client the result is empty, and the outgoing mail then names no token.
std::optional<QString> ChatRepository::_ownPushToken() const
{
    return _push ? _push->ownToken() : std::nullopt;
}

// Calls send afresh for each attempt, so it must be repeatable. With attempts = 3, a first failure
// waits 2 seconds, a second waits 4, and a third is rethrown to the caller. Even attempts = 0
// sends once, because the limit is checked only after a failure.
QCoro::Task<> ChatRepository::sendWithRetry(std::function<QCoro::Task<>()> send, int attempts)
{
    for (int attempt = 1;; ++attempt) {
        QString failure;
        try {
            co_await send();
            co_return;
        } catch (const std::exception& error) {
            if (attempt >= attempts)
                throw;
            // C++ forbids co_await inside a catch block, so only the text is carried out of it;
            // the logging and the wait follow below.
            failure = errorText(error);
        }
        log(QStringLiteral("[Send] attempt %1/%2 failed: ").arg(attempt).arg(attempts) + failure +
            QStringLiteral(" — retrying..."));
        co_await preciseSleep(std::chrono::seconds(attempt * 2));
    }
}

// An empty result has already been logged under the caller's prefix, so callers only have to stop.
// They also check that the repository still exists, since it may have gone during the wait.
QCoro::Task<std::optional<Account>> ChatRepository::_accountOrLog(QString logPrefix)
{
    std::optional<Account> account = co_await signedInAccount();
    if (!account)
        log(logPrefix + QStringLiteral(" ERROR: no account"));
    co_return account;
}

// An outgoing message as it is shown at once: stored as `sending` with its chat, and published.
Message ChatRepository::_storeOptimistic(Message message, const QString& recipient, const QString& folder)
{
    // Named as its mail will be: the peer stores it under this Message-ID, and a reply it sends
    // names it so.
    message.id = MessengerMail::newMessageId();
    // The recipient, status, time and direction are set here for every kind of message, whatever
    // the caller filled in.
    message.toEmail = recipient;
    message.status = MessageStatus::sending;
    message.sentAt = DateTime::now();
    message.isOutgoing = true;
    // A stored chat keeps its own fields and changes only its last message and time; a first
    // message creates the chat from the two addresses and the folder.
    Chat chat =
        StorageService::getChat(message.chatId)
            .value_or(Chat{.id = message.chatId, .memberEmails = {message.fromEmail, recipient}, .imapFolder = folder});
    chat = chat.copyWith({.lastMessage = message, .updatedAt = DateTime::now()});
    StorageService::saveChat(chat);
    StorageService::saveMessage(message);
    // Marked before the signals go out, so that a listener which starts recoverStuckMessages
    // cannot have this message failed. The mark stays until _setStatus or the end of sendFile
    // takes it away.
    _inFlight.insert(message.id);
    Q_EMIT messageAdded(message);
    Q_EMIT chatChanged(chat);
    // Callers must go on with this copy: it carries the new id, under which the mail is sent and
    // later status changes are stored.
    return message;
}

QCoro::Task<QByteArray> ChatRepository::_sendMail(MessengerMail::Outgoing outgoing, QString messageId, int attempts)
{
    // One Message-ID for every attempt: a mail accepted twice is stored once by the peer.
    const QByteArray mail = MessengerMail::compose(outgoing, messageId);
    // A messenger subject names both correspondents: its length only.
    log(QStringLiteral("[Send] subject: %1 chars").arg(outgoing.subject.size()));
    // Retries can last for seconds, so the lambda holds a guarded pointer to the service and
    // copies of everything else, and never touches the repository.
    const QPointer<SmtpService> smtp = _smtp;
    // A coroutine lambda reads its captures from the closure object while it runs. sendWithRetry
    // takes the closure by value, which keeps it alive across the waits; a temporary closure would
    // leave dangling captures.
    auto send = [smtp, mail, sender = outgoing.senderAddress, recipient = outgoing.recipient]() -> QCoro::Task<> {
        // Counts as a failed attempt like any other, and reaches the caller once the attempts are
        // used up.
        if (!smtp)
            throw AppError(QStringLiteral("SMTP service gone"));
        co_await smtp->sendMail(mail, sender, recipient);
    };
    co_await sendWithRetry(std::move(send), attempts);
    // The exact bytes that were sent, so the copy put in the chat's folder is the same mail with
    // the same Message-ID.
    co_return mail;
}

// Meant for final states only: it drops the in-flight mark first, and a message left as `sending`
// after that would count as stuck once old enough. The store is written before the signal, so a
// listener that reads it finds the new status.
void ChatRepository::_setStatus(const Message& message, MessageStatus status)
{
    _inFlight.remove(message.id);
    StorageService::updateMessageStatus(message.id, status);
    Q_EMIT messageStatusChanged(message.chatId, message.id, status);
}

// The sent message becomes the chat's last one, stored and published.
void ChatRepository::_publishDelivered(const Message& delivered)
{
    // Read again instead of reusing the chat from before the send: changes made meanwhile are
    // kept, and a chat deleted meanwhile is not brought back.
    const std::optional<Chat> chat = StorageService::getChat(delivered.chatId);
    if (!chat)
        return;
    const Chat updated = chat->copyWith({.lastMessage = delivered, .updatedAt = DateTime::now()});
    StorageService::saveChat(updated);
    Q_EMIT chatChanged(updated);
}

// Shows the message first and sends it second: the text is encrypted if a key is stored, the
// message is saved as `sending`, and _deliver settles its status. Only after a success is the peer
// woken, the chat updated and the sent copy filed.
QCoro::Task<> ChatRepository::sendMessage(std::optional<QString> replyToId, std::optional<QString> replyToText,
                                          QString text, QString recipient)
{
    const QPointer<ChatRepository> self(this);
    // How long the text is, never its words: the log leaves the machine with support reports.
    log(QStringLiteral("[Send] to=") + DiagnosticLog::addressTag(recipient) +
        QStringLiteral(" len=%1").arg(text.size()));
    const std::optional<Account> account = co_await _accountOrLog(QStringLiteral("[Send]"));
    if (!self || !account)
        co_return;
    const QString chatId = _chatIdFor(account->email, recipient);
    const QString folder = chatFolderFor(recipient, chatId);
    std::optional<QString> envelope;
    const std::optional<Contact> contact = StorageService::getContact(recipient);
    // Encrypted before the message is stored, so isEncrypted tells how it really leaves: false
    // when the recipient has no stored key. If encryption throws, no message has been stored or
    // shown yet.
    if (contact && contact->publicKey)
        envelope = CryptoService::encrypt(text, *contact->publicKey);
    const Message message = _storeOptimistic({.chatId = chatId,
                                              .fromEmail = account->email,
                                              .text = text,
                                              .type = MessageType::text,
                                              .isEncrypted = envelope.has_value(),
                                              .replyToMessageId = replyToId,
                                              .replyToText = replyToText},
                                             recipient, folder);
    log(QStringLiteral("[Send] shown as sending"));

    const MessengerMail::Outgoing outgoing{.text = text,
                                           .senderAddress = account->email,
                                           .senderName = account->displayName,
                                           .kind = QStringLiteral("text"),
                                           .subject = MessengerMail::buildSubject(chatId),
                                           .recipient = recipient,
                                           .encryptedBody = envelope,
                                           .replyToId = replyToId,
                                           .senderPushToken = _ownPushToken()};
    log(QStringLiteral("[Send] calling SMTP..."));
    // An empty result means the failure is already logged and stored, or the repository is gone;
    // either way nothing is left to do here.
    const std::optional<QByteArray> sent = co_await _deliver(message, outgoing, QStringLiteral("[Send]"));
    if (!self || !sent)
        co_return;
    _wake(account->email, recipient);
    // _setStatus changed the stored record, not this local copy, which still says `sending`. The
    // copy is corrected before it becomes the chat's last message.
    _publishDelivered(message.copyWith({.status = MessageStatus::delivered}));
    _keepSentCopy(*sent, folder);
}

// Turns the exceptions of a send into a stored status: the mail's bytes on success, nothing on
// failure. The message must already have been stored by _storeOptimistic, whose id becomes the
// Message-ID.
QCoro::Task<std::optional<QByteArray>> ChatRepository::_deliver(Message message, MessengerMail::Outgoing outgoing,
                                                                QString logPrefix)
{
    const QPointer<ChatRepository> self(this);
    // Filled only when _sendMail returns, so its being set is the mark of success; the failure
    // text serves the log alone.
    std::optional<QByteArray> sent;
    QString failure;
    try {
        sent = co_await _sendMail(outgoing, message.id);
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    // The send may outlive the repository, and both the status change and its signal need it, so
    // this check comes before either.
    if (!self)
        co_return std::nullopt;
    if (!sent) {
        log(logPrefix + QStringLiteral(" ERROR: ") + failure);
        _setStatus(message, MessageStatus::failed);
        co_return std::nullopt;
    }
    log(logPrefix + QStringLiteral(" SMTP OK"));
    _setStatus(message, MessageStatus::delivered);
    co_return sent;
}

// Follows the path of sendMessage with an optional log attached. The report is composed without an
// encrypted body or push token, and no wake-up follows it.
QCoro::Task<> ChatRepository::sendSupportReport(std::optional<QByteArray> logBytes, QString text, QString recipient)
{
    const QPointer<ChatRepository> self(this);
    log(QStringLiteral("[Support] sending report to=") + DiagnosticLog::addressTag(recipient) +
        QStringLiteral(" (log=") + (logBytes ? QStringLiteral("true") : QStringLiteral("false")) + u')');
    const std::optional<Account> account = co_await _accountOrLog(QStringLiteral("[Support]"));
    if (!self || !account)
        co_return;
    const QString chatId = _chatIdFor(account->email, recipient);
    const QString folder = chatFolderFor(recipient, chatId);
    const Message message = _storeOptimistic(
        {.chatId = chatId, .fromEmail = account->email, .text = text, .type = MessageType::text}, recipient, folder);
    const MessengerMail::Outgoing outgoing{
        .text = text,
        .senderAddress = account->email,
        .senderName = account->displayName,
        .kind = QStringLiteral("text"),
        .subject = MessengerMail::buildSubject(chatId),
        .recipient = recipient,
        .attachmentData = logBytes,
        .attachmentFilename = logBytes ? std::optional<QString>(QString::fromUtf8(supportLogName)) : std::nullopt};
    const std::optional<QByteArray> sent = co_await _deliver(message, outgoing, QStringLiteral("[Support]"));
    if (!self || !sent)
        co_return;
    // The chat ends on the newest entry: the log's file message if one was kept, otherwise the
    // report's text. A log that cannot be kept locally does not change the report's own status,
    // since its mail has already gone.
    Message last = message.copyWith({.status = MessageStatus::delivered});
    if (logBytes) {
        if (const std::optional<Message> record = _keepSentLog(last, *logBytes))
            last = *record;
    }
    _publishDelivered(last);
    _keepSentCopy(*sent, folder);
}

// The log that went out with a support report, kept as a delivered file message of its chat.
std::optional<Message> ChatRepository::_keepSentLog(const Message& report, const QByteArray& logBytes)
{
    // Text and log leave in one mail, whose Message-ID already names the text message, so the
    // log's record needs an id of its own.
    const QString id = newUuid();
    QString path;
    try {
        path = OwnFiles::keep(QString::fromUtf8(supportLogName), logBytes);
    } catch (const std::exception& error) {
        log(QStringLiteral("[Support] ERROR: ") + errorText(error));
        // Without a file on disk no record is made, so the chat never shows a log that cannot be
        // opened.
        return std::nullopt;
    }
    // Created as delivered because its mail has been accepted by now. It never enters _inFlight
    // and needs no later status change.
    const Message record{.id = id,
                         .chatId = report.chatId,
                         .fromEmail = report.fromEmail,
                         .toEmail = report.toEmail,
                         .text = QString::fromUtf8(supportLogName),
                         .type = MessageType::file,
                         .status = MessageStatus::delivered,
                         .sentAt = DateTime::now(),
                         .isOutgoing = true,
                         .mediaLocalPath = path,
                         .mediaType = QStringLiteral("text/plain"),
                         .mediaSizeBytes = logBytes.size()};
    StorageService::saveMessage(record);
    Q_EMIT messageAdded(record);
    return record;
}

// Stores the count before the signal, so a listener that reads the chat again sees it already
// updated.
void ChatRepository::markChatRead(const QString& chatId)
{
    StorageService::updateChatUnreadCount(chatId);
    Q_EMIT chatRead(chatId);
}

// Makes sure the support chat exists and names the configured address. It judges by the list it is
// given, not by the store, so the caller must pass the current chats.
void ChatRepository::ensureSupportChat(const QList<Chat>& chats, const QString& ownEmail)
{
    const QString supportAddress = DeploymentConfig::supportAddress();
    const auto found = std::find_if(chats.begin(), chats.end(),
                                    [](const Chat& chat) { return chat.id == QLatin1String(supportChatId); });
    // Both conditions matter: a chat with the right id but another address, as after a change of
    // configuration, is written anew below with the current one.
    if (found != chats.end() && found->memberEmails.contains(supportAddress))
        return;
    Chat support;
    support.id = QString::fromLatin1(supportChatId);
    support.type = ChatType::direct;
    support.memberEmails = {supportAddress, ownEmail};
    support.imapFolder = QStringLiteral("Chats/") + supportAddress;
    support.isEncrypted = false;
    support.isSystem = true;
    // A rewritten chat keeps its unread count and its time, and so its place in a list ordered by
    // time; a new one starts at zero and now.
    support.unreadCount = found != chats.end() ? found->unreadCount : 0;
    support.updatedAt = found != chats.end() ? found->updatedAt : DateTime::now();
    StorageService::saveChat(support);
}

// Fails messages that nothing is sending any more, such as those left as `sending` when the
// application ended: _inFlight lives in memory and starts empty, while the status is stored.
QCoro::Task<> ChatRepository::recoverStuckMessages(QString chatId)
{
    // Were stuckSeconds 120, a call at 12:10:00 would give 12:08:00: a message from 12:07:59 is
    // failed, one from exactly 12:08:00 is left, since the comparison is strict.
    const QDateTime limit = QDateTime::currentDateTime().addSecs(-stuckSeconds);
    bool changed = false;
    for (const Message& message : StorageService::getMessages(chatId)) {
        // A long upload is slow, not stuck.
        if (message.status != MessageStatus::sending || !(message.sentAt < DateTime(limit)) ||
            _inFlight.contains(message.id))
            continue;
        StorageService::updateMessageStatus(message.id, MessageStatus::failed);
        log(QStringLiteral("[Send] recovered stuck message ") + message.id + QStringLiteral(" → failed"));
        changed = true;
    }
    // One signal for the whole chat, however many messages changed, and none if nothing did.
    if (changed)
        Q_EMIT chatMessagesChanged(chatId);
    // Nothing is awaited here; this statement is what makes the function a coroutine and lets it
    // return a task.
    co_return;
}

Chat ChatRepository::startDirectChat(const QString& partner, const QString& ownEmail)
{
    // Lower-cased before it enters the chat id and the member list, so the case in which the
    // caller writes the own address affects neither.
    const QString own = ownEmail.toLower();
    const QString chatId = _chatIdFor(own, partner);
    const std::optional<Chat> stored = StorageService::getChat(chatId);
    // A system chat is returned as stored: building it anew below would drop its isSystem mark and
    // could change its folder.
    if (stored && stored->isSystem)
        return *stored;
    const Chat chat{.id = chatId,
                    .type = ChatType::direct,
                    .memberEmails = {own, partner},
                    .imapFolder = chatFolderFor(partner, chatId),
                    .updatedAt = DateTime::now()};
    StorageService::saveChat(chat);
    Q_EMIT chatChanged(chat);
    return chat;
}

// Clears the server side first and the local records last, because the list of mails to delete is
// read from those records. System chats are never deleted.
QCoro::Task<> ChatRepository::deleteChat(Chat chat, QString ownEmail, bool deleteFromServer)
{
    if (chat.isSystem)
        co_return;
    const QPointer<ChatRepository> self(this);
    const std::optional<QString> partner = chat.partnerEmail(ownEmail);
    // Mailbox operations log their own failures and never throw.
    if (partner && _imap)
        co_await _imap->markInboxMessagesFromSeen(*partner);
    // The repository may have gone during the wait above, so self is tested before the member
    // _imap is read.
    if (self && _imap && deleteFromServer && !chat.imapFolder.isEmpty()) {
        // The whole folder may go only when no other chat is stored with it; otherwise this chat's
        // mails are removed one by one by their ids.
        if (!StorageService::folderUsedByAnother(chat.imapFolder, chat.id)) {
            co_await _imap->deleteChatFolder(chat.imapFolder);
        } else {
            // A folder an earlier version gave two chats keeps the other chat's mails.
            for (const QString& id : StorageService::messageIdsOf(chat.id)) {
                // Checked on each round, as every deletion waits on the server and either object
                // may vanish meanwhile. Stopping here leaves the local chat in place.
                if (!self || !_imap)
                    co_return;
                co_await _imap->deleteMessageById(id, chat.imapFolder);
            }
        }
    }
    if (!self)
        co_return;
    StorageService::deleteChat(chat.id, partner);
    Q_EMIT chatRemoved(chat.id);
    // An empty contact tells listeners that the partner's contact is to be dropped. Without a
    // partner address there is nobody to announce.
    if (partner)
        Q_EMIT contactChanged(*partner, std::nullopt);
}

// Keeps the file locally, shows the message, uploads the file to the store and then mails a small
// descriptor of it. A failure in any step after the message is shown is caught once and marks the
// message failed.
QCoro::Task<> ChatRepository::sendFile(QByteArray bytes, QString fileName, QString mediaType, Progress onProgress,
                                       Status onStatus, QString encryptingText, QString sendingText,
                                       QString uploadingText, QString recipient, bool isPhoto)
{
    const QPointer<ChatRepository> self(this);
    const std::optional<Account> account = co_await _accountOrLog(QStringLiteral("[File]"));
    if (!self || !account)
        co_return;
    const QString chatId = _chatIdFor(account->email, recipient);
    const QString folder = chatFolderFor(recipient, chatId);
    // Done before the message is stored, so the message shown has its local file from the start,
    // and a file that cannot be kept leaves no message behind.
    const QString localPath = OwnFiles::keep(fileName, bytes);
    // An image needs both signs: isPhoto with image/png gives an image, while isPhoto with
    // video/mp4, or image/png without isPhoto, gives a file. isEncrypted is provisional and is set
    // again once the descriptor has been composed.
    Message message =
        _storeOptimistic({.chatId = chatId,
                          .fromEmail = account->email,
                          .text = fileName,
                          .type = isPhoto && mediaType.startsWith(u"image/") ? MessageType::image : MessageType::file,
                          .isEncrypted = true,
                          .mediaLocalPath = localPath,
                          .mediaType = mediaType,
                          .mediaSizeBytes = bytes.size()},
                         recipient, folder);

    // The status callback is optional; calling an empty std::function would throw and fail the
    // send.
    auto report = [onStatus](const QString& text) {
        if (onStatus)
            onStatus(text);
    };
    std::optional<QByteArray> sent;
    QString failure;
    try {
        co_await preciseSleep(std::chrono::milliseconds(800));
        report(encryptingText);
        // Read before the upload: the descriptor is encrypted with the key stored at this moment,
        // even if the contact changes during a long upload.
        const std::optional<Contact> contact = StorageService::getContact(recipient);
        // Named first: g++ 12 destroys a capturing lambda made inside a co_await expression twice.
        std::function<void()> onUploadStart = [report, uploadingText] { report(uploadingText); };
        const CloudStorageService::UploadedFile uploaded =
            co_await CloudStorageService::uploadFile(chatId, bytes, onProgress, std::move(onUploadStart));
        // This takes the place of the file in the mail: where the object lies, the key bundle to
        // open it, and the name, size and type to show.
        nlohmann::ordered_json descriptor;
        descriptor["url"] = uploaded.url.toStdString();
        descriptor["key_bundle"] = uploaded.keyBundle.toStdString();
        descriptor["file_name"] = fileName.toStdString();
        descriptor["file_size"] = bytes.size();
        descriptor["mime_type"] = mediaType.toStdString();
        const QString descriptorText = QString::fromStdString(descriptor.dump());
        log(QStringLiteral("[File] encrypted + uploaded"));
        std::optional<QString> envelope;
        // Encrypts the descriptor, not the file: whoever reads it learns both the address and the
        // key bundle. Without a stored key the envelope stays empty.
        if (contact && contact->publicKey)
            envelope = CryptoService::encrypt(descriptorText, *contact->publicKey);
        report(sendingText);
        const MessengerMail::Outgoing outgoing{.text = descriptorText,
                                               .senderAddress = account->email,
                                               .senderName = account->displayName,
                                               .kind = message.type == MessageType::image ? QStringLiteral("image")
                                                                                          : QStringLiteral("file"),
                                               .subject = MessengerMail::buildSubject(chatId),
                                               .recipient = recipient,
                                               .encryptedBody = envelope};
        sent = co_await _sendMail(outgoing, message.id);
        if (!self)
            co_return;
        log(QStringLiteral("[File] SMTP OK → ") + DiagnosticLog::addressTag(recipient));
        // The whole record is saved and published as a replacement, not just its status as
        // _setStatus would do, because the address and key bundle are known only now.
        Message delivered = message;
        delivered.status = MessageStatus::delivered;
        delivered.isEncrypted = envelope.has_value();
        delivered.mediaUrl = uploaded.url;
        // The key bundle is kept in mediaThumbUrl, and downloadAttachment takes it from there.
        // Using this field for a real thumbnail would break later downloads.
        delivered.mediaThumbUrl = uploaded.keyBundle;
        // This path does not go through _setStatus on success, so the in-flight mark is removed
        // here.
        _inFlight.remove(delivered.id);
        StorageService::saveMessage(delivered);
        Q_EMIT messageReplaced(delivered);
        _publishDelivered(delivered);
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        log(QStringLiteral("[File] ERROR: ") + failure);
        // The message stays in the chat as failed and keeps its local file.
        _setStatus(message, MessageStatus::failed);
        co_return;
    }
    _keepSentCopy(*sent, folder);
}

// Gets a file from the store or, when the message names no address there, from its mail. A message
// that already has a local file or has no attachment returns unchanged; failed downloads throw.
QCoro::Task<Message> ChatRepository::downloadAttachment(Message message, Progress onProgress, Status onStatus,
                                                        QString decryptingText, QString downloadingText)
{
    if (message.mediaLocalPath || !message.hasAttachment())
        co_return message;
    if (!message.mediaUrl) {
        co_return co_await _takeAttachmentFromMail(std::move(message), std::move(onStatus), downloadingText);
    }
    // Without the key bundle the stored object could not be decrypted, so nothing is fetched.
    if (!message.mediaThumbUrl)
        co_return message;
    // -1 stands for a size the message does not give, here and in the download call.
    log(QStringLiteral("[File] downloading %1 bytes (silent=").arg(message.mediaSizeBytes.value_or(-1)) +
        (onStatus ? QStringLiteral("false") : QStringLiteral("true")) + QStringLiteral(")..."));
    const QByteArray bytes = co_await CloudStorageService::downloadFile(
        *message.mediaThumbUrl, std::move(onProgress), std::move(onStatus), decryptingText, downloadingText,
        *message.mediaUrl, message.chatId, message.mediaSizeBytes.value_or(-1));
    // Kept on disk before the object is removed from the store: if writing throws, the object is
    // still there for another try.
    const QString path = OwnFiles::keep(message.text.value_or(QString()), bytes);
    log(QStringLiteral("[File] downloaded and kept"));
    // The recipient holds the file now: the object leaves the store.
    _tasks.start(CloudStorageService::deleteFile(*message.mediaUrl, message.chatId),
                 QStringLiteral("removing a received file from the store"));
    // Once stored, this path makes the next call return at its first check, which matters because
    // the object is being removed.
    message.mediaLocalPath = path;
    StorageService::saveMessage(message);
    Q_EMIT messageReplaced(message);
    co_return message;
}

// For messages whose file came inside the mail. Problems are thrown rather than returned, so a
// caller can tell them from a finished download; an unchanged message comes back only if the
// repository is gone.
QCoro::Task<Message> ChatRepository::_takeAttachmentFromMail(Message message, Status onStatus,
                                                             QString downloadingText)
{
    const QPointer<ChatRepository> self(this);
    const std::optional<Chat> chat = StorageService::getChat(message.chatId);
    if (!_imap || !chat || chat->imapFolder.isEmpty())
        throw AppError(QStringLiteral("the file's mail is out of reach"));
    if (onStatus)
        onStatus(downloadingText);
    // Looks the mail up by message.id, which therefore has to be its Message-ID.
    const std::optional<QByteArray> raw = co_await _imap->fetchMailById(message.id, chat->imapFolder);
    if (!self)
        co_return message;
    // A mail that was not found and one that cannot be parsed both end as empty and raise the same
    // error.
    std::optional<MimeMessage> parsed = raw ? MimeMessage::parse(*raw) : std::nullopt;
    if (!parsed)
        throw AppError(QStringLiteral("the file's mail was not found on the server"));
    const std::optional<QString> path =
        co_await _saveAttachment(std::move(*parsed), message.text.value_or(QString()), message.mediaThumbUrl);
    if (!self)
        co_return message;
    if (!path)
        throw AppError(QStringLiteral("the file's mail holds no readable attachment"));
    message.mediaLocalPath = path;
    StorageService::saveMessage(message);
    Q_EMIT messageReplaced(message);
    co_return message;
}

// The uid only shows that the message has been seen on the server; the deletion itself goes by
// message id. A message without a uid is passed over.
QCoro::Task<> ChatRepository::_removeFromServer(Message message, QString folder)
{
    if (!message.imapUid || !_imap)
        co_return;
    co_await _imap->deleteMessageById(message.id, folder);
}

QCoro::Task<> ChatRepository::deleteMessage(Message message, QString chatFolder, bool deleteOnServer)
{
    const QPointer<ChatRepository> self(this);
    if (message.mediaLocalPath)
        OwnFiles::remove(*message.mediaLocalPath);
    if (deleteOnServer)
        co_await _removeFromServer(message, chatFolder);
    // Storage is reached through static calls, so the record goes even if the repository vanished
    // during the server deletion; only the signal needs the object.
    StorageService::deleteMessage(message.id);
    if (self)
        Q_EMIT messageRemoved(message.chatId, message.id);
}

// Mails go before local records, since the records tell which mails are old enough and where they
// lie.
QCoro::Task<> ChatRepository::cleanupOldMedia(int days, bool deleteOnServer)
{
    const QPointer<ChatRepository> self(this);
    if (deleteOnServer) {
        for (const Message& message : StorageService::getMediaOlderThan(days)) {
            const std::optional<Chat> chat = StorageService::getChat(message.chatId);
            // The folder is known only through the chat, so a message whose chat is gone or has no
            // folder is skipped here; the local clean-up below still runs.
            if (!message.imapUid || !chat || chat->imapFolder.isEmpty())
                continue;
            co_await _removeFromServer(message, chat->imapFolder);
            // Returning before the local clean-up leaves the old records in place, so a later run
            // finds them again.
            if (!self)
                co_return;
        }
    }
    StorageService::deleteOldMedia(days);
}
