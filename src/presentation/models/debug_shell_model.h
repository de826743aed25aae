#pragma once

#include "data/models/enums.h"

#include <QObject>
#include <QPointer>
#include <QString>

class AppScope;

// What the debug shell around every screen shows and does: the log bar and its panel, the
// "signed in on another device" dialog, the background-service notification text, and the
// reactions to the account, the connection and the application going to the background.
class DebugShellModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool barVisible READ barVisible NOTIFY barVisibleChanged)
    Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)
    Q_PROPERTY(QString barText READ barText NOTIFY logChanged)
    Q_PROPERTY(QString panelText READ panelText NOTIFY logChanged)
    Q_PROPERTY(bool kickedOutDialogVisible READ kickedOutDialogVisible NOTIFY kickedOutDialogVisibleChanged)
    Q_PROPERTY(QString notificationText READ notificationText NOTIFY notificationTextChanged)

public:
    explicit DebugShellModel(AppScope* scope, QObject* parent = nullptr);

    bool barVisible() const;
    bool expanded() const { return _expanded; }
    QString barText() const;
    QString panelText() const;
    bool kickedOutDialogVisible() const { return _kickedOutDialogVisible; }
    const QString& notificationText() const { return _notificationText; }

    Q_INVOKABLE void toggleExpanded();
    Q_INVOKABLE void clearLog();
    // The dialog's one button: close it and take the account back on this device.
    Q_INVOKABLE void reconnectHere();
    void onApplicationState(Qt::ApplicationState state);

    // The collapsed bar: the trimmed log when it has at most 3 lines, else its last 3; "Log" when empty.
    static QString logBarText(const QString& log);
    // The background notification text for a connection state (fixed English texts).
    static QString notificationTextFor(ConnectionStatus state);

Q_SIGNALS:
    void barVisibleChanged();
    void expandedChanged();
    void logChanged();
    void kickedOutDialogVisibleChanged();
    void notificationTextChanged();

private:
    void _onAccountChanged();
    void _onConnectionState(ConnectionStatus state);

    QPointer<AppScope> _scope;
    bool _expanded = false;
    bool _kickedOutDialogVisible = false;
    QString _notificationText;
};
