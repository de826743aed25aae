/*
 * Hands commands the view models they act on and finds chats by id, by message or by address. One
 * chat at a time is held as open, from open() until close() or the next open(); for another chat
 * screenOf() makes a screen that the caller owns. chatWith() and supportChat() both go through
 * _listed(), which reads the scope's chat list and has chatList() load it when it holds no data
 * yet. A lookup that finds nothing ends in an AppError, so callers need no null check.
 */
#include "headless_screens.h"

#include "core/app_error.h"
#include "data/services/storage_reads.h"
#include "l10n/app_localizations.h"
#include "presentation/models/chat_list_screen_model.h"
#include "presentation/models/chat_screen_model.h"
#include "presentation/models/message_list_model.h"
#include "presentation/models/state_name.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/chat_list_notifier.h"

#include <QJsonArray>

#include <algorithm>

HeadlessScreens::HeadlessScreens() : _texts(deviceAppLocalizations())
{
}

// Defined here because the header only declares the view model classes, and unique_ptr needs the
// complete types to delete them.
HeadlessScreens::~HeadlessScreens() = default;

ChatScreenModel& HeadlessScreens::open(const QString& chatId)
{
    // The previous screen goes before the new one is made, so two chats are never open at once. It
    // also means that a failed open leaves no chat open, not the earlier one.
    _openChat.reset();
    _openChat.reset(ChatScreenModel::forChat(&_scope, _texts, chatId));
    if (!_openChat)
        throw AppError(QStringLiteral("no chat ") + chatId);
    _openChat->open();
    return *_openChat;
}

void HeadlessScreens::close()
{
    _openChat.reset();
}

ChatScreenModel& HeadlessScreens::openChat()
{
    if (!_openChat)
        throw AppError(QStringLiteral("no chat is open"));
    return *_openChat;
}

QJsonObject HeadlessScreens::openChatState()
{
    ChatScreenModel& chat = openChat();
    QJsonArray rows;
    const MessageListModel* list = chat.messageList();
    for (int row = 0; row < list->rowCount(); ++row)
        rows.append(list->index(row).data(MessageListModel::AccessibleNameRole).toString());
    return {{QStringLiteral("title"), chat.title()},
            {QStringLiteral("address"), chat.address()},
            {QStringLiteral("encryption"), chat.encryptionText()},
            {QStringLiteral("safetyNumber"), chat.safetyNumber()},
            {QStringLiteral("area"), stateName(chat.area())},
            {QStringLiteral("bottomBar"), stateName(chat.bottomBar())},
            {QStringLiteral("requester"), chat.requester()},
            {QStringLiteral("rows"), rows},
            {QStringLiteral("statistics"), QJsonArray::fromStringList(chat.statistics())}};
}

ChatScreenModel& HeadlessScreens::screenOf(const QString& chatId, std::unique_ptr<ChatScreenModel>& made)
{
    // When the open screen is reused, `made` stays as it was. Otherwise the returned reference
    // points into `made`, so the caller must keep that pointer for as long as it uses the screen.
    if (_openChat && _openChat->chatId() == chatId)
        return *_openChat;
    made.reset(ChatScreenModel::forChat(&_scope, _texts, chatId));
    if (!made)
        throw AppError(QStringLiteral("no chat ") + chatId);
    return *made;
}

ChatScreenModel& HeadlessScreens::screenShowing(const QString& messageId, std::unique_ptr<ChatScreenModel>& made)
{
    const std::optional<Message> message = StorageReads::getMessage(messageId);
    if (!message)
        throw AppError(QStringLiteral("no message ") + messageId);
    ChatScreenModel& chat = screenOf(message->chatId, made);
    // As a search result's message is shown: its page loaded first.
    if (chat.reveal(messageId) < 0)
        throw AppError(QStringLiteral("no message ") + messageId);
    return chat;
}

QCoro::Task<std::optional<QString>> HeadlessScreens::_listed(std::function<bool(const Chat&)> wanted)
{
    if (!_scope.chatList()->value().hasData())
        co_await chatList().reload();
    // Looked up again, since the reload may have filled the list. If it still holds no data the
    // answer is nullopt, which the callers report as a chat not found.
    if (const auto& listed = _scope.chatList()->value(); listed.hasData()) {
        const auto found = std::find_if(listed.value().begin(), listed.value().end(), wanted);
        if (found != listed.value().end())
            co_return found->id;
    }
    co_return std::nullopt;
}

QCoro::Task<QString> HeadlessScreens::chatWith(QString address)
{
    // The own address is in every chat.
    if (address.compare(_scope.auth()->email(), Qt::CaseInsensitive) == 0)
        throw AppError(QStringLiteral("that is this account's own address: ") + address);
    // By its members, which do not wait for the account to be read.
    const std::optional<QString> chatId = co_await _listed([&address](const Chat& chat) {
        // Addresses match whatever their case, and the support chat is left out even when it has
        // this member.
        return !chat.isSystem && chat.memberEmails.contains(address, Qt::CaseInsensitive);
    });
    if (!chatId)
        throw AppError(QStringLiteral("no chat with ") + address);
    co_return *chatId;
}

QCoro::Task<QString> HeadlessScreens::supportChat()
{
    const std::optional<QString> chatId = co_await _listed([](const Chat& chat) { return chat.isSystem; });
    if (!chatId)
        throw AppError(QStringLiteral("no support chat"));
    co_return *chatId;
}

ChatListScreenModel& HeadlessScreens::chatList()
{
    if (!_chatList)
        _chatList = std::make_unique<ChatListScreenModel>(&_scope, _texts.languageCode());
    return *_chatList;
}
