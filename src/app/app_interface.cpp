/*
 * Ties the models, the desktop notification service, the tray and the QML engine together. The
 * constructor connects their signals and hands the models to the engine; load() must follow, as it
 * creates the root window and then the tray icon. A message shown by the notification model goes
 * out through the desktop service, and a click comes back to that model, whose chatRequested
 * raises the window and opens the chat.
 */
#include "app_interface.h"

#include "core/log/diagnostic_log.h"
#include "l10n/app_localizations.h"
#include "presentation/desktop/gui_desktop.h"
#include "presentation/models/state_name.h"

#include <QApplication>
#include <QGuiApplication>

#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// A statically linked QML module that nothing refers to can be dropped by the linker; these
// references keep the modules in.
Q_IMPORT_QML_PLUGIN(BrivolanPlugin)
Q_IMPORT_QML_PLUGIN(Brivolan_AuthPlugin)
Q_IMPORT_QML_PLUGIN(Brivolan_ChatsPlugin)
Q_IMPORT_QML_PLUGIN(Brivolan_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Brivolan_DebugPlugin)
Q_IMPORT_QML_PLUGIN(Brivolan_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Brivolan_ModelsPlugin)

AppInterface::AppInterface(const QString& languageCode) :
    lifecycle(&scope), shell(&scope, languageCode), debugShell(&scope),
    notifications(&shell, &scope, lookupAppLocalizations(languageCode)),
    tray(&shell, &scope, lookupAppLocalizations(languageCode))
{
    installGuiDesktop();
    QObject::connect(&notifications, &NotificationModel::shown, &desktopNotifications,
                     [this](const NotificationModel::Notification& shown) {
                         desktopNotifications.showMessageNotification(shown.chatId, shown.title, shown.body);
                     });
    QObject::connect(&notifications, &NotificationModel::withdrawn, &desktopNotifications, &PushService::withdraw);
    QObject::connect(&desktopNotifications, &PushService::activated, &notifications, &NotificationModel::activate);
    QObject::connect(&notifications, &NotificationModel::chatRequested, &notifications, [this](const QString& chatId) {
        raiseWindow();
        shell.openChat(chatId);
    });
    QObject::connect(
        qGuiApp, &QGuiApplication::applicationStateChanged, &notifications,
        [this](Qt::ApplicationState state) { notifications.setWindowActive(state == Qt::ApplicationActive); });
    // The signal above tells only of changes, so the state at this moment is passed once by hand.
    notifications.setWindowActive(QGuiApplication::applicationState() == Qt::ApplicationActive);

    engine.addImportPath(QStringLiteral("qrc:/")); // where the screen modules are compiled in
    // Set on the root object as load() creates it, so they must be given before. The engine is the
    // last member declared and so the first destroyed: the QML goes before the models it points
    // to.
    engine.setInitialProperties({{QStringLiteral("shell"), QVariant::fromValue(&shell)},
                                 {QStringLiteral("debugShell"), QVariant::fromValue(&debugShell)},
                                 {QStringLiteral("logScreen"), QVariant::fromValue(&logScreen)},
                                 {QStringLiteral("tray"), QVariant::fromValue(&tray)}});
}

bool AppInterface::load()
{
    engine.load(QUrl(QStringLiteral("qrc:/Brivolan/qml/BrivolanApp.qml")));
    // A failed load leaves no root object: value(0) then gives null, so one test covers that and a
    // root that is no window.
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return false;
    // The tray needs the widgets' application object, which the program has and a test may not.
    if (QSystemTrayIcon::isSystemTrayAvailable() && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        trayIcon = std::make_unique<TrayIcon>(&tray, [this] { raiseWindow(); });
        tray.setTrayShown(true);
        // Without a notification service (as on Windows) the tray's message tells instead.
        QObject::connect(&desktopNotifications, &PushService::notShown, trayIcon.get(), &TrayIcon::showMessage);
        QObject::connect(trayIcon.get(), &TrayIcon::messageChosen, &notifications, &NotificationModel::activate);
    }
    // The first frame of a home screen other than the progress one: how long start-up took.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [this, connection] {
        // Frames of the Loading home leave the connection in place; it is cut at the first other
        // one, which is why the handler holds its own handle.
        if (shell.home() == ShellModel::Home::Loading)
            return;
        QObject::disconnect(*connection);
        DiagnosticLog::write(QStringLiteral("[App] first frame: ") + stateName(shell.home()));
    });
    return true;
}

void AppInterface::raiseWindow()
{
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return;
    // showNormal() would also undo a maximised window, so it is kept for one that is minimised or
    // hidden.
    if (window->visibility() == QWindow::Minimized || !window->isVisible())
        window->showNormal();
    window->raise();
    window->requestActivate();
}
