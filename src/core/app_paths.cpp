#include "app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString resolveRoot()
{
    const QString home = qEnvironmentVariable("BRIVOLAN_HOME");
    if (!home.isEmpty()) {
        QDir().mkpath(home);
        return QDir(home).absolutePath();
    }
    const QString programDir = QCoreApplication::applicationDirPath();
    if (QFileInfo(programDir).isWritable())
        return programDir;
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(dataDir);
    return dataDir;
}

} // namespace

QString AppPaths::root()
{
    static const QString cached = resolveRoot();
    return cached;
}

QString AppPaths::file(const QString& name)
{
    return QDir(root()).filePath(name);
}

QString AppPaths::documents()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!qEnvironmentVariableIsEmpty("BRIVOLAN_HOME") || folder.isEmpty())
        folder = file(QStringLiteral("documents"));
    QDir().mkpath(folder);
    return folder;
}
