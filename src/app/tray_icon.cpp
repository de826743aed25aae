#include "tray_icon.h"

#include "app_icon.h"
#include "presentation/models/tray_model.h"

#include <QCoreApplication>

#include <utility>

TrayIcon::TrayIcon(TrayModel* model, std::function<void()> showWindow, QObject* parent) : QObject(parent), _model(model)
{
    _menu.addAction(model->showText(), this, showWindow);
    _menu.addSeparator();
    _menu.addAction(model->quitText(), qApp, &QCoreApplication::quit);
    _icon.setContextMenu(&_menu);
    _icon.setIcon(AppIcon::icon());
    connect(&_icon, &QSystemTrayIcon::activated, this, [showWindow](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            showWindow();
    });
    // Qt's D-Bus tray reports a click on any desktop notification as one on its message, ours
    // included: only a message the tray itself is showing counts, and only once.
    connect(&_icon, &QSystemTrayIcon::messageClicked, this, [this] {
        if (!_messageKey.isEmpty())
            Q_EMIT messageChosen(std::exchange(_messageKey, {}));
    });
    connect(model, &TrayModel::changed, this, &TrayIcon::_update);
    _update();
    _icon.show();
}

void TrayIcon::_update()
{
    _icon.setToolTip(_model->toolTip());
    // Redrawn only when the badge changes: a chat list update comes with every message.
    if (const QString badge = _model->badge(); badge != _badge) {
        _badge = badge;
        _icon.setIcon(AppIcon::icon(badge));
    }
}

void TrayIcon::showMessage(const QString& key, const QString& title, const QString& body)
{
    _messageKey = key;
    _icon.showMessage(title, body, AppIcon::icon());
}
