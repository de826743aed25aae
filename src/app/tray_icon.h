#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>

class TrayModel;

// The program in the system tray: the unread total as a badge and a tooltip, a click bringing the
// window back, and a menu to show it or to quit.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    TrayIcon(TrayModel* model, std::function<void()> showWindow, QObject* parent = nullptr);

private:
    void _update();

    TrayModel* _model;
    QMenu _menu;
    QSystemTrayIcon _icon;
    QString _badge;
};
