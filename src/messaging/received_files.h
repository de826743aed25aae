#pragma once

#include "core/task_owner.h"
#include "data/models/message.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <optional>

class ChatRecords;
class ImapService;
class MimeMessage;

// Received files kept among the installation's own: taken from the object store, or from the
// mail they came attached to, on receipt or when the user asks for them.
class ReceivedFiles : public QObject {
    Q_OBJECT

public:
    using Progress = std::function<void(double)>;
    using Status = std::function<void(const QString&)>;

    ReceivedFiles(ChatRecords& records, ImapService* imap);

    // A received attachment fetched as the chat screen does: downloaded, decrypted, kept among
    // the installation's own files, removed from the store (or taken from its mail in the chat
    // folder, for a file that came attached); gives the message with its local path.
    QCoro::Task<Message> downloadAttachment(Message message, Progress onProgress = {}, Status onStatus = {},
                                            QString decryptingText = {}, QString downloadingText = {});
    // Keeps the attachment of an attachment-form mail among the installation's own files; gives
    // its path, or nothing after logging why not.
    static QCoro::Task<std::optional<QString>> saveAttachment(MimeMessage parsed, QString fileName,
                                                              std::optional<QString> keyBundle);

private:
    // The attachment of a received file message that came attached and was not kept on receipt,
    // fetched from its mail in the chat folder.
    QCoro::Task<Message> _takeAttachmentFromMail(Message message, Status onStatus, QString downloadingText);

    ChatRecords& _records;
    QPointer<ImapService> _imap;
    // Removals of received files from the store: nothing waits for them.
    TaskOwner _tasks{QStringLiteral("Chats")};
};
