#include "messages_notifier.h"

#include "core/app_error.h"
#include "data/services/storage_reads.h"
#include "core/log/diagnostic_log.h"
#include "demo_data.h"

#include <algorithm>

MessagesNotifier::MessagesNotifier(QString chatId, bool isDemo, QObject* parent) :
    QObject(parent), _chatId(std::move(chatId))
{
    if (isDemo)
        _value = Value::data(DemoData::demoMessages(_chatId));
    else
        _load();
}

void MessagesNotifier::_load()
{
    try {
        _publish(Value::data(StorageReads::getMessages(_chatId)));
    } catch (const std::exception& error) {
        _publish(Value::error(errorText(error)));
    }
}

void MessagesNotifier::_publish(Value value)
{
    _value = std::move(value);
    Q_EMIT valueChanged();
}

template <typename Change>
void MessagesNotifier::_edit(Change change)
{
    if (!_value.hasData())
        return;
    QList<Message> messages = _value.value();
    change(messages);
    _publish(Value::data(std::move(messages)));
}

void MessagesNotifier::addMessage(const Message& message)
{
    // After every message of the same second or earlier: what arrives now is the latest of its second.
    _edit([&message](QList<Message>& messages) {
        const auto at =
            std::upper_bound(messages.begin(), messages.end(), message,
                             [](const Message& a, const Message& b) { return a.orderSecond() < b.orderSecond(); });
        messages.insert(at, message);
    });
}

void MessagesNotifier::updateMessage(const QString& messageId, MessageStatus status)
{
    _edit([&](QList<Message>& messages) {
        for (Message& message : messages) {
            if (message.id == messageId)
                message = message.copyWith({.status = status});
        }
    });
}

void MessagesNotifier::replaceMessage(const Message& replacement)
{
    _edit([&replacement](QList<Message>& messages) {
        for (Message& message : messages) {
            if (message.id == replacement.id)
                message = replacement;
        }
    });
}

void MessagesNotifier::removeMessage(const QString& messageId)
{
    _edit([&messageId](QList<Message>& messages) {
        messages.removeIf([&messageId](const Message& message) { return message.id == messageId; });
    });
}

void MessagesNotifier::replaceAll(QList<Message> messages)
{
    _publish(Value::data(std::move(messages)));
}

bool MessagesNotifier::loadOlder()
{
    if (!_value.hasData() || _value.value().isEmpty())
        return false;
    QList<Message> older;
    try {
        older = StorageReads::getMessagesBefore(_value.value().first());
    } catch (const std::exception& error) {
        DiagnosticLog::write(QStringLiteral("[Chat] older messages: ") + errorText(error));
        return false;
    }
    if (older.isEmpty())
        return false;
    _publish(Value::data(older + _value.value()));
    return true;
}
