#pragma once

#include "data/models/account.h"
#include "data/models/chat.h"
#include "data/models/contact.h"
#include "data/models/enums.h"
#include "data/models/message.h"
#include "messaging/message_notice.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <utility>

class ImapService;
struct InboundPass;

// The engine's records of chats, messages and contacts. The engine is their one writer: its parts
// store through here, or store and announce the change by these signals. The screens' state
// holders listen, and nothing here knows them.
class ChatRecords : public QObject {
    Q_OBJECT

public:
    // The built-in support chat's identifier.
    static constexpr auto supportChatId = "system_support";

    explicit ChatRecords(ImapService* imap, QObject* parent = nullptr);

    // The chat open on screen: its unread count stays 0 and it raises no notification.
    const std::optional<QString>& openChat() const { return _openChat; }
    void setOpenChat(std::optional<QString> chatId) { _openChat = std::move(chatId); }
    // Nothing of the chat is unread any more; its stored time moves on, so it rises on the next load.
    void markChatRead(const QString& chatId);
    // The support chat stored, with the support address and the own one, unless it is so already;
    // `chats` are the stored ones.
    static void ensureSupportChat(const QList<Chat>& chats, const QString& ownEmail);
    // The chat with `partner` as a new conversation starts it: for the support address the support
    // chat as it is; otherwise a direct chat stored afresh (unread 0, not encrypted, updated now) and
    // announced; its messages stay.
    Chat startDirectChat(const QString& partner, const QString& ownEmail);

    // The folder the chat `chatId` with `address` files its mails in: the one stored with the chat,
    // or for a new chat one named after the address that no other chat uses (addresses that read
    // alike as folder names, such as "a.b@x" and "a_b@x", get folders of their own).
    QString chatFolderFor(const QString& address, const QString& chatId) const;
    // The chat of two addresses: the support chat when either is the support address.
    static QString chatIdFor(const QString& first, const QString& second);
    static QCoro::Task<std::optional<Account>> signedInAccount();
    // The account, or nothing after the line `logPrefix` + " ERROR: no account".
    static QCoro::Task<std::optional<Account>> accountOrLog(QString logPrefix);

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
    // Received and system messages, and what a pass changed: for the parts that take mails in.
    friend class InboundPipeline;
    friend class KeyExchange;

    // Stores a received or system message and updates its chat; announced at once, or when `pass`
    // is over.
    void persistMessage(const Message& message, const QString& correspondent, const QString& accountAddress,
                        const QString& chatFolder, InboundPass* pass = nullptr, bool readable = true);
    // A notice in the chat, written now unless `at` places it beside what it tells of.
    void addSystemMessage(const QString& chatId, const QString& chatFolder, const QString& accountAddress,
                          const QString& correspondent, SystemNotice notice, InboundPass* pass = nullptr,
                          const std::optional<DateTime>& at = std::nullopt);
    // What a pass changed, each chat once.
    void announce(const InboundPass& pass);

    QPointer<ImapService> _imap;
    std::optional<QString> _openChat;
};
