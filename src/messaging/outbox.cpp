/*
 * Turns a text, a file or a support report into a mail and carries its stored message from
 * `sending` to `delivered` or `failed`. Each of the three send methods looks up the account,
 * stores and announces the message through _storeOptimistic, and then sends through sendMail,
 * which composes once and repeats through sendWithRetry. The sent bytes come back so that the same
 * mail can be filed in the chat folder. _inFlight, filled when the message is stored and emptied
 * when its send ends, keeps recoverStuckMessages away from a send still running. The object may be
 * destroyed at a suspension, so the send methods hold a QPointer to it and test it before touching
 * members again.
 */
#include "outbox.h"
#include "chat_records.h"

#include "core/app_error.h"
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

namespace {

void log(const QString& line)
{
    DiagnosticLog::write(line);
}

} // namespace

Outbox::Outbox(ChatRecords& records, ImapService* imap, SmtpService* smtp, DirectPushClient* push) :
    _records(records), _imap(imap), _smtp(smtp), _push(push)
{
}

// Does nothing once the IMAP service is gone. The append runs as a task of _tasks, so its outcome
// does not alter the message, which is already marked delivered.
void Outbox::_keepSentCopy(const QByteArray& mail, const QString& folder)
{
    if (_imap)
        _tasks.start(_imap->appendToFolder(mail, folder), QStringLiteral("the sent copy"));
}

void Outbox::wake(const QString& from, const QString& peer)
{
    // Both conditions must hold: a token stored for this contact, and a push client that still
    // exists. Otherwise the recipient simply gets no wake-up.
    if (const auto token = DirectPushClient::getContactToken(peer); token && _push)
        _tasks.start(_push->notifyRecipient(from, *token), QStringLiteral("waking ") + DiagnosticLog::addressTag(peer));
}

bool Outbox::canSend() const
{
    // A QPointer turns null when its object is destroyed, so the answer can change between two
    // calls.
    return _smtp;
}

std::optional<QString> Outbox::ownPushToken() const
{
    return _push ? _push->ownToken() : std::nullopt;
}

QCoro::Task<> Outbox::sendWithRetry(std::function<QCoro::Task<>()> send, int attempts)
{
    // Attempts count from 1, and the pause grows with the count. With `attempts` = 1 the first
    // failure is rethrown at once, without a pause.
    for (int attempt = 1;; ++attempt) {
        // C++ forbids co_await inside a catch handler, so the error text is carried out of it and
        // the pause happens after the handler has ended.
        QString failure;
        try {
            co_await send();
            co_return;
        } catch (const std::exception& error) {
            if (attempt >= attempts)
                throw;
            failure = errorText(error);
        }
        log(QStringLiteral("[Send] attempt %1/%2 failed: ").arg(attempt).arg(attempts) + failure +
            QStringLiteral(" — retrying..."));
        co_await preciseSleep(std::chrono::seconds(attempt * 2));
    }
}

// An outgoing message as it is shown at once: stored as `sending` with its chat, and published.
Message Outbox::_storeOptimistic(Message message, const QString& recipient, const QString& folder)
{
    // Named as its mail will be: the peer stores it under this Message-ID, and a reply it sends
    // names it so.
    message.id = MessengerMail::newMessageId();
    message.toEmail = recipient;
    message.status = MessageStatus::sending;
    message.sentAt = DateTime::now();
    message.isOutgoing = true;
    // A chat that is already stored keeps its members and folder. Only the first message to a
    // recipient creates one, from the two addresses and the folder passed in.
    Chat chat =
        StorageService::getChat(message.chatId)
            .value_or(Chat{.id = message.chatId, .memberEmails = {message.fromEmail, recipient}, .imapFolder = folder});
    chat = chat.copyWith({.lastMessage = message, .updatedAt = DateTime::now()});
    // Both records are stored before the signals go out, so a slot that reads the storage finds
    // the message and its chat there.
    StorageService::saveChat(chat);
    StorageService::saveMessage(message);
    // Marked before the signals and with no suspension since the save, so a slot that calls
    // isSending gets true. Whoever ends the send must take the mark off again, as _setStatus and
    // sendFile do.
    _inFlight.insert(message.id);
    Q_EMIT _records.messageAdded(message);
    Q_EMIT _records.chatChanged(chat);
    return message;
}

QCoro::Task<QByteArray> Outbox::sendMail(MessengerMail::Outgoing outgoing, QString messageId, int attempts)
{
    // One Message-ID for every attempt: a mail accepted twice is stored once by the peer.
    const QByteArray mail = MessengerMail::compose(outgoing, messageId);
    // A messenger subject names both correspondents: its length only.
    log(QStringLiteral("[Send] subject: %1 chars").arg(outgoing.subject.size()));
    // The lambda holds the service and copies of the addresses instead of `this`, so the retries
    // can go on after the Outbox is destroyed. The pointer is tested at each attempt because the
    // service may go during a pause.
    const QPointer<SmtpService> smtp = _smtp;
    auto send = [smtp, mail, sender = outgoing.senderAddress, recipient = outgoing.recipient]() -> QCoro::Task<> {
        if (!smtp)
            throw AppError(QStringLiteral("SMTP service gone"));
        co_await smtp->sendMail(mail, sender, recipient);
    };
    // Moved into the by-value parameter of sendWithRetry, so the closure lives as long as the
    // retries. The coroutine it starts reads its captures from that closure and would be left with
    // dangling ones if it died earlier.
    co_await sendWithRetry(std::move(send), attempts);
    co_return mail;
}

void Outbox::_setStatus(const Message& message, MessageStatus status)
{
    // The mark goes first: a slot of messageStatusChanged that calls isSending then gets false, in
    // line with the status it was given.
    _inFlight.remove(message.id);
    StorageService::updateMessageStatus(message.id, status);
    Q_EMIT _records.messageStatusChanged(message.chatId, message.id, status);
}

// The sent message becomes the chat's last one, stored and published.
void Outbox::_publishDelivered(const Message& delivered)
{
    // Read again instead of reusing the chat from before the send: it may have changed while the
    // mail was on its way, and saving the old copy would undo that. A chat deleted in the meantime
    // is not brought back.
    const std::optional<Chat> chat = StorageService::getChat(delivered.chatId);
    if (!chat)
        return;
    const Chat updated = chat->copyWith({.lastMessage = delivered, .updatedAt = DateTime::now()});
    StorageService::saveChat(updated);
    Q_EMIT _records.chatChanged(updated);
}

// The parameters are taken by value because a coroutine outlives the call that starts it;
// references could point to strings already destroyed after the first suspension.
QCoro::Task<> Outbox::sendMessage(std::optional<QString> replyToId, std::optional<QString> replyToText, QString text,
                                  QString recipient)
{
    const QPointer<Outbox> self(this);
    // How long the text is, never its words: the log leaves the machine with support reports.
    log(QStringLiteral("[Send] to=") + DiagnosticLog::addressTag(recipient) +
        QStringLiteral(" len=%1").arg(text.size()));
    const std::optional<Account> account = co_await ChatRecords::accountOrLog(QStringLiteral("[Send]"));
    if (!self || !account)
        co_return;
    const QString chatId = ChatRecords::chatIdFor(account->email, recipient);
    const QString folder = _records.chatFolderFor(recipient, chatId);
    // Stays empty when the contact is unknown or has no public key, and the message is then stored
    // with isEncrypted false. Encrypting comes before storing, so an exception here leaves no
    // message behind as `sending`.
    std::optional<QString> envelope;
    const std::optional<Contact> contact = StorageService::getContact(recipient);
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
                                           .senderPushToken = ownPushToken()};
    log(QStringLiteral("[Send] calling SMTP..."));
    // Nothing comes back when the send failed, in which case _deliver has already stored and
    // announced `failed`, or when the Outbox is gone.
    const std::optional<QByteArray> sent = co_await _deliver(message, outgoing, QStringLiteral("[Send]"));
    if (!self || !sent)
        co_return;
    // Only after the SMTP service has taken the mail: woken earlier, the recipient might look for
    // a mail that is not there yet.
    wake(account->email, recipient);
    // `message` is still the copy made as `sending`; _setStatus changed only the stored record.
    // The chat's last message therefore needs its own copy with the new status.
    _publishDelivered(message.copyWith({.status = MessageStatus::delivered}));
    _keepSentCopy(*sent, folder);
}

// Runs sendMail with its default number of attempts and turns an exception into a status, so the
// callers need no try block of their own for the send.
QCoro::Task<std::optional<QByteArray>> Outbox::_deliver(Message message, MessengerMail::Outgoing outgoing,
                                                        QString logPrefix)
{
    const QPointer<Outbox> self(this);
    std::optional<QByteArray> sent;
    QString failure;
    try {
        sent = co_await sendMail(outgoing, message.id);
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    // Without the Outbox no status is set and the record stays `sending`. A later Outbox starts
    // with an empty _inFlight, so its recoverStuckMessages can turn the record to `failed`.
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

// Follows the path of sendMessage, but looks up no key, puts no push token into the mail and does
// not wake the recipient.
QCoro::Task<> Outbox::sendSupportReport(std::optional<QByteArray> logBytes, QString text, QString recipient)
{
    const QPointer<Outbox> self(this);
    log(QStringLiteral("[Support] sending report to=") + DiagnosticLog::addressTag(recipient) +
        QStringLiteral(" (log=") + (logBytes ? QStringLiteral("true") : QStringLiteral("false")) + u')');
    const std::optional<Account> account = co_await ChatRecords::accountOrLog(QStringLiteral("[Support]"));
    if (!self || !account)
        co_return;
    const QString chatId = ChatRecords::chatIdFor(account->email, recipient);
    const QString folder = _records.chatFolderFor(recipient, chatId);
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
    // The chat should end with the newest record: the log's file message if it could be kept,
    // otherwise the report's text. The mail has gone out by now, so failing to keep the log does
    // not make the report fail.
    Message last = message.copyWith({.status = MessageStatus::delivered});
    if (logBytes) {
        if (const std::optional<Message> record = _keepSentLog(last, *logBytes))
            last = *record;
    }
    _publishDelivered(last);
    _keepSentCopy(*sent, folder);
}

// The log that went out with a support report, kept as a delivered file message of its chat.
std::optional<Message> Outbox::_keepSentLog(const Message& report, const QByteArray& logBytes)
{
    // A plain UUID instead of a Message-ID, because this record has no mail of its own; the log
    // travelled inside the report's mail.
    const QString id = newUuid();
    QString path;
    try {
        // The file is written before the record is built, so no stored message points to a log
        // that could not be kept.
        path = OwnFiles::keep(QString::fromUtf8(supportLogName), logBytes);
    } catch (const std::exception& error) {
        log(QStringLiteral("[Support] ERROR: ") + errorText(error));
        return std::nullopt;
    }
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
    Q_EMIT _records.messageAdded(record);
    return record;
}

QCoro::Task<> Outbox::recoverStuckMessages(QString chatId)
{
    // Messages written before this moment count as old. At 12:01:05 the limit is 12:00:05, so one
    // written at 12:00:00 can fail; at 12:00:30 the limit is 11:59:30 and the same message is left
    // alone.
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
    // One signal for the whole chat, after the loop, however many messages were changed; none when
    // nothing was stuck.
    if (changed)
        Q_EMIT _records.chatMessagesChanged(chatId);
    // The body awaits nothing, so this statement is what makes the function a coroutine; without
    // it the function would have to return a Task object itself.
    co_return;
}

QCoro::Task<> Outbox::sendFile(QByteArray bytes, QString fileName, QString mediaType, Progress onProgress,
                               Status onStatus, QString encryptingText, QString sendingText, QString uploadingText,
                               QString recipient, bool isPhoto)
{
    const QPointer<Outbox> self(this);
    const std::optional<Account> account = co_await ChatRecords::accountOrLog(QStringLiteral("[File]"));
    if (!self || !account)
        co_return;
    const QString chatId = ChatRecords::chatIdFor(account->email, recipient);
    const QString folder = _records.chatFolderFor(recipient, chatId);
    // The sender's copy is kept before the message is stored, so the record has its local path
    // from the start and keeps it even if the upload fails.
    const QString localPath = OwnFiles::keep(fileName, bytes);
    // An image only if the caller asked for a photo and the type agrees: "image/png" with isPhoto
    // false is a file, and so is "video/mp4" with isPhoto true. isEncrypted is provisional here
    // and is set from the envelope after the send.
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

    // Calling an empty std::function throws, so a caller that passes no status callback is caught
    // here once for all reports.
    auto report = [onStatus](const QString& text) {
        if (onStatus)
            onStatus(text);
    };
    std::optional<QByteArray> sent;
    QString failure;
    try {
        co_await preciseSleep(std::chrono::milliseconds(800));
        report(encryptingText);
        const std::optional<Contact> contact = StorageService::getContact(recipient);
        // Named first: g++ 12 destroys a capturing lambda made inside a co_await expression twice.
        std::function<void()> onUploadStart = [report, uploadingText] { report(uploadingText); };
        const CloudStorageService::UploadedFile uploaded =
            co_await CloudStorageService::uploadFile(chatId, bytes, onProgress, std::move(onUploadStart));
        // The upload may outlast the Outbox. Stopping here means that no mail is sent for it and
        // no member is touched.
        if (!self)
            co_return;
        // The mail carries this description and not the file's bytes. The ordered variant writes
        // the fields in the order they are added here.
        nlohmann::ordered_json descriptor;
        descriptor["url"] = uploaded.url.toStdString();
        descriptor["key_bundle"] = uploaded.keyBundle.toStdString();
        descriptor["file_name"] = fileName.toStdString();
        descriptor["file_size"] = bytes.size();
        descriptor["mime_type"] = mediaType.toStdString();
        const QString descriptorText = QString::fromStdString(descriptor.dump());
        log(QStringLiteral("[File] encrypted + uploaded"));
        std::optional<QString> envelope;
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
        // Calls sendMail directly, not _deliver, because success changes more than the status: the
        // record also gains the object's address and key, saved in one step below.
        sent = co_await sendMail(outgoing, message.id);
        if (!self)
            co_return;
        log(QStringLiteral("[File] SMTP OK → ") + DiagnosticLog::addressTag(recipient));
        Message delivered = message;
        delivered.status = MessageStatus::delivered;
        delivered.isEncrypted = envelope.has_value();
        delivered.mediaUrl = uploaded.url;
        // The key bundle is stored in mediaThumbUrl; ReceivedFiles reads that field as the key
        // too, so both sides must keep to this use.
        delivered.mediaThumbUrl = uploaded.keyBundle;
        // This path does not go through _setStatus, so the mark must be removed here. Otherwise
        // isSending would go on giving true for a delivered message.
        _inFlight.remove(delivered.id);
        StorageService::saveMessage(delivered);
        Q_EMIT _records.messageReplaced(delivered);
        _publishDelivered(delivered);
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        log(QStringLiteral("[File] ERROR: ") + failure);
        // Covers a failure of the upload, the encryption or the send alike; it also takes the
        // message out of _inFlight.
        _setStatus(message, MessageStatus::failed);
        co_return;
    }
    _keepSentCopy(*sent, folder);
}
