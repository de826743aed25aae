/*
 * Gives callers one object for mail, keys, files and clean-up by forwarding each call to one of
 * five parts that it owns. The forwarding methods are plain functions, not coroutines: they move
 * their arguments on and return the part's own task, so awaiting that task awaits the work itself
 * and receives its exceptions. The parts hold a reference back to this object and to one another,
 * so the order in which they are built and destroyed matters.
 */
#pragma once

#include "data/models/chat.h"
#include "data/models/message.h"
#include "data/services/imap_service.h"
#include "messaging/chat_cleanup.h"
#include "messaging/chat_records.h"
#include "messaging/inbound_pipeline.h"
#include "messaging/key_exchange.h"
#include "messaging/outbox.h"
#include "messaging/received_files.h"

#include <QCoroTask>

#include <memory>
#include <optional>

// Only pointers to these two pass through this header, so it needs no more than their names.
class DirectPushClient;
class SmtpService;

// The messaging core: every received mail becomes a message, a chat and a contact, and every chat
// action leaves as a mail. The records and their signals are its own; each kind of work is a part
// of its own (the inbound pipeline, the outbox, the key exchange, received files, the clean-up),
// and this is the one door the screens and the headless installation use.
class ChatRepository : public ChatRecords {
    Q_OBJECT

public:
    using Progress = Outbox::Progress;
    using Status = Outbox::Status;

    // The outbox alone receives the SMTP service and the push client. The key exchange receives no
    // service at all and reaches the network through the outbox.
    ChatRepository(ImapService* imap, SmtpService* smtp, DirectPushClient* push, QObject* parent = nullptr);
    ~ChatRepository() override;

    int incrementSession() { return _inbound->incrementSession(); }
    int session() const { return _inbound->session(); }
    QCoro::Task<> onRawMessage(InboxMail mail) { return _inbound->onRawMessage(std::move(mail)); }
    QCoro::Task<> onRawMessages(QList<InboxMail> mails) { return _inbound->onRawMessages(std::move(mails)); }
    // Static, so a caller can work out the key of a mail without having a repository at hand.
    static QString attemptKey(const InboxMail& mail) { return InboundPipeline::attemptKey(mail); }

    QCoro::Task<> sendMessage(std::optional<QString> replyToId, std::optional<QString> replyToText, QString text,
                              QString recipient)
    {
        return _outbox->sendMessage(std::move(replyToId), std::move(replyToText), std::move(text),
                                    std::move(recipient));
    }
    // The three texts come ready from the caller and are handed to onStatus as the work moves from
    // encrypting to uploading to sending.
    QCoro::Task<> sendFile(QByteArray bytes, QString fileName, QString mediaType, Progress onProgress, Status onStatus,
                           QString encryptingText, QString sendingText, QString uploadingText, QString recipient,
                           bool isPhoto = false)
    {
        return _outbox->sendFile(std::move(bytes), std::move(fileName), std::move(mediaType), std::move(onProgress),
                                 std::move(onStatus), std::move(encryptingText), std::move(sendingText),
                                 std::move(uploadingText), std::move(recipient), isPhoto);
    }
    QCoro::Task<> sendSupportReport(std::optional<QByteArray> logBytes, QString text, QString recipient)
    {
        return _outbox->sendSupportReport(std::move(logBytes), std::move(text), std::move(recipient));
    }
    QCoro::Task<> recoverStuckMessages(QString chatId) { return _outbox->recoverStuckMessages(std::move(chatId)); }
    bool isSending(const QString& messageId) const { return _outbox->isSending(messageId); }

    QCoro::Task<> initiateKeyExchange(QString peer) { return _keyExchange->initiate(std::move(peer)); }
    QCoro::Task<> acceptKeyExchange(QString chatId, QString chatFolder, QString peer, QString peerPublicKey)
    {
        return _keyExchange->accept(std::move(chatId), std::move(chatFolder), std::move(peer),
                                    std::move(peerPublicKey));
    }
    QCoro::Task<> rejectKeyExchange(Chat chat) { return _keyExchange->reject(std::move(chat)); }

    // With the defaults the download runs without reporting progress or status; the message comes
    // back as the task's result.
    QCoro::Task<Message> downloadAttachment(Message message, Progress onProgress = {}, Status onStatus = {},
                                            QString decryptingText = {}, QString downloadingText = {})
    {
        return _files->downloadAttachment(std::move(message), std::move(onProgress), std::move(onStatus),
                                          std::move(decryptingText), std::move(downloadingText));
    }

    QCoro::Task<> deleteMessage(Message message, QString chatFolder, bool deleteOnServer)
    {
        return _cleanup->deleteMessage(std::move(message), std::move(chatFolder), deleteOnServer);
    }
    QCoro::Task<> deleteChat(Chat chat, QString ownEmail, bool deleteFromServer)
    {
        return _cleanup->deleteChat(std::move(chat), std::move(ownEmail), deleteFromServer);
    }
    QCoro::Task<> cleanupOldMedia(int days, bool deleteOnServer)
    {
        return _cleanup->cleanupOldMedia(days, deleteOnServer);
    }
    QCoro::Task<> removeLeftOnServer() { return _cleanup->removeLeftOnServer(); }

private:
    // Each is made after the parts it uses and goes before them.
    std::unique_ptr<Outbox> _outbox;
    // C++ initialises members in the order of their declaration, whatever the constructor's list
    // says. Moving this line above the outbox would bind the key exchange to an outbox that does
    // not exist yet.
    std::unique_ptr<KeyExchange> _keyExchange;
    std::unique_ptr<ReceivedFiles> _files;
    std::unique_ptr<ChatCleanup> _cleanup;
    // Declared last and so destroyed first, while the key exchange it refers to is still alive.
    std::unique_ptr<InboundPipeline> _inbound;
};
