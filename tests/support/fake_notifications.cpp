/*
 * Answers desktop notification calls on the session bus by recording them for a test, and sends
 * the signals a desktop would send when the user reacts.
 */
#include "fake_notifications.h"

#include <QDBusMessage>

namespace {

const QString name = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

bool FakeNotifications::serve()
{
    // The object is registered before the name, so whoever sees the name appear can already call
    // it.
    return _bus.isConnected() && _bus.registerObject(path, this, QDBusConnection::ExportAllSlots) &&
           _bus.registerService(name);
}

void FakeNotifications::stop()
{
    _bus.unregisterService(name);
    _bus.unregisterObject(path);
}

uint FakeNotifications::Notify(const QString&, uint replacesId, const QString&, const QString& summary,
                               const QString& body, const QStringList& actions, const QVariantMap&, int)
{
    notified.append({replacesId, summary, body, actions});
    // A replacement keeps its id; a new notification takes the next one, starting at 1, as 0 means
    // "replaces nothing".
    return replacesId != 0 ? replacesId : _nextId++;
}

void FakeNotifications::CloseNotification(uint id)
{
    closed.append(id);
}

bool FakeNotifications::choose(uint id)
{
    return _signal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
}

bool FakeNotifications::closeOnTheDesktop(uint id)
{
    // Reason 2 is the specification's value for a notification dismissed by the user.
    return _signal(QStringLiteral("NotificationClosed"), {id, 2u});
}

bool FakeNotifications::_signal(const QString& signalName, const QVariantList& arguments)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, name, signalName);
    signal.setArguments(arguments);
    return _bus.send(signal);
}
