#pragma once

#include "data/services/push/push_service.h"
#include "presentation/models/debug_shell_model.h"
#include "presentation/models/log_screen_model.h"
#include "presentation/models/notification_model.h"
#include "presentation/models/shell_model.h"
#include "presentation/models/tray_model.h"
#include "presentation/providers/app_lifecycle.h"
#include "presentation/providers/app_scope.h"
#include "tray_icon.h"

#include <QQmlApplicationEngine>

#include <memory>

// The window, the models it binds to and the providers they watch, built once start-up has
// finished and kept until the program ends.
class AppInterface {
public:
    explicit AppInterface(const QString& languageCode);

    // Loads the root screen; false when it cannot be created.
    bool load();
    // Brings the window forward (restored when minimised), as another start of the program asks.
    void raiseWindow();

    AppScope scope;
    AppLifecycle lifecycle;
    ShellModel shell;
    DebugShellModel debugShell;
    LogScreenModel logScreen;
    NotificationModel notifications;
    PushService desktopNotifications;
    TrayModel tray;
    std::unique_ptr<TrayIcon> trayIcon; // none where the desktop has no tray
    QQmlApplicationEngine engine;
};
