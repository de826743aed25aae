#pragma once

#include "core/task_owner.h"
#include "data/models/enums.h"

#include <QObject>
#include <QPointer>
#include <QString>

class AppScope;

// The application's life outside its screens: going to the background suspends the connection
// unless background sync is on, coming back resumes it unless the user went offline; the
// background service and its notification follow the account and the connection.
class AppLifecycle : public QObject {
    Q_OBJECT

public:
    explicit AppLifecycle(AppScope* scope, QObject* parent = nullptr);

    void onApplicationState(Qt::ApplicationState state);
    const QString& notificationText() const { return _notificationText; }

    // The background notification text for a connection state (fixed English texts).
    static QString notificationTextFor(ConnectionStatus state);

private:
    void _onAccountChanged();
    void _onConnectionState(ConnectionStatus state);

    TaskOwner _tasks{QStringLiteral("Lifecycle")};
    QPointer<AppScope> _scope;
    QString _notificationText;
};
