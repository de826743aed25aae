/*
 * Plays the desktop's tray on the session bus: a watcher in its own thread collects the names of
 * registering icons, which the test reads and can click.
 */
#include "fake_tray_host.h"

#include <QDBusMessage>

QStringList StatusNotifierWatcher::registeredItems() const
{
    const QMutexLocker locked(&_lock);
    return _items;
}

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service)
{
    // Registrations arrive in the watcher's thread while the test reads the list from its own.
    const QMutexLocker locked(&_lock);
    _items.append(service);
}

FakeTrayHost::FakeTrayHost()
{
    // Slots called over the bus run in the thread the watcher belongs to.
    _watcher.moveToThread(&_thread);
    _thread.start();
}

FakeTrayHost::~FakeTrayHost()
{
    _bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    _bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    // The thread must have ended before the members are destroyed.
    _thread.quit();
    _thread.wait();
}

bool FakeTrayHost::serve()
{
    return _bus.isConnected() &&
           _bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &_watcher,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
           _bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

bool FakeTrayHost::click(const QString& item)
{
    QDBusMessage activate =
        QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                       QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    activate.setArguments({0, 0});
    // Without waiting for the answer: the icon lives in this process, whose loop must run to answer.
    return _bus.send(activate);
}
