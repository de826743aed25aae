#pragma once

#include "core/task_owner.h"
#include "data/models/chat.h"
#include "data/models/message.h"
#include "messaging/messenger_mail.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <QCoroTask>

#include <functional>
#include <optional>

class ChatRecords;
class DirectPushClient;
class ImapService;
class SmtpService;

// What leaves as mail: texts, files and support reports, shown at once as `sending`, then
// `delivered` or `failed`; retries under one Message-ID, the sent copy in the chat folder, and the
// relay's wake-up of the recipient.
class Outbox : public QObject {
    Q_OBJECT

public:
    static constexpr int sendAttempts = 3;
    static constexpr int stuckSeconds = 60;
    static constexpr auto supportLogName = "brivolan_debug.log";

    using Progress = std::function<void(double)>;
    using Status = std::function<void(const QString&)>;

    Outbox(ChatRecords& records, ImapService* imap, SmtpService* smtp, DirectPushClient* push);

    QCoro::Task<> sendMessage(std::optional<QString> replyToId, std::optional<QString> replyToText, QString text,
                              QString recipient);
    // A file or photo: encrypted into the object store, its descriptor sent as a file message.
    QCoro::Task<> sendFile(QByteArray bytes, QString fileName, QString mediaType, Progress onProgress, Status onStatus,
                           QString encryptingText, QString sendingText, QString uploadingText, QString recipient,
                           bool isPhoto = false);
    // A plain text to the support address, with the diagnostic log attached when given.
    QCoro::Task<> sendSupportReport(std::optional<QByteArray> logBytes, QString text, QString recipient);
    // Messages still `sending` a minute after they were written, and no longer on their way, fail.
    QCoro::Task<> recoverStuckMessages(QString chatId);
    // Whether a message is on its way out now (stored as `sending` and its send not over).
    bool isSending(const QString& messageId) const { return _inFlight.contains(messageId); }

    // Runs `send` up to three times, 2 and 4 seconds apart; the third failure is passed on.
    static QCoro::Task<> sendWithRetry(std::function<QCoro::Task<>()> send, int attempts = sendAttempts);
    // Sends with retries under one Message-ID (a stored message's own identifier); gives the mail as sent.
    // A mail of the key exchange or an invitation takes one attempt, under a new Message-ID.
    QCoro::Task<QByteArray> sendMail(MessengerMail::Outgoing outgoing, QString messageId, int attempts = sendAttempts);
    // Whether the SMTP service is still there to send through.
    bool canSend() const;
    // The relay wakes the recipient when its token is known; nothing waits for it.
    void wake(const QString& from, const QString& peer);
    // Put into outgoing mails so that the peer can wake this installation.
    std::optional<QString> ownPushToken() const;

private:
    Message _storeOptimistic(Message message, const QString& recipient, const QString& folder);
    // Sends the mail of a stored `sending` message and sets its status; gives the composed mail,
    // or nothing after logging `logPrefix` + " ERROR: " and the failure.
    QCoro::Task<std::optional<QByteArray>> _deliver(Message message, MessengerMail::Outgoing outgoing,
                                                    QString logPrefix);
    std::optional<Message> _keepSentLog(const Message& report, const QByteArray& logBytes);
    void _setStatus(const Message& message, MessageStatus status);
    void _publishDelivered(const Message& delivered);
    // The copy of a sent mail into its chat folder, not awaited: the next send need not wait for it.
    void _keepSentCopy(const QByteArray& mail, const QString& folder);

    ChatRecords& _records;
    QPointer<ImapService> _imap;
    QPointer<SmtpService> _smtp;
    QPointer<DirectPushClient> _push;
    // Messages whose send runs now: never taken for stuck, never deleted under their send.
    QSet<QString> _inFlight;
    // Sent copies and wake-ups: nothing waits for them.
    TaskOwner _tasks{QStringLiteral("Chats")};
};
