#include "app_interface.h"
#include "core/large_buffers.h"
#include "core/task_owner.h"
#include "data/services/push/direct_push_client.h"
#include "l10n/app_localizations.h"
#include "messaging/start_up.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QQuickStyle>

#include <cstdio>
#include <memory>

namespace {

void applyFont()
{
    QFont font = QGuiApplication::font();
    if (QFontDatabase::families().contains(QStringLiteral("Inter")))
        font.setFamily(QStringLiteral("Inter"));
    QGuiApplication::setFont(font);
}

QCoro::Task<> start(std::unique_ptr<AppInterface>& interface)
{
    QString failure;
    try {
        initSharedServices();
        interface = std::make_unique<AppInterface>(resolveInterfaceLanguage(QLocale::system()));
        co_await interface->scope.pushClient()->initialize();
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
    returnLargeBuffersToTheSystem();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Brivolan"));
    QGuiApplication::setOrganizationName(QStringLiteral("Brivolan"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    applyFont();
    std::unique_ptr<AppInterface> interface;
    TaskOwner startUp(QStringLiteral("StartUp"));
    startUp.start(start(interface), QStringLiteral("the start-up"));
    const int code = QGuiApplication::exec();
    interface.reset();
    return code;
}
