#pragma once

#include "async_value.h"
#include "data/models/chat.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <QCoroTask>

class AppScope;

// The chat list, newest first, loaded from the database and kept current by the messaging engine;
// it keeps the built-in support chat.
class ChatListNotifier : public QObject {
    Q_OBJECT

public:
    using Value = AsyncValue<QList<Chat>>;
    explicit ChatListNotifier(AppScope* scope, QObject* parent = nullptr);

    const Value& value() const { return _value; }
    // The unread messages of every chat listed; 0 while loading.
    int unreadTotal() const;

    void addOrUpdateChat(const Chat& chat);
    void removeChat(const QString& chatId);
    // The chat was read: its row shows nothing unread, in the same place.
    void markRead(const QString& chatId);
    // A message's status changed: the row follows when it is the chat's last message.
    void updateMessageStatus(const QString& chatId, const QString& messageId, MessageStatus status);
    // A message went: the row shows the one before when it was the chat's last.
    void removeMessage(const QString& chatId, const QString& messageId);
    // Through the messaging engine, which removes the chat from this list when it is gone.
    QCoro::Task<> deleteChat(Chat chat, QString ownEmail, bool deleteFromServer = false);
    QCoro::Task<> refresh();

Q_SIGNALS:
    void valueChanged();

private:
    void _load();
    void _publish(Value value);
    // Applies `change` to the listed chat; published when it says it changed something.
    template <typename Change>
    void _editChat(const QString& chatId, Change change);

    QPointer<AppScope> _scope;
    Value _value = Value::loading();
};
