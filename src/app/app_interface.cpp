#include "app_interface.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(BrivolanPlugin)
Q_IMPORT_QML_PLUGIN(Brivolan_AuthPlugin)
Q_IMPORT_QML_PLUGIN(Brivolan_ChatsPlugin)
Q_IMPORT_QML_PLUGIN(Brivolan_DebugPlugin)

AppInterface::AppInterface(const QString& languageCode) : shell(&scope, languageCode), debugShell(&scope)
{
    engine.addImportPath(QStringLiteral("qrc:/")); // where the screen modules are compiled in
    engine.setInitialProperties({{QStringLiteral("shell"), QVariant::fromValue(&shell)},
                                 {QStringLiteral("debugShell"), QVariant::fromValue(&debugShell)},
                                 {QStringLiteral("logScreen"), QVariant::fromValue(&logScreen)}});
}

bool AppInterface::load()
{
    engine.load(QUrl(QStringLiteral("qrc:/Brivolan/qml/QuorvexApp.qml")));
    return !engine.rootObjects().isEmpty();
}
