#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <optional>

class QWebSocket;

// The installation's side of the push relay: it keeps a WebSocket to the relay open with its own
// token registered, hears "new_message" when a correspondent has sent something, and asks the
// relay to wake a correspondent after sending. The token travels in mail anyone may read, so every
// registration also carries a secret of this installation's, which binds the token to it at the
// relay. The application scope owns one.
class DirectPushClient : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds reconnectDelay{15};
    static constexpr std::chrono::seconds notifyLimit{5};
    // The relay keeps a token bound for 30 days after its last registration; an installation that
    // stays connected that long registers again well before.
    static constexpr std::chrono::hours renewInterval{24};

    explicit DirectPushClient(QObject* parent = nullptr);
    // Closes the channel; nothing reconnects afterwards.
    ~DirectPushClient() override;

    // Makes or reads the own token and its secret, and opens the channel.
    QCoro::Task<> initialize();
    // Never fails: every error is logged.
    QCoro::Task<> notifyRecipient(QString from, QString token);
    static void saveContactToken(const QString& email, const QString& token);
    static std::optional<QString> getContactToken(const QString& email);

    // Put into outgoing mails; nothing until initialized.
    std::optional<QString> ownToken() const { return _ownToken; }

    static QCoro::Task<QString> _getOrCreateToken();
    void onMessage(const QString& data);

Q_SIGNALS:
    // A correspondent has sent something: time to look at INBOX.
    void newMessage();

private:
    void _connect();
    void _register();
    void _scheduleReconnect();

    std::optional<QString> _ownToken;
    QString _tokenSecret; // never logged
    QPointer<QWebSocket> _channel;
    QTimer _reconnectTimer;
    QTimer _renewTimer;
};
