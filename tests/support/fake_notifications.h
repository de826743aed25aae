#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

// The notification service of a desktop, as far as the messenger uses it, served by the test
// itself on its own connection to the session bus (a private one: see support/with-keyring).
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown {
        uint replaces;
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Shown> notified;
    QList<uint> closed;
    // What the service says it can do; "body-markup": it renders markup in bodies.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};

    // Serves the service on the bus; false when the bus or the name is not to be had.
    bool serve();
    void stop();
    // What the desktop does when the user chooses, or closes, notification `id`.
    bool choose(uint id);
    bool closeOnTheDesktop(uint id);

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities() const { return capabilities; }

private:
    bool _signal(const QString& name, const QVariantList& arguments);

    QDBusConnection _bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications"));
    uint _nextId = 1;
};
