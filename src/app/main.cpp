/*
 * Runs the desktop program: claims the installation folder, sets up the application's look, then
 * builds the interface in a coroutine and enters the event loop. main() owns the interface pointer
 * and start() fills it, so the activation handler must allow for its being empty. A failed
 * start-up asks the application to exit with status 1.
 */
#include "app_icon.h"
#include "app_interface.h"
#include "core/app_paths.h"
#include "core/large_buffers.h"
#include "core/local_time.h"
#include "core/log/diagnostic_log.h"
#include "core/task_owner.h"
#include "l10n/app_localizations.h"
#include "messaging/start_up.h"
#include "single_instance.h"

#include <QApplication>
#include <QFontDatabase>
#include <QQuickStyle>

#include <cstdio>
#include <memory>

namespace {

void applyFont()
{
    QFont font = QApplication::font();
    // Without Inter installed the default family stays; size and weight are the default's in
    // either case.
    if (QFontDatabase::families().contains(QStringLiteral("Inter")))
        font.setFamily(QStringLiteral("Inter"));
    QApplication::setFont(font);
}

QCoro::Task<> start(std::unique_ptr<AppInterface>& interface, QString listenError)
{
    QString failure;
    try {
        initSharedServices();
        if (!listenError.isEmpty())
            DiagnosticLog::write(QStringLiteral("[App] cannot listen for later starts: ") + listenError);
        // The pointer is set before the wait below, so another start may call raiseWindow() while
        // there is no window yet; it then does nothing.
        interface = std::make_unique<AppInterface>(resolveInterfaceLanguage(QLocale::system()));
        co_await interface->scope.start();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "brivolan: start-up failed: %s\n", qPrintable(failure));
        QCoreApplication::exit(1);
        co_return;
    }
    if (!interface->load())
        QCoreApplication::exit(1);
}

} // namespace

int main(int argc, char* argv[])
{
    AppPaths::keepPrivate();
    returnLargeBuffersToTheSystem();
    readLocalTimeZoneOnce();
    QApplication app(argc, argv); // widgets for the tray icon and its menu
    QApplication::setApplicationName(QStringLiteral("Brivolan"));
    QApplication::setOrganizationName(QStringLiteral("Brivolan"));
    // A second start of one installation shows the running window and ends before it touches
    // the database or the log.
    SingleInstance instance(AppPaths::root());
    // claim() has spent up to 2 s connecting to the running program and up to 2 s more sending the
    // request; the status is 0 whether or not it answered.
    if (!instance.claim())
        return 0;
    if (!instance.listenError().isEmpty()) {
        // The program runs on; only a later start cannot bring this window forward.
        const QString problem = QStringLiteral("cannot listen for later starts: ") + instance.listenError();
        std::fprintf(stderr, "brivolan: %s\n", qPrintable(problem));
    }
    QApplication::setWindowIcon(AppIcon::icon());
    QGuiApplication::setDesktopFileName(QStringLiteral("app.brivolan.Brivolan")); // the installed entry
    // The style has to be chosen before any QML that uses Qt Quick Controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    applyFont();
    std::unique_ptr<AppInterface> interface;
    QObject::connect(&instance, &SingleInstance::activationRequested, [&interface] {
        DiagnosticLog::write(QStringLiteral("[App] another start asked for the window"));
        if (interface)
            interface->raiseWindow();
    });
    TaskOwner startUp(QStringLiteral("StartUp"));
    startUp.start(start(interface, instance.listenError()), QStringLiteral("the start-up"));
    const int code = QApplication::exec();
    // Windows and widgets must be gone before `app` is.
    interface.reset();
    return code;
}
