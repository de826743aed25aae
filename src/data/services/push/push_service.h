#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

class QDBusPendingCallWatcher;

// Desktop notifications through the freedesktop notification service on the session bus. One
// notification per key, replaced in place when shown again, so that a chat's messages never
// stack; choosing it reports the key. Where no such service runs, nothing is shown.
class PushService : public QObject {
    Q_OBJECT

public:
    static constexpr auto serviceName = "org.freedesktop.Notifications";
    static constexpr auto objectPath = "/org/freedesktop/Notifications";

    explicit PushService(QObject* parent = nullptr);

    void showMessageNotification(const QString& key, const QString& title, const QString& body);
    void withdraw(const QString& key);
    // Whether the key's notification stands on the desktop: the service has given it its number
    // and it was not closed since.
    bool isShown(const QString& key) const { return _shown.value(key).id != 0; }
    // Whether a body goes out escaped for markup: until the service has said it shows bodies as
    // they are, a message's "<a href=…>" must not become a link.
    bool escapesBody() const { return _bodyMarkup; }

Q_SIGNALS:
    void activated(const QString& key);
    // The desktop has no notification service (or it refused): what was to be shown, for the
    // tray's message to show instead.
    void notShown(const QString& key, const QString& title, const QString& body);

private Q_SLOTS:
    void _onActionInvoked(uint id, const QString& action);
    void _onClosed(uint id, uint reason);

private:
    struct Shown {
        uint id = 0; // the service's number; 0 while it has not answered
        bool waiting = false;
        // What came while the service had not answered: shown, or closed, once it does.
        std::optional<std::pair<QString, QString>> next;
        std::pair<QString, QString> sent; // title and body of the call on its way
        bool withdrawn = false;
    };
    void _notify(const QString& key, const QString& title, const QString& body);
    void _onNotified(const QString& key, QDBusPendingCallWatcher* call);
    void _close(uint id);
    QString _keyOf(uint id) const;

    QHash<QString, Shown> _shown;
    bool _bodyMarkup = true;
};
