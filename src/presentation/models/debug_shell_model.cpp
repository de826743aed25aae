#include "debug_shell_model.h"

#include "core/log/diagnostic_log.h"
#include "core/log/log_notifier.h"
#include "data/services/foreground_service_manager.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/connection_notifier.h"
#include "presentation/providers/preference_flag_notifier.h"

#include <QGuiApplication>

DebugShellModel::DebugShellModel(AppScope* scope, QObject* parent) : QObject(parent), _scope(scope)
{
    ForegroundServiceManager::init();
    connect(DiagnosticLog::logNotifier(), &LogNotifier::valueChanged, this, &DebugShellModel::logChanged);
    connect(scope->showLogBar(), &PreferenceFlagNotifier::valueChanged, this, &DebugShellModel::barVisibleChanged);
    connect(scope->auth(), &AuthNotifier::valueChanged, this, &DebugShellModel::_onAccountChanged);
    connect(scope->connection(), &ConnectionNotifier::stateChanged, this, &DebugShellModel::_onConnectionState);
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this, &DebugShellModel::onApplicationState);
}

bool DebugShellModel::barVisible() const
{
    return _scope && _scope->showLogBar()->value();
}

QString DebugShellModel::barText() const
{
    return logBarText(DiagnosticLog::debugLog());
}

QString DebugShellModel::panelText() const
{
    const QString& log = DiagnosticLog::debugLog();
    return log.isEmpty() ? QStringLiteral("(пусто)") : log;
}

QString DebugShellModel::logBarText(const QString& log)
{
    const QString trimmed = log.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Log");
    // The last three lines, found from the end: the log may be long.
    qsizetype start = trimmed.size();
    for (int lines = 0; lines < 3; ++lines) {
        start = trimmed.lastIndexOf(u'\n', start - 1);
        if (start < 0)
            return trimmed;
    }
    return trimmed.mid(start + 1);
}

QString DebugShellModel::notificationTextFor(ConnectionStatus state)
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

void DebugShellModel::toggleExpanded()
{
    _expanded = !_expanded;
    Q_EMIT expandedChanged();
}

void DebugShellModel::clearLog()
{
    DiagnosticLog::clearLog();
}

void DebugShellModel::reconnectHere()
{
    _kickedOutDialogVisible = false;
    Q_EMIT kickedOutDialogVisibleChanged();
    if (_scope)
        _scope->connection()->reconnectAfterKick();
}

void DebugShellModel::onApplicationState(Qt::ApplicationState state)
{
    if (!_scope)
        return;
    if (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden) {
        if (!_scope->bgServiceEnabled()->value())
            _scope->connection()->suspendForBackground();
    } else if (state == Qt::ApplicationActive) {
        _scope->connection()->resumeFromBackground();
    }
}

void DebugShellModel::_onAccountChanged()
{
    const auto& value = _scope->auth()->value();
    if (!value.hasData())
        return;
    // Requests the desktop refuses; nothing waits for them or acts on their failure.
    if (value.value())
        ForegroundServiceManager::startIfEnabled();
    else
        ForegroundServiceManager::stop();
}

void DebugShellModel::_onConnectionState(ConnectionStatus state)
{
    _notificationText = notificationTextFor(state);
    Q_EMIT notificationTextChanged();
    ForegroundServiceManager::updateNotification(_notificationText);
    if (state == ConnectionStatus::kickedOut && !_kickedOutDialogVisible) {
        _kickedOutDialogVisible = true;
        Q_EMIT kickedOutDialogVisibleChanged();
    }
}
