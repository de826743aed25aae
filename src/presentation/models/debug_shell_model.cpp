/*
 * Turns the diagnostic log, the log bar preference and the connection state into values and
 * signals for a view. Log text is read afresh on each call; only the expanded and dialog flags are
 * kept here. A kick raises the dialog flag and reconnectHere() lowers it.
 */
#include "debug_shell_model.h"

#include "core/log/diagnostic_log.h"
#include "core/log/log_notifier.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/connection_notifier.h"
#include "presentation/providers/preference_flag_notifier.h"

// The scope must not be null here, although later calls allow for it being gone.
DebugShellModel::DebugShellModel(AppScope* scope, QObject* parent) : QObject(parent), _scope(scope)
{
    connect(DiagnosticLog::logNotifier(), &LogNotifier::valueChanged, this, &DebugShellModel::logChanged);
    connect(scope->showLogBar(), &PreferenceFlagNotifier::valueChanged, this, &DebugShellModel::barVisibleChanged);
    connect(scope->connection(), &ConnectionNotifier::stateChanged, this, &DebugShellModel::_onConnectionState);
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
    // With four one-letter lines the breaks are found at 5, 3 and 1, so the text from 2 on is
    // kept. Trimming rules out a break at 0, after which a search from -1 would restart at the
    // end.
    for (int lines = 0; lines < 3; ++lines) {
        start = trimmed.lastIndexOf(u'\n', start - 1);
        if (start < 0)
            return trimmed;
    }
    return trimmed.mid(start + 1);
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
    // Lowered before the reconnect starts, so that another kick can raise the dialog again.
    _kickedOutDialogVisible = false;
    Q_EMIT kickedOutDialogVisibleChanged();
    if (_scope)
        _tasks.start(_scope->connection()->reconnectAfterKick(), QStringLiteral("taking the account back"));
}

void DebugShellModel::_onConnectionState(ConnectionStatus state)
{
    // Other states leave an open dialog alone.
    if (state == ConnectionStatus::kickedOut && !_kickedOutDialogVisible) {
        _kickedOutDialogVisible = true;
        Q_EMIT kickedOutDialogVisibleChanged();
    }
}
