#pragma once

#include "core/owned_task.h"

#include <QObject>
#include <QPointer>
#include <QString>

class AppScope;
class ChatListModel;
class SearchModel;

// The chat list screen's decisions: its start steps, the connection state it shows, the manual
// offline switch, the way back after another device signed in, refreshing and deleting chats.
class ChatListScreenModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* rows READ rows CONSTANT)
    Q_PROPERTY(QObject* search READ search CONSTANT)
    // The connection state's name: disconnected, connecting, connected, error, kickedOut.
    Q_PROPERTY(QString connection READ connection NOTIFY connectionChanged)
    Q_PROPERTY(bool kickedOut READ kickedOut NOTIFY connectionChanged)
    Q_PROPERTY(bool offline READ offline NOTIFY offlineChanged)
    // The offline switch's name: what pressing it does.
    Q_PROPERTY(QString offlineSwitchText READ offlineSwitchText NOTIFY offlineChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    ChatListScreenModel(AppScope* scope, QString languageCode, QObject* parent = nullptr);

    QObject* rows() const;
    ChatListModel* chatRows() const { return _rows; }
    QObject* search() const;
    QString connection() const;
    bool kickedOut() const;
    bool offline() const;
    QString offlineSwitchText() const;
    bool refreshing() const { return _refreshing; }

    // Each time the list is shown after a start or a sign-in: the list read again, the connection
    // started, and media past the retention setting cleaned up. Nothing here waits for them.
    void start();
    // The list is no longer shown (signed out): an update offer still on its way is dropped.
    void stop() { _shown = false; }
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void toggleOffline();
    Q_INVOKABLE void reconnectHere();
    // Deletes a listed chat (never the support chat); the folder on the server too when asked.
    Q_INVOKABLE void deleteChat(const QString& chatId, bool fromServer);
    // False for a chat the list does not show, and for the support chat.
    OwnedTask<bool> removeChat(QString chatId, bool fromServer);

    OwnedTask<> switchOffline();
    OwnedTask<> reload();
    // Media past the retention setting removed, from the server too when the setting says so.
    OwnedTask<> cleanUpMedia();

    // The list's first frame is on screen: 3 s later, if it is still shown, the update check runs
    // and `updateAvailable` offers a newer build. Nothing is stored: every showing checks again.
    Q_INVOKABLE void firstFrameShown();
    OwnedTask<> checkForUpdate();
    // The update dialog's button: the download page in the browser, when it is an https address.
    Q_INVOKABLE void openUpdatePage(const QString& url);

    const TaskOwner& taskOwner() const { return _tasks; }

Q_SIGNALS:
    void connectionChanged();
    void offlineChanged();
    void refreshingChanged();
    void updateAvailable(const QString& versionText, const QString& notes, const QString& url);

private:
    QPointer<AppScope> _scope;
    QString _languageCode;
    ChatListModel* _rows;
    SearchModel* _search;
    bool _refreshing = false;
    bool _shown = false;
    // Counts the showings: a check due for an earlier one is dropped.
    int _showing = 0;
    // One check per showing, however often its screen is drawn anew.
    bool _updateCheckDue = false;
    TaskOwner _tasks{QStringLiteral("ChatList")};
};
