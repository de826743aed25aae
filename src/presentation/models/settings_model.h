#pragma once

#include "core/owned_task.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

class AppLocalizations;
class AppScope;

// The settings screen: the account tile, the media and storage preferences (each change stores
// all six at once), the media cache and its clearing, what the program is, the behaviour and
// notification switches, and signing out.
class SettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString accountName READ accountName NOTIFY accountChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY accountChanged)
    Q_PROPERTY(QString avatarLetter READ avatarLetter NOTIFY accountChanged)
    Q_PROPERTY(bool autoPhoto READ autoPhoto WRITE setAutoPhoto NOTIFY preferencesChanged)
    Q_PROPERTY(bool autoVideo READ autoVideo WRITE setAutoVideo NOTIFY preferencesChanged)
    Q_PROPERTY(bool wifiOnly READ wifiOnly WRITE setWifiOnly NOTIFY preferencesChanged)
    Q_PROPERTY(
        bool deleteMediaFromServer READ deleteMediaFromServer WRITE setDeleteMediaFromServer NOTIFY preferencesChanged)
    // The drop-downs: their entries' texts, and the entry chosen.
    Q_PROPERTY(QStringList mediaTtlChoices READ mediaTtlChoices CONSTANT)
    Q_PROPERTY(int mediaTtlIndex READ mediaTtlIndex WRITE setMediaTtlIndex NOTIFY preferencesChanged)
    Q_PROPERTY(QStringList cacheMessagesChoices READ cacheMessagesChoices CONSTANT)
    Q_PROPERTY(int cacheMessagesIndex READ cacheMessagesIndex WRITE setCacheMessagesIndex NOTIFY preferencesChanged)
    Q_PROPERTY(QString cacheSizeText READ cacheSizeText NOTIFY cacheSizeChanged)
    Q_PROPERTY(bool clearingCache READ clearingCache NOTIFY cacheSizeChanged)
    Q_PROPERTY(QString aboutTitle READ aboutTitle CONSTANT)
    Q_PROPERTY(QString contactsUrl READ contactsUrl CONSTANT)
    Q_PROPERTY(QString copyrightNotice READ copyrightNotice CONSTANT)
    Q_PROPERTY(bool bgService READ bgService WRITE setBgService NOTIFY switchesChanged)
    Q_PROPERTY(bool sendWithEnter READ sendWithEnter WRITE setSendWithEnter NOTIFY switchesChanged)
    Q_PROPERTY(bool showLogBar READ showLogBar WRITE setShowLogBar NOTIFY switchesChanged)
    Q_PROPERTY(bool notifications READ notifications WRITE setNotifications NOTIFY switchesChanged)
    Q_PROPERTY(bool notificationText READ notificationText WRITE setNotificationText NOTIFY switchesChanged)

public:
    // The values the two drop-downs offer (36500 days: never; 999999 messages: all).
    static const QList<int> mediaTtlValues;
    static const QList<int> cacheMessagesValues;

    SettingsModel(AppScope* scope, const AppLocalizations& texts, QObject* parent = nullptr);

    QString accountName() const;
    QString accountEmail() const;
    QString avatarLetter() const;

    bool autoPhoto() const { return _autoPhoto; }
    void setAutoPhoto(bool value);
    bool autoVideo() const { return _autoVideo; }
    void setAutoVideo(bool value);
    bool wifiOnly() const { return _wifiOnly; }
    void setWifiOnly(bool value);
    bool deleteMediaFromServer() const { return _deleteMediaFromServer; }
    void setDeleteMediaFromServer(bool value);
    int mediaTtl() const { return _mediaTtl; }
    QStringList mediaTtlChoices() const;
    int mediaTtlIndex() const { return mediaTtlValues.indexOf(_mediaTtl); }
    void setMediaTtlIndex(int index);
    int cacheMessages() const { return _cacheMessages; }
    QStringList cacheMessagesChoices() const;
    int cacheMessagesIndex() const { return cacheMessagesValues.indexOf(_cacheMessages); }
    void setCacheMessagesIndex(int index);

    QString cacheSizeText() const { return cacheSizeText(_cacheSize, _texts); }
    bool clearingCache() const { return _clearingCache; }
    QString aboutTitle() const;
    QString contactsUrl() const;
    QString copyrightNotice() const;

    bool bgService() const;
    void setBgService(bool value);
    bool sendWithEnter() const;
    void setSendWithEnter(bool value);
    bool showLogBar() const;
    void setShowLogBar(bool value);
    bool notifications() const;
    void setNotifications(bool value);
    bool notificationText() const;
    void setNotificationText(bool value);

    // Deletes every local media file (and, with the server box ticked, the received media mails),
    // then shows the new size and "Cache cleared"; nothing is asked first.
    Q_INVOKABLE void clearCache();
    OwnedTask<> clearMediaCache();
    // Opens the maker's web address in the browser; nothing when the system cannot.
    Q_INVOKABLE void openContacts();
    // Forgets the mail credentials and stops the connection; chats, keys and preferences stay,
    // unless `removeLocalData`: then the chats, messages, contacts, files and the key pair kept on
    // this device go too (the mails stay in the mailbox).
    Q_INVOKABLE void signOut(bool removeLocalData = false);
    OwnedTask<> leaveAccount(bool removeLocalData = false);

    // A stored value outside the allowed ones reads as the default.
    static int allowedOrDefault(int stored, const QList<int>& allowed, int fallback);
    // The media retention in days as the screen shows it, which the clean-up follows too.
    static int storedMediaTtl();
    // "Cache is empty" below one byte, otherwise megabytes with one decimal.
    static QString cacheSizeText(qint64 bytes, const AppLocalizations& texts);

    const TaskOwner& taskOwner() const { return _tasks; }

Q_SIGNALS:
    void accountChanged();
    void preferencesChanged();
    void cacheSizeChanged();
    void switchesChanged();
    // A short notice for the user.
    void notice(const QString& text);
    void signedOut();

private:
    void _loadSettings();
    void _saveSettings();

    QPointer<AppScope> _scope;
    const AppLocalizations& _texts;
    bool _autoPhoto = true;
    bool _autoVideo = false;
    bool _wifiOnly = true;
    int _mediaTtl = 7;
    bool _deleteMediaFromServer = false;
    int _cacheMessages = 100;
    qint64 _cacheSize = 0;
    bool _clearingCache = false;
    TaskOwner _tasks{QStringLiteral("Settings")};
};
