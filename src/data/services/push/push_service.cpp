/*
 * Shows, replaces and closes desktop notifications by asynchronous D-Bus calls, keeping for each
 * key one entry in _shown with the number the service gave it. A show goes out as Notify, and
 * _onNotified takes the answer, then closes the notification or sends the update that came
 * meanwhile. While a call is unanswered the entry must stay, so withdraw and both signal handlers
 * only mark it or leave it alone. An entry has one Notify under way at a time.
 */
#include "push_service.h"

#include "core/log/diagnostic_log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

QString interfaceName()
{
    return QString::fromLatin1(PushService::serviceName);
}

QDBusMessage call(const QString& method)
{
    return QDBusMessage::createMethodCall(interfaceName(), QString::fromLatin1(PushService::objectPath),
                                          interfaceName(), method);
}

} // namespace

PushService::PushService(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString path = QString::fromLatin1(objectPath);
    bus.connect(interfaceName(), path, interfaceName(), QStringLiteral("ActionInvoked"), this,
                SLOT(_onActionInvoked(uint, QString)));
    bus.connect(interfaceName(), path, interfaceName(), QStringLiteral("NotificationClosed"), this,
                SLOT(_onClosed(uint, uint)));
    // Until the answer arrives, and for good when it is an error, _bodyMarkup keeps its initial
    // true, so bodies go out escaped.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QStringList> reply = *finished;
        if (!reply.isError())
            _bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
    });
}

void PushService::showMessageNotification(const QString& key, const QString& title, const QString& body)
{
    Shown& shown = _shown[key];
    shown.withdrawn = false;
    // Only the latest update is kept: with A on its way, B and then C leave only C to be sent when
    // A is answered. Sending at once would carry number 0 for a first notification and make a
    // second one beside it.
    if (shown.waiting) {
        shown.next = std::make_pair(title, body);
        return;
    }
    _notify(key, title, body);
}

void PushService::withdraw(const QString& key)
{
    const auto found = _shown.find(key);
    if (found == _shown.end())
        return;
    if (found->waiting) {
        found->withdrawn = true;
        found->next.reset();
        return;
    }
    // The number is copied first because erase invalidates the iterator.
    const uint id = found->id;
    _shown.erase(found);
    _close(id);
}

// Calls are never waited for: the service may be slow, or this very process in a test.
void PushService::_notify(const QString& key, const QString& title, const QString& body)
{
    Shown& shown = _shown[key];
    QDBusMessage notify = call(QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("app.brivolan.Brivolan")},
                            {QStringLiteral("category"), QStringLiteral("im.received")}};
    // The summary is plain text for every service; the body is markup for those that say so.
    notify << QStringLiteral("Brivolan") << shown.id << QStringLiteral("app.brivolan.Brivolan") << title
           << (_bodyMarkup ? body.toHtmlEscaped() : body)
           << QStringList{QStringLiteral("default"), QString()} << hints << -1;
    shown.waiting = true;
    shown.sent = {title, body};
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key](QDBusPendingCallWatcher* finished) { _onNotified(key, finished); });
}

void PushService::_onNotified(const QString& key, QDBusPendingCallWatcher* call)
{
    call->deleteLater();
    const QDBusPendingReply<uint> reply = *call;
    const auto found = _shown.find(key);
    if (found == _shown.end())
        return;
    found->waiting = false;
    // Filled only when the failed call was the last word for its key; emitted at the very end,
    // when _shown is settled, since a slot may call back into this object.
    std::optional<std::pair<QString, QString>> lost;
    if (reply.isError()) {
        // The message itself is in its chat whatever happens here; a newer one is still tried.
        DiagnosticLog::write(QStringLiteral("[Notify] not shown: ") + reply.error().message());
        // 0 makes a pending update ask for a new notification instead of replacing one.
        found->id = 0;
        if (!found->withdrawn && !found->next)
            lost = found->sent;
    } else {
        found->id = reply.value();
    }
    if (found->withdrawn || (found->id == 0 && !found->next)) {
        const uint id = found->id;
        _shown.erase(found);
        _close(id);
    } else if (found->next) {
        // next is emptied before _notify, or the same update would be sent again after its own
        // answer.
        const auto [title, body] = *std::exchange(found->next, std::nullopt);
        _notify(key, title, body);
    }
    if (lost)
        Q_EMIT notShown(key, lost->first, lost->second);
}

void PushService::_close(uint id)
{
    if (id == 0)
        return;
    QDBusMessage close = call(QStringLiteral("CloseNotification"));
    close << id;
    QDBusConnection::sessionBus().asyncCall(close);
}

QString PushService::_keyOf(uint id) const
{
    for (auto it = _shown.cbegin(); it != _shown.cend(); ++it) {
        // Entries without a first answer hold 0, so 0 must match none; an empty key means the
        // notification is not one of ours.
        if (it->id == id && id != 0)
            return it.key();
    }
    return {};
}

void PushService::_onActionInvoked(uint id, const QString& action)
{
    const QString key = _keyOf(id);
    if (key.isEmpty() || action != u"default")
        return;
    // Chosen, it is done with; an update still on its way is closed once it is shown.
    if (Shown& shown = _shown[key]; shown.waiting) {
        shown.withdrawn = true;
        shown.next.reset();
    } else {
        _shown.remove(key);
    }
    Q_EMIT activated(key);
}

void PushService::_onClosed(uint id, uint)
{
    // Gone from the desktop: the next message of its chat makes a new one.
    const QString key = _keyOf(id);
    // With a call under way the entry is needed by _onNotified, which will store the new number.
    if (!key.isEmpty() && !_shown[key].waiting)
        _shown.remove(key);
}
