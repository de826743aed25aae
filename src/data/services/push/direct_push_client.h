#pragma once

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;
class QWebSocket;

// The installation's side of the push relay: it keeps a WebSocket to the relay open with its own
// token registered, hears "new_message" when a correspondent has sent something, and asks the
// relay to wake a correspondent after sending. One per process, hence all static.
class DirectPushClient {
public:
    static constexpr std::chrono::seconds reconnectDelay{15};
    static constexpr std::chrono::seconds notifyLimit{5};

    static QCoro::Task<> initialize();
    static QCoro::Task<> notifyRecipient(QString from, QString token);
    static void saveContactToken(const QString& email, const QString& token);
    static std::optional<QString> getContactToken(const QString& email);

    static QCoro::Task<QString> _getOrCreateToken();
    static void _connect();
    static void _scheduleReconnect();
    static void _onMessage(const QString& data);

    // Read by outbound messaging to put into mails.
    static std::optional<QString> ownToken;
    // Run on "new_message"; set and cleared by whoever owns the IMAP service.
    static std::function<void()> onNewMessage;

private:
    static bool _active;
    static QPointer<QWebSocket> _channel;
    static QPointer<QTimer> _reconnectTimer;
};
