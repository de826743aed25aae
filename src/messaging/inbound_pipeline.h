#pragma once

#include "core/app_error.h"
#include "core/task_owner.h"
#include "core/turn_queue.h"
#include "data/services/imap_service.h"
#include "mail/mime/mime_message.h"
#include "messaging/inbound_pass.h"
#include "messaging/mail_preparation.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <QCoroTask>

class ChatRecords;
class KeyExchange;
struct ReceivedMail;

// A received mail that cannot be taken in because of what it holds (no usable sender, say): it is
// left in INBOX and not processed again.
class UnusableMailError : public AppError {
public:
    using AppError::AppError;
};

// Every received mail, in turn: parsed once, judged (a session ping, a key exchange, a chat
// message), decrypted, stored with its chat, then filed into its chat folder. A mail
// that ends the program, or cannot be taken in, is left aside in INBOX.
class InboundPipeline : public QObject {
    Q_OBJECT

public:
    static constexpr int ownPingDisplaySeconds = 60;
    // After a mail of this size, or a pass of this many mails, the pages their processing freed go
    // back to the system.
    static constexpr qsizetype largeMailSize = qsizetype(1) << 20;
    static constexpr qsizetype manyMails = 100;
    // Processing that ended twice without finishing is taken for a mail that ends the program.
    static constexpr int maxUnfinishedAttempts = 2;
    // A pass of this many mails is read ahead on a thread of its own; a smaller one gains less
    // than the thread costs.
    static constexpr qsizetype preparedAheadFrom = 8;
    // How many mails such a pass reads ahead of the one it stores.
    static constexpr qsizetype preparedAhead = 8;

    InboundPipeline(ChatRecords& records, KeyExchange& keys, ImapService* imap);
    ~InboundPipeline() override;

    // A new connection attempt: work scheduled by an earlier one recognises itself as stale.
    int incrementSession() { return ++_session; }
    int session() const { return _session; }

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
    // The key of a received mail's processing record.
    static QString attemptKey(const InboxMail& mail);

private:
    // The account's own keys, read on the first need of a pass.
    static QCoro::Task<OwnKeys> _ownKeys(InboundPass& pass);
    // Whether the mail may be processed now; a mail refused for the first time is logged as such.
    bool _mayProcess(const QString& attemptKey, const InboxMail& mail);
    static void _putInWritingOrder(QList<InboxMail>& mails);
    // Whether the mail may be processed now; when it may, it is named under way.
    bool _admit(const QString& key, const InboxMail& mail);
    // Whether the processing of one of these mails was cut short before.
    static bool _cutShortBefore(const QStringList& keys);
    // One admitted mail of a pass, read beforehand, under its processing record.
    QCoro::Task<> _take(InboxMail mail, QString key, PreparedMail prepared, InboundPass& pass);
    QCoro::Task<> _process(InboxMail mail, PreparedMail prepared, InboundPass& pass);
    QCoro::Task<> _judgeSessionPing(InboxMail mail, MimeMessage parsed, QString accountAddress);
    QCoro::Task<> _receiveChatMessage(ReceivedMail mail, std::optional<OpenedText> opened);

    ChatRecords& _records;
    KeyExchange& _keys;
    QPointer<ImapService> _imap;
    int _session = 0;
    // Own session pings whose removal is already scheduled: every scan meets them again meanwhile.
    QSet<qint64> _ownPingsLeaving;
    TurnQueue _turns;
    // The records of the mails named under way, while they are.
    QStringList _attemptsUnderWay;
    // Removals of own session pings: nothing waits for them.
    TaskOwner _tasks{QStringLiteral("Chats")};
};
