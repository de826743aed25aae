#pragma once

#include "core/task_owner.h"
#include "data/models/enums.h"

#include <QObject>
#include <QPointer>
#include <QString>

class AppScope;

// What the debug shell around every screen shows and does: the log bar and its panel, and the
// "signed in on another device" dialog.
class DebugShellModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool barVisible READ barVisible NOTIFY barVisibleChanged)
    Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)
    Q_PROPERTY(QString barText READ barText NOTIFY logChanged)
    Q_PROPERTY(QString panelText READ panelText NOTIFY logChanged)
    Q_PROPERTY(bool kickedOutDialogVisible READ kickedOutDialogVisible NOTIFY kickedOutDialogVisibleChanged)

public:
    explicit DebugShellModel(AppScope* scope, QObject* parent = nullptr);

    bool barVisible() const;
    bool expanded() const { return _expanded; }
    QString barText() const;
    QString panelText() const;
    bool kickedOutDialogVisible() const { return _kickedOutDialogVisible; }

    Q_INVOKABLE void toggleExpanded();
    Q_INVOKABLE void clearLog();
    // The dialog's one button: close it and take the account back on this device.
    Q_INVOKABLE void reconnectHere();

    // The collapsed bar: the trimmed log when it has at most 3 lines, else its last 3; "Log" when empty.
    static QString logBarText(const QString& log);

Q_SIGNALS:
    void barVisibleChanged();
    void expandedChanged();
    void logChanged();
    void kickedOutDialogVisibleChanged();

private:
    void _onConnectionState(ConnectionStatus state);

    TaskOwner _tasks{QStringLiteral("Shell")};
    QPointer<AppScope> _scope;
    bool _expanded = false;
    bool _kickedOutDialogVisible = false;
};
