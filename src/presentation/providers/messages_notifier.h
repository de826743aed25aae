#pragma once

#include "async_value.h"
#include "data/models/message.h"

#include <QList>
#include <QObject>

// The messages of one chat, oldest first: the newest page from the database, then kept current
// by the messaging core and the chat screen. Changes while not holding data are dropped; the
// database has them and the next load shows them.
class MessagesNotifier : public QObject {
    Q_OBJECT

public:
    using Value = AsyncValue<QList<Message>>;

    MessagesNotifier(QString chatId, bool isDemo, QObject* parent = nullptr);

    const QString& chatId() const { return _chatId; }
    const Value& value() const { return _value; }

    void addMessage(const Message& message);
    void updateMessage(const QString& messageId, MessageStatus status);
    void replaceMessage(const Message& message);
    void removeMessage(const QString& messageId);
    void replaceAll(QList<Message> messages);
    // Adds the page of messages before the oldest one held; false when there was none.
    bool loadOlder();
    // Reads the chat's messages from the database again.
    void reload() { _load(); }

Q_SIGNALS:
    void valueChanged();

private:
    void _load();
    void _publish(Value value);
    // Applies `change` to a copy of the list and publishes it, when the holder has data.
    template <typename Change>
    void _edit(Change change);

    QString _chatId;
    Value _value = Value::loading();
};
