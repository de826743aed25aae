#include "app_lifecycle.h"

#include "desktop.h"

#include "app_scope.h"
#include "auth_notifier.h"
#include "connection_notifier.h"
#include "data/services/foreground_service_manager.h"
#include "flag_state.h"
#include "preference_flag_notifier.h"


AppLifecycle::AppLifecycle(AppScope* scope, QObject* parent) : QObject(parent), _scope(scope)
{
    ForegroundServiceManager::init();
    connect(scope->auth(), &AuthNotifier::valueChanged, this, &AppLifecycle::_onAccountChanged);
    connect(scope->connection(), &ConnectionNotifier::stateChanged, this, &AppLifecycle::_onConnectionState);
    connect(&Desktop::instance(), &Desktop::applicationStateChanged, this, &AppLifecycle::onApplicationState);
}

QString AppLifecycle::notificationTextFor(ConnectionStatus state)
{
    switch (state) {
    case ConnectionStatus::connected:
        return QStringLiteral("Connected — waiting for messages");
    case ConnectionStatus::connecting:
        return QStringLiteral("Connecting...");
    case ConnectionStatus::kickedOut:
        return QStringLiteral("Signed in on another device");
    case ConnectionStatus::disconnected:
    case ConnectionStatus::error:
        break;
    }
    return QStringLiteral("Reconnecting...");
}

void AppLifecycle::onApplicationState(Qt::ApplicationState state)
{
    if (!_scope)
        return;
    // The one rule of the application's state: out of sight, the connection is suspended unless
    // background sync keeps it; back in front, it resumes unless the user went offline.
    if (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden) {
        if (!_scope->bgServiceEnabled()->value())
            _tasks.start(_scope->connection()->suspendForBackground(), QStringLiteral("going to the background"));
    } else if (state == Qt::ApplicationActive) {
        if (!_scope->manualOffline()->value())
            _tasks.start(_scope->connection()->resumeFromBackground(), QStringLiteral("coming back"));
    }
}

void AppLifecycle::_onAccountChanged()
{
    const auto& value = _scope->auth()->value();
    if (!value.hasData())
        return;
    // Requests the desktop refuses; nothing waits for them or acts on their failure.
    if (value.value())
        _tasks.start(ForegroundServiceManager::startIfEnabled(), QStringLiteral("the background service"));
    else
        _tasks.start(ForegroundServiceManager::stop(), QStringLiteral("the background service"));
}

void AppLifecycle::_onConnectionState(ConnectionStatus state)
{
    _notificationText = notificationTextFor(state);
    _tasks.start(ForegroundServiceManager::updateNotification(_notificationText),
                 QStringLiteral("the background notification"));
}
