#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class AppLocalizations;
class AppScope;
class ShellModel;

// What the tray icon shows and does: the unread total of every chat as its badge and tooltip, the
// words of its menu, and whether closing the window leaves the program running there: only with a
// tray shown, the background setting on and an account to keep connected.
class TrayModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool keepsRunningOnClose READ keepsRunningOnClose NOTIFY changed)

public:
    TrayModel(ShellModel* shell, AppScope* scope, const AppLocalizations& texts, QObject* parent = nullptr);

    int unreadTotal() const;
    // "" without unread messages, the count up to 99, then "99+".
    static QString badge(int unread);
    QString badge() const { return badge(unreadTotal()); }
    QString toolTip() const;
    QString showText() const;
    QString quitText() const;

    void setTrayShown(bool shown);
    bool keepsRunningOnClose() const;

Q_SIGNALS:
    void changed();

private:
    void _followChats();

    QPointer<ShellModel> _shell;
    QPointer<AppScope> _scope;
    const AppLocalizations& _texts;
    bool _trayShown = false;
    bool _followingChats = false;
};
