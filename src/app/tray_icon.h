#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>

class TrayModel;

// The program in the system tray: the unread total as a badge and a tooltip, a click bringing the
// window back, and a menu to show it or to quit; its own message bubble stands in for desktop
// notifications where there is no notification service.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    TrayIcon(TrayModel* model, std::function<void()> showWindow, QObject* parent = nullptr);

    // A notification where the desktop has no notification service; choosing it reports `key`.
    void showMessage(const QString& key, const QString& title, const QString& body);

Q_SIGNALS:
    void messageChosen(const QString& key);

private:
    void _update();

    TrayModel* _model;
    QMenu _menu;
    QSystemTrayIcon _icon;
    QString _badge;
    QString _messageKey; // the key of the message shown last: the tray shows one at a time
};
