#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class AppLocalizations;
class AppScope;
class ShellModel;
struct MessageNotice;

// Which received messages the desktop is told of, and in what words. Nothing while notifications
// are off, or for a message whose chat is open in the active window. One notification per chat,
// updated as more messages arrive and withdrawn once the chat is in front of the user. A message's
// text only when "show message text" is on and the text could be read.
class NotificationModel : public QObject {
    Q_OBJECT

public:
    struct Notification {
        QString chatId;
        QString title;
        QString body;
        bool operator==(const Notification&) const = default;
    };

    NotificationModel(ShellModel* shell, AppScope* scope, const AppLocalizations& texts, QObject* parent = nullptr);

    // Whether the window has the keyboard: a chat open behind another program is not in front.
    void setWindowActive(bool active);
    // The user chose a notification: its chat is asked for.
    void activate(const QString& chatId);
    void onNotice(const MessageNotice& notice);

Q_SIGNALS:
    void shown(const NotificationModel::Notification& notification);
    void withdrawn(const QString& chatId);
    void chatRequested(const QString& chatId);

private:
    // The characters of a message a notification shows at most.
    static constexpr qsizetype previewLength = 100;

    bool _inFront(const QString& chatId) const;
    QString _title(const MessageNotice& notice, int count) const;
    QString _body(const MessageNotice& notice, int count) const;
    void _withdraw(const QString& chatId);
    void _withdrawInFront();
    void _withdrawAll();

    QPointer<ShellModel> _shell;
    QPointer<AppScope> _scope;
    const AppLocalizations& _texts;
    bool _windowActive = false;
    // The messages each shown notification tells of.
    QHash<QString, int> _told;
};
