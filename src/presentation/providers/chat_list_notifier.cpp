#include "chat_list_notifier.h"

#include "app_scope.h"
#include "auth_notifier.h"
#include "core/app_error.h"
#include "core/config/deployment_config.h"
#include "data/services/storage_reads.h"
#include "demo_data.h"
#include "flag_state.h"
#include "messaging/chat_repository.h"

#include <algorithm>

ChatListNotifier::ChatListNotifier(AppScope* scope, QObject* parent) : QObject(parent), _scope(scope)
{
    if (scope->demoMode()->value())
        _value = Value::data(DemoData::demoChats());
    else
        _load();
}

void ChatListNotifier::_publish(Value value)
{
    _value = std::move(value);
    Q_EMIT valueChanged();
}

void ChatListNotifier::_load()
{
    _publish(Value::loading());
    try {
        ChatRepository::ensureSupportChat(StorageReads::getAllChats(), _scope->auth()->email());
        // A chat's last message is not part of its stored row: read, the list shows it after a
        // start as it did before.
        QList<Chat> chats = StorageReads::getAllChats();
        for (Chat& chat : chats) {
            if (!chat.lastMessage)
                chat.lastMessage = StorageReads::getLastMessage(chat.id);
        }
        _publish(Value::data(std::move(chats)));
    } catch (const std::exception& error) {
        _publish(Value::error(errorText(error)));
    }
}

void ChatListNotifier::addOrUpdateChat(const Chat& chat)
{
    if (!_value.hasData())
        return;
    QList<Chat> chats = _value.value();
    chats.removeIf([&chat](const Chat& known) { return known.id == chat.id; });
    // Newest first; a chat just changed goes above the others of the same time.
    const auto at = std::lower_bound(chats.begin(), chats.end(), chat,
                                     [](const Chat& a, const Chat& b) { return a.updatedAt > b.updatedAt; });
    chats.insert(at, chat);
    _publish(Value::data(std::move(chats)));
}

template <typename Change>
void ChatListNotifier::_editChat(const QString& chatId, Change change)
{
    if (!_value.hasData())
        return;
    QList<Chat> chats = _value.value();
    const auto found =
        std::find_if(chats.begin(), chats.end(), [&chatId](const Chat& chat) { return chat.id == chatId; });
    if (found != chats.end() && change(*found))
        _publish(Value::data(std::move(chats)));
}

void ChatListNotifier::markRead(const QString& chatId)
{
    _editChat(chatId, [](Chat& chat) {
        chat = chat.copyWith({.unreadCount = 0});
        return true;
    });
}

void ChatListNotifier::updateMessageStatus(const QString& chatId, const QString& messageId, MessageStatus status)
{
    _editChat(chatId, [&](Chat& chat) {
        if (!chat.lastMessage || chat.lastMessage->id != messageId)
            return false;
        chat.lastMessage = chat.lastMessage->copyWith({.status = status});
        return true;
    });
}

void ChatListNotifier::removeMessage(const QString& chatId, const QString& messageId)
{
    _editChat(chatId, [&](Chat& chat) {
        if (!chat.lastMessage || chat.lastMessage->id != messageId)
            return false;
        chat.lastMessage = StorageReads::getLastMessage(chatId);
        return true;
    });
}

QCoro::Task<> ChatListNotifier::deleteChat(Chat chat, QString ownEmail, bool deleteFromServer)
{
    if (_scope)
        co_await _scope->chatRepository()->deleteChat(std::move(chat), std::move(ownEmail), deleteFromServer);
}

void ChatListNotifier::removeChat(const QString& chatId)
{
    if (!_value.hasData())
        return;
    QList<Chat> chats = _value.value();
    if (chats.removeIf([&chatId](const Chat& known) { return known.id == chatId; }) > 0)
        _publish(Value::data(std::move(chats)));
}

QCoro::Task<> ChatListNotifier::refresh()
{
    if (!_scope->demoMode()->value())
        _load();
    co_return;
}

int ChatListNotifier::unreadTotal() const
{
    if (!_value.hasData())
        return 0;
    int total = 0;
    for (const Chat& chat : _value.value())
        total += chat.unreadCount;
    return total;
}
