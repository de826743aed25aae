#pragma once

#include <QDBusConnection>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

// The StatusNotifierWatcher a desktop's tray serves, with a host registered, as far as Qt asks for
// one on the bus. Qt asks it synchronously, so it answers from a thread of its own.
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString&) { }

private:
    mutable QMutex _lock;
    QStringList _items;
};

// A desktop's tray for a test under Xvfb, on its (private) session bus: served before the first
// tray icon, it makes Qt show the program's tray icon, and a test can click that icon.
class FakeTrayHost {
public:
    FakeTrayHost();
    ~FakeTrayHost();

    // Serves the watcher on the bus; false when the bus or the name is not to be had.
    bool serve();
    // The bus names of the tray icons that registered.
    QStringList registeredItems() const { return _watcher.registeredItems(); }
    // What the desktop does when the user clicks tray icon `item`.
    bool click(const QString& item);

private:
    QDBusConnection _bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-tray-host"));
    QThread _thread;
    StatusNotifierWatcher _watcher;
};
