#pragma once

#include "core/app_error.h"
#include "core/task_owner.h"
#include "core/turn_queue.h"
#include "data/models/account.h"
#include "data/models/chat.h"
#include "data/models/contact.h"
#include "data/models/message.h"
#include "data/services/imap_service.h"
#include "messaging/messenger_mail.h"

#include <QObject>
#include <QPointer>

#include <QHash>
#include <QSet>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <utility>

class AppLocalizations;
class DirectPushClient;
class MimeMessage;
class SmtpService;
struct ReceivedMail;

// The messaging core's records: every received mail becomes a message, a chat and a contact, and
// every chat action leaves as a mail. Chats and chat folders are named here for both directions.
// It is the one writer of chats, messages and contacts, and announces each change by signal: the
// screens' state holders listen, and nothing here knows them.
// A received mail that cannot be taken in because of what it holds (no usable sender, say): it is
// left in INBOX and not processed again.
class UnusableMailError : public AppError {
public:
    using AppError::AppError;
};

// A received message the user may want to be told of: the newest of a chat in one pass, how many
// the pass brought, and whether its text could be read (an undecryptable one's never can).
struct MessageNotice {
    Message message;
    int count = 1;
    bool readable = true;
};

class ChatRepository : public QObject {
    Q_OBJECT

public:
    static constexpr int ownPingDisplaySeconds = 60;
    static constexpr int sendAttempts = 3;
    static constexpr int stuckSeconds = 60;
    static constexpr auto supportLogName = "brivolan_debug.log";

    // The built-in support chat's identifier.
    static constexpr auto supportChatId = "system_support";

    ChatRepository(ImapService* imap, SmtpService* smtp, DirectPushClient* push, QObject* parent = nullptr);
    ~ChatRepository() override;

    // The chat open on screen: its unread count stays 0 and it raises no notification.
    const std::optional<QString>& openChat() const { return _openChat; }
    void setOpenChat(std::optional<QString> chatId) { _openChat = std::move(chatId); }
    // Nothing of the chat is unread any more; its stored time moves on, so it rises on the next load.
    void markChatRead(const QString& chatId);
    // The support chat stored, with the support address and the own one, unless it is so already;
    // `chats` are the stored ones.
    static void ensureSupportChat(const QList<Chat>& chats, const QString& ownEmail);

    // A new connection attempt: work scheduled by an earlier one recognises itself as stale.
    int incrementSession();
    int session() const { return _session; }

    // Sending: optimistic (stored as `sending` at once), then `delivered` or `failed`.
    QCoro::Task<> sendMessage(std::optional<QString> replyToId, std::optional<QString> replyToText, QString text,
                              QString recipient);
    // Messages still `sending` a minute after they were written, and no longer on their way, fail.
    QCoro::Task<> recoverStuckMessages(QString chatId);
    // Whether a message is on its way out now (stored as `sending` and its send not over).
    bool isSending(const QString& messageId) const { return _inFlight.contains(messageId); }
    // A plain text to the support address, with the diagnostic log attached when given.
    QCoro::Task<> sendSupportReport(std::optional<QByteArray> logBytes, QString text, QString recipient);
    QCoro::Task<> initiateKeyExchange(QString peer);
    QCoro::Task<> acceptKeyExchange(QString chatId, QString chatFolder, QString peer, QString peerPublicKey);
    QCoro::Task<> rejectKeyExchange(Chat chat);
    using Progress = std::function<void(double)>;
    using Status = std::function<void(const QString&)>;
    // A file or photo: encrypted into the object store, its descriptor sent as a file message.
    QCoro::Task<> sendFile(QByteArray bytes, QString fileName, QString mediaType, Progress onProgress, Status onStatus,
                           QString encryptingText, QString sendingText, QString uploadingText, QString recipient,
                           bool isPhoto = false);
    // A received attachment fetched as the chat screen does: downloaded, decrypted, kept among
    // the installation's own files, removed from the store (or taken from its mail in the chat
    // folder, for a file that came attached); gives the message with its local path.
    QCoro::Task<Message> downloadAttachment(Message message, Progress onProgress = {}, Status onStatus = {},
                                            QString decryptingText = {}, QString downloadingText = {});
    QCoro::Task<> deleteMessage(Message message, QString chatFolder, bool deleteOnServer);
    // The chat with `partner` as a new conversation starts it: for the support address the support
    // chat as it is; otherwise a direct chat stored afresh (unread 0, not encrypted, updated now) and
    // announced; its messages stay.
    Chat startDirectChat(const QString& partner, const QString& ownEmail);
    // Deletes a chat (never the support chat): the partner's INBOX mails marked read so no pass
    // brings it back, the chat folder removed when asked, then the chat, its messages and contact.
    QCoro::Task<> deleteChat(Chat chat, QString ownEmail, bool deleteFromServer);
    QCoro::Task<> cleanupOldMedia(int days, bool deleteOnServer);

    // Runs `send` up to three times, 2 and 4 seconds apart; the third failure is passed on.
    QCoro::Task<> sendWithRetry(std::function<QCoro::Task<>()> send, int attempts = sendAttempts);

    // One received mail, taken strictly after the ones handed over before it: an IDLE event, a
    // scan and the offline pass may overlap, and unread counts and session decisions depend on
    // the order. A mail found unusable, or whose processing was cut short twice (the program died
    // inside it), is left where it is and not processed again. Any other failure (the database or
    // the secure store unavailable) is no fault of the mail's: it reaches the caller, and the mail
    // is tried again on a later pass.
    QCoro::Task<> onRawMessage(InboxMail mail);
    // The mails of one pass, in server order, each as onRawMessage takes it; the mails taken are
    // filed with one move per chat folder, and each changed chat is announced once. A failure of
    // the machine reaches the caller after the rest of the pass.
    QCoro::Task<> onRawMessages(QList<InboxMail> mails);
    // After a mail of this size, or a pass of this many mails, the pages their processing freed go
    // back to the system.
    static constexpr qsizetype largeMailSize = qsizetype(1) << 20;
    static constexpr qsizetype manyMails = 100;
    // Processing that ended twice without finishing is taken for a mail that ends the program.
    static constexpr int maxUnfinishedAttempts = 2;
    // The key of a received mail's processing record.
    static QString attemptKey(const InboxMail& mail);

    // The folder the chat `chatId` with `address` files its mails in: the one stored with the chat,
    // or for a new chat one named after the address that no other chat uses (addresses that read
    // alike as folder names, such as "a.b@x" and "a_b@x", get folders of their own).
    QString chatFolderFor(const QString& address, const QString& chatId) const;
    static QCoro::Task<std::optional<Account>> signedInAccount();
    // What one pass of received mails changed, told when it is over.
    struct OwnKeys {
        std::optional<QString> privateKey;
        std::optional<QString> publicKey;
    };
    struct InboundPass {
        // Read once for the pass: every read is a round trip to the secret store. A sign-out ends
        // the pass (`AppConfig::accountGeneration`), so they never outlive their account.
        std::optional<Account> account;
        std::optional<OwnKeys> keys;
        // INBOX UIDs by chat folder, in the order the folders were met.
        QList<std::pair<QString, QList<qint64>>> filings;
        QStringList changedChats;
        // What each chat has to tell of, once the pass is over.
        QHash<QString, MessageNotice> notices;

        void file(const QString& folder, qint64 uid);
    };

Q_SIGNALS:
    // A message stored for the first time.
    void messageAdded(const Message& message);
    // A stored message changed as a whole (delivered with its media, downloaded).
    void messageReplaced(const Message& message);
    void messageStatusChanged(const QString& chatId, const QString& messageId, MessageStatus status);
    void messageRemoved(const QString& chatId, const QString& messageId);
    // Several messages of a chat changed or went: its list is to be read again.
    void chatMessagesChanged(const QString& chatId);
    void chatChanged(const Chat& chat);
    void chatRead(const QString& chatId);
    void chatRemoved(const QString& chatId);
    // A contact stored, changed or removed (none).
    void contactChanged(const QString& email, const std::optional<Contact>& contact);
    // A newer installation of the account connected: this one steps aside.
    void signedOutElsewhere();
    // A message from someone else was stored: whether to tell the user, and how, is the screens'.
    void messageNoticed(const MessageNotice& notice);

private:
    // The chat of two addresses: the support chat when either is the support address.
    static QString _chatIdFor(const QString& first, const QString& second);
    // The account's own keys, read on the first need of a pass.
    static QCoro::Task<OwnKeys> _ownKeys(InboundPass& pass);
    // Stores a message and updates its chat; announced at once, or when `pass` is over.
    void _persistMessage(const Message& message, const QString& correspondent, const QString& accountAddress,
                         const QString& chatFolder, InboundPass* pass = nullptr, bool readable = true);
    void _addSystemMessage(const QString& chatId, const QString& chatFolder, const QString& accountAddress,
                           const QString& correspondent, SystemNotice notice, InboundPass* pass = nullptr);
    // Clears the mark of a key exchange asked of `peer`, once the key it brought is on disk.
    static void _forgetKeyExchangeRequest(const QString& peer);
    // The account, or nothing after the line `logPrefix` + " ERROR: no account".
    static QCoro::Task<std::optional<Account>> _accountOrLog(QString logPrefix);
    Message _storeOptimistic(Message message, const QString& recipient, const QString& folder);
    // Sends with retries under one Message-ID (a stored message's own identifier); gives the mail as sent.
    // A mail of the key exchange or an invitation takes one attempt, under a new Message-ID.
    QCoro::Task<QByteArray> _sendMail(MessengerMail::Outgoing outgoing, QString messageId, int attempts = sendAttempts);
    // This installation's key, offered to `peer`; `replyRequested` asks for the peer's in return.
    static MessengerMail::Outgoing _keyExchangeMail(const Account& account, QString publicKey, bool replyRequested,
                                                    std::optional<QString> pushToken, QString peer);
    // Sends the mail of a stored `sending` message and sets its status; gives the composed mail,
    // or nothing after logging `logPrefix` + " ERROR: " and the failure.
    QCoro::Task<std::optional<QByteArray>> _deliver(Message message, MessengerMail::Outgoing outgoing,
                                                    QString logPrefix);
    std::optional<Message> _keepSentLog(const Message& report, const QByteArray& logBytes);
    void _setStatus(const Message& message, MessageStatus status);
    void _publishDelivered(const Message& delivered);
    // Removes the mail of a received message from its chat folder; sent ones have none there.
    QCoro::Task<> _removeFromServer(Message message, QString folder);
    // The copy of a sent mail into its chat folder, not awaited: the next send need not wait for it.
    void _keepSentCopy(const QByteArray& mail, const QString& folder);
    // The relay wakes the recipient when its token is known; nothing waits for it.
    void _wake(const QString& from, const QString& peer);
    // Put into outgoing mails so that the peer can wake this installation.
    std::optional<QString> _ownPushToken() const;
    // Whether the mail may be processed now; a mail refused for the first time is logged as such.
    bool _mayProcess(const QString& attemptKey, const InboxMail& mail);
    static void _putInWritingOrder(QList<InboxMail>& mails);
    // One mail of a pass under its processing record.
    QCoro::Task<> _take(InboxMail mail, InboundPass& pass);
    QCoro::Task<> _process(InboxMail mail, InboundPass& pass);
    void _announce(const InboundPass& pass);
    QCoro::Task<> _judgeSessionPing(InboxMail mail, MimeMessage parsed, QString accountAddress);
    QCoro::Task<> _receiveKeyExchange(ReceivedMail mail);
    QCoro::Task<> _receiveChatMessage(ReceivedMail mail);
    void _takePushToken(const ReceivedMail& mail);
    // Keeps the attachment of an attachment-form mail among the installation's own files; gives
    // its path, or nothing after logging why not.
    QCoro::Task<std::optional<QString>> _saveAttachment(MimeMessage parsed, QString fileName,
                                                        std::optional<QString> keyBundle);
    // The attachment of a received file message that came attached and was not kept on receipt,
    // fetched from its mail in the chat folder.
    QCoro::Task<Message> _takeAttachmentFromMail(Message message, Status onStatus, QString downloadingText);

    // The work nothing waits for: sent copies, wake-ups, removals from the server and the store.
    TaskOwner _tasks{QStringLiteral("Chats")};
    QPointer<ImapService> _imap;
    QPointer<SmtpService> _smtp;
    QPointer<DirectPushClient> _push;
    std::optional<QString> _openChat;
    int _session = 0;
    // Own session pings whose removal is already scheduled: every scan meets them again meanwhile.
    QSet<qint64> _ownPingsLeaving;
    TurnQueue _turns;
    // Messages whose send runs now: never taken for stuck, never deleted under their send.
    QSet<QString> _inFlight;
    // The record of the mail being processed, while it is.
    QString _attemptUnderWay;
};
