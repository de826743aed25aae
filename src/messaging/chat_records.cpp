/*
 * Writes chats and messages to storage and tells listeners by signals. Incoming and system
 * messages go through persistMessage(), which saves the message, creates or updates its chat, and
 * either emits at once or collects the news in an InboundPass. A caller that hands over a pass
 * must call announce() when it ends, or chatChanged and messageNoticed are not emitted for it. The
 * rest settles which identifier, folder and account a chat belongs to.
 */
#include "chat_records.h"
#include "inbound_pass.h"

#include "core/config/app_config.h"
#include "core/config/deployment_config.h"
#include "core/crypto/sha256.h"
#include "core/log/diagnostic_log.h"
#include "core/uuid.h"
#include "data/services/imap_service.h"
#include "data/services/storage_service.h"
#include "messaging/messenger_mail.h"

#include <algorithm>

ChatRecords::ChatRecords(ImapService* imap, QObject* parent) : QObject(parent), _imap(imap)
{
}

void ChatRecords::markChatRead(const QString& chatId)
{
    StorageService::updateChatUnreadCount(chatId);
    Q_EMIT chatRead(chatId);
}

void ChatRecords::ensureSupportChat(const QList<Chat>& chats, const QString& ownEmail)
{
    const QString supportAddress = DeploymentConfig::supportAddress();
    const auto found = std::find_if(chats.begin(), chats.end(),
                                    [](const Chat& chat) { return chat.id == QLatin1String(supportChatId); });
    // Finding the chat is not enough: if the deployment's support address has changed, the stored
    // members no longer contain it and the chat is written again.
    if (found != chats.end() && found->memberEmails.contains(supportAddress))
        return;
    Chat support;
    support.id = QString::fromLatin1(supportChatId);
    support.type = ChatType::direct;
    support.memberEmails = {supportAddress, ownEmail};
    support.imapFolder = QStringLiteral("Chats/") + supportAddress;
    support.isEncrypted = false;
    support.isSystem = true;
    // A rewrite keeps the unread count and the time, so the chat neither loses its unread mark nor
    // moves in the list. No signal is emitted here.
    support.unreadCount = found != chats.end() ? found->unreadCount : 0;
    support.updatedAt = found != chats.end() ? found->updatedAt : DateTime::now();
    StorageService::saveChat(support);
}

Chat ChatRecords::startDirectChat(const QString& partner, const QString& ownEmail)
{
    const QString own = ownEmail.toLower();
    const QString chatId = chatIdFor(own, partner);
    const std::optional<Chat> stored = StorageService::getChat(chatId);
    if (stored && stored->isSystem)
        return *stored;
    // This replaces a chat already stored under the identifier, but chatFolderFor() returns that
    // chat's folder, so mails filed earlier stay with it.
    const Chat chat{.id = chatId,
                    .type = ChatType::direct,
                    .memberEmails = {own, partner},
                    .imapFolder = chatFolderFor(partner, chatId),
                    .updatedAt = DateTime::now()};
    StorageService::saveChat(chat);
    Q_EMIT chatChanged(chat);
    return chat;
}

QString ChatRecords::chatIdFor(const QString& first, const QString& second)
{
    return MessengerMail::chatId(first, second);
}

QString ChatRecords::chatFolderFor(const QString& address, const QString& chatId) const
{
    // The stored folder wins over a computed name; otherwise a different separator or naming rule
    // would part the chat from its earlier mails.
    if (const std::optional<Chat> chat = StorageService::getChat(chatId); chat && !chat->imapFolder.isEmpty())
        return chat->imapFolder;
    // With the folder "Chats" and the separator "/" this gives "Chats/"; without an ImapService
    // the dot form is assumed.
    const QString chats = _imap ? _imap->chatFolder() + _imap->pathSeparator() : QStringLiteral("Chats.");
    const QString named = chats + ImapService::emailToFolderName(address);
    if (!StorageService::folderUsedByAnother(named, chatId))
        return named;
    // The name gets "_" and the first eight hex digits of the address's hash. Lower-casing first
    // gives the same suffix however the address is written.
    const QByteArray hash = sha256(address.toLower().toUtf8()).toHex();
    return named + u'_' + QString::fromLatin1(hash.left(8));
}

QCoro::Task<std::optional<Account>> ChatRecords::signedInAccount()
{
    const std::optional<QString> email = co_await AppConfig::accountEmail();
    // An empty stored address counts as not signed in, the same as none.
    if (!email || email->isEmpty())
        co_return std::nullopt;
    co_return StorageService::loadAccount(*email);
}

QCoro::Task<std::optional<Account>> ChatRecords::accountOrLog(QString logPrefix)
{
    std::optional<Account> account = co_await signedInAccount();
    if (!account)
        DiagnosticLog::write(logPrefix + QStringLiteral(" ERROR: no account"));
    co_return account;
}

void ChatRecords::persistMessage(const Message& message, const QString& correspondent, const QString& accountAddress,
                                 const QString& chatFolder, InboundPass* pass, bool readable)
{
    StorageService::saveMessage(message);
    std::optional<Chat> chat = StorageService::getChat(message.chatId);
    // `correspondent`, `accountAddress` and `chatFolder` serve only a chat that does not exist
    // yet; a stored one keeps its own members and folder.
    if (!chat) {
        chat = Chat();
        chat->id = message.chatId;
        chat->type = ChatType::direct;
        chat->memberEmails = {correspondent, accountAddress};
        chat->imapFolder = chatFolder;
        chat->updatedAt = DateTime::now();
    }
    // A chat with 2 unread messages goes to 3 when closed and to 0 when it is the open one.
    const bool open = _openChat == message.chatId;
    const Chat updated = chat->copyWith(
        {.lastMessage = message, .unreadCount = open ? 0 : chat->unreadCount + 1, .updatedAt = DateTime::now()});
    StorageService::saveChat(updated);
    Q_EMIT messageAdded(message);
    // Whether the chat is open in front of the user is for the screens to judge: the window may
    // be in the background.
    const bool notice = !message.isOutgoing;
    if (!pass) {
        Q_EMIT chatChanged(updated);
        if (notice)
            Q_EMIT messageNoticed({message, 1, readable});
        return;
    }
    // A pass tells the chat list and the notifications once per chat.
    if (!pass->changedChats.contains(message.chatId))
        pass->changedChats.append(message.chatId);
    if (notice) {
        // The count must be read before insert() replaces the entry. For the third message of a
        // chat in one pass, the stored count 2 becomes 3, and the notice carries the newest
        // message with its own `readable`.
        const auto told = pass->notices.constFind(message.chatId);
        const int count = told == pass->notices.cend() ? 1 : told->count + 1;
        pass->notices.insert(message.chatId, {message, count, readable});
    }
}

void ChatRecords::addSystemMessage(const QString& chatId, const QString& chatFolder, const QString& accountAddress,
                                   const QString& correspondent, SystemNotice notice, InboundPass* pass,
                                   const std::optional<DateTime>& at)
{
    Message message;
    // The identifier is new on each call, so adding the same notice twice stores two messages.
    message.id = newUuid();
    message.chatId = chatId;
    message.fromEmail = correspondent;
    message.toEmail = accountAddress;
    message.text = enumName(notice);
    message.type = MessageType::system;
    message.status = MessageStatus::delivered;
    // `at` sets only the message's own time; persistMessage() still stamps the chat with the
    // present.
    message.sentAt = at.value_or(DateTime::now());
    persistMessage(message, correspondent, accountAddress, chatFolder, pass);
}

void ChatRecords::announce(const InboundPass& pass)
{
    // A chat that is no longer stored by now gets no chatChanged.
    for (const QString& chatId : pass.changedChats) {
        // Read again: a send may have changed the chat while the pass went on. The stored row
        // holds no last message; the list shows it.
        if (std::optional<Chat> chat = StorageService::getChat(chatId)) {
            chat->lastMessage = StorageService::getLastMessage(chatId);
            Q_EMIT chatChanged(*chat);
        }
    }
    // Notices follow after the chat signals, the same order persistMessage() keeps without a pass.
    for (const MessageNotice& notice : std::as_const(pass.notices))
        Q_EMIT messageNoticed(notice);
}
