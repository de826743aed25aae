/*
 * Brings a received file onto this device and records its local path in the message.
 * downloadAttachment takes the file from the object store when the message has a media address,
 * and otherwise from the mail it came in, through _takeAttachmentFromMail and saveAttachment. In
 * both cases the file is written first, then the message is saved, then messageReplaced is sent.
 * Failures on the way through the mail are logged by saveAttachment as an empty result, which
 * _takeAttachmentFromMail turns into an exception for its caller.
 */
#include "received_files.h"
#include "chat_records.h"

#include "core/app_error.h"
#include "core/log/diagnostic_log.h"
#include "core/own_files.h"
#include "data/services/cloud_storage_service.h"
#include "data/services/imap_service.h"
#include "data/services/storage_service.h"
#include "mail/mime/mime_message.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

void log(const QString& line)
{
    DiagnosticLog::write(line);
}

} // namespace

ReceivedFiles::ReceivedFiles(ChatRecords& records, ImapService* imap) : _records(records), _imap(imap)
{
}

QCoro::Task<Message> ReceivedFiles::downloadAttachment(Message message, Progress onProgress, Status onStatus,
                                                       QString decryptingText, QString downloadingText)
{
    // A message that already has its local file comes back unchanged, so asking twice does not
    // download twice.
    if (message.mediaLocalPath || !message.hasAttachment())
        co_return message;
    if (!message.mediaUrl) {
        co_return co_await _takeAttachmentFromMail(std::move(message), std::move(onStatus), downloadingText);
    }
    // For a stored object mediaThumbUrl holds the key bundle. Without it the bytes could not be
    // decrypted, so nothing is downloaded.
    if (!message.mediaThumbUrl)
        co_return message;
    const QPointer<ReceivedFiles> self(this);
    log(QStringLiteral("[File] downloading %1 bytes (silent=").arg(message.mediaSizeBytes.value_or(-1)) +
        (onStatus ? QStringLiteral("false") : QStringLiteral("true")) + QStringLiteral(")..."));
    const QByteArray bytes = co_await CloudStorageService::downloadFile(
        *message.mediaThumbUrl, std::move(onProgress), std::move(onStatus), decryptingText, downloadingText,
        *message.mediaUrl, message.chatId, message.mediaSizeBytes.value_or(-1));
    // The order matters from here: the file is kept and the message saved with its path before the
    // object is deleted, so a failure in between does not lose the only copy.
    const QString path = OwnFiles::keep(message.text.value_or(QString()), bytes);
    log(QStringLiteral("[File] downloaded and kept"));
    message.mediaLocalPath = path;
    StorageService::saveMessage(message);
    // The message is already saved and is complete for the caller; only the removal and the
    // signal, which need members, are left out.
    if (!self)
        co_return message;
    // The recipient holds the file now: the object leaves the store.
    _tasks.start(CloudStorageService::deleteFile(*message.mediaUrl, message.chatId),
                 QStringLiteral("removing a received file from the store"));
    Q_EMIT _records.messageReplaced(message);
    co_return message;
}

QCoro::Task<Message> ReceivedFiles::_takeAttachmentFromMail(Message message, Status onStatus, QString downloadingText)
{
    const QPointer<ReceivedFiles> self(this);
    const std::optional<Chat> chat = StorageService::getChat(message.chatId);
    // Throws instead of returning the message unchanged, so the caller can tell an unreachable
    // mail from a message that needed no download.
    if (!_imap || !chat || chat->imapFolder.isEmpty())
        throw AppError(QStringLiteral("the file's mail is out of reach"));
    if (onStatus)
        onStatus(downloadingText);
    const std::optional<QByteArray> raw = co_await _imap->fetchMailById(message.id, chat->imapFolder);
    if (!self)
        co_return message;
    // A mail that was not found and one that cannot be parsed both end as an empty value, and so
    // in the same error.
    std::optional<MimeMessage> parsed = raw ? MimeMessage::parse(*raw) : std::nullopt;
    if (!parsed)
        throw AppError(QStringLiteral("the file's mail was not found on the server"));
    // The message's text serves as the file name. An empty mediaThumbUrl means there is no key,
    // and the attachment is then kept as it came.
    const std::optional<QString> path =
        co_await saveAttachment(std::move(*parsed), message.text.value_or(QString()), message.mediaThumbUrl);
    if (!self)
        co_return message;
    if (!path)
        throw AppError(QStringLiteral("the file's mail holds no readable attachment"));
    message.mediaLocalPath = path;
    StorageService::saveMessage(message);
    Q_EMIT _records.messageReplaced(message);
    co_return message;
}

// The attachment is decoded straight into a file beside its final one (renamed once whole), and an
// encrypted one is opened in the room of its ciphertext: a large file is held in memory once at
// most, and no part or ciphertext is ever found under the file's own name.
QCoro::Task<std::optional<QString>> ReceivedFiles::saveAttachment(MimeMessage parsed, QString fileName,
                                                                  std::optional<QString> keyBundle)
{
    QString failure;
    // Names the temporary file while it still has to be cleaned up. Declared outside the try block
    // so that the code after the catch can see it, and cleared wherever the file is already gone
    // or renamed.
    QString partial;
    try {
        const QList<MimeMessage::Part> parts = parsed.parts();
        const auto isAttachment = [](const MimeMessage::Part& part) { return part.disposition == u"attachment"; };
        const auto isOctetStream = [](const MimeMessage::Part& part) {
            return part.mediaType == u"application/octet-stream";
        };
        // A part marked as an attachment wins over one recognised by type. Given text/plain and an
        // application/pdf marked "attachment", the second is taken; with no such mark anywhere,
        // the first application/octet-stream part is.
        const bool byDisposition = std::any_of(parts.begin(), parts.end(), isAttachment);
        const auto found = byDisposition ? std::find_if(parts.begin(), parts.end(), isAttachment)
                                         : std::find_if(parts.begin(), parts.end(), isOctetStream);
        if (found == parts.end()) {
            log(QStringLiteral("[File] IMAP attachment: no attachment part found in %1 parts").arg(parts.size()));
            co_return std::nullopt;
        }
        QString path = OwnFiles::newPath(fileName);
        partial = path + QStringLiteral(".part");
        QFile file(partial);
        // NewOnly makes the open fail if the name exists, so another file is not overwritten.
        // Unbuffered because the content is written through the raw handle, past QFile's own
        // buffer.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            partial.clear(); // not ours to remove
            throw AppError(QStringLiteral("cannot write a received file: ") + file.errorString());
        }
        const qint64 size = parsed.writeContent(found - parts.begin(), file.handle());
        file.close();
        log((byDisposition ? QStringLiteral("[File] found by disposition, bytes=%1")
                           : QStringLiteral("[File] found by octet-stream ct, bytes=%1"))
                .arg(std::max<qint64>(size, 0)));
        if (size < 0)
            throw AppError(QStringLiteral("cannot write a received file"));
        // An empty part is no exception but an empty result, so the cleanup after the catch is not
        // reached and the file is removed here.
        if (size == 0) {
            QFile::remove(partial);
            log(QStringLiteral("[File] IMAP attachment: the attachment part is empty"));
            co_return std::nullopt;
        }
        if (keyBundle) {
            if (!file.open(QIODevice::ReadOnly))
                throw AppError(QStringLiteral("cannot read a received file: ") + file.errorString());
            QByteArray encrypted = file.read(file.size()); // readAll would make room for more
            file.close();
            // The ciphertext is in memory now, so its file goes before the decryption; if that
            // fails, nothing is left on disk to remove.
            QFile::remove(partial);
            partial.clear();
            const QByteArray plain = co_await CloudStorageService::decryptFile(std::move(encrypted), *keyBundle);
            // The decrypted bytes are written by OwnFiles::keep, and the path it gives replaces
            // the one chosen above.
            path = OwnFiles::keep(fileName, plain);
        } else {
            if (!QFile::rename(partial, path))
                throw AppError(QStringLiteral("cannot write a received file"));
            partial.clear();
        }
        log(QStringLiteral("[File] IMAP attachment saved, %1 bytes").arg(QFileInfo(path).size()));
        co_return path;
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    // Reached only after an exception. A name still set here means that a `.part` file was begun
    // and neither renamed nor removed.
    if (!partial.isEmpty())
        QFile::remove(partial);
    log(QStringLiteral("[File] IMAP decrypt error: ") + failure);
    co_return std::nullopt;
}
