#include "app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                QFileDevice::WriteUser | QFileDevice::ExeUser;

QString resolveRoot()
{
    const QString home = qEnvironmentVariable("BRIVOLAN_HOME");
    if (!home.isEmpty()) {
        AppPaths::makePrivateFolder(home);
        return QDir(home).absolutePath();
    }
    // Beside the program only on purpose: an installed program's folder is shared by every user
    // (and is /usr/bin for root). An earlier version kept its data there whenever it could write;
    // such an installation keeps it.
    const QDir programDir(QCoreApplication::applicationDirPath());
    const bool portable = programDir.exists(QString::fromLatin1(AppPaths::portableMarker)) ||
                          QFileInfo(programDir.filePath(QStringLiteral("data"))).isDir();
    if (portable && QFileInfo(programDir.path()).isWritable())
        return programDir.path();
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    AppPaths::makePrivateFolder(dataDir);
    return dataDir;
}

} // namespace

void AppPaths::keepPrivate()
{
#ifdef Q_OS_UNIX
    ::umask(077);
#endif
}

void AppPaths::makePrivateFolder(const QString& path)
{
    QDir().mkpath(path);
    // A folder made by an earlier version under a looser umask is closed too.
    QFile::setPermissions(path, ownerOnly);
}

QString AppPaths::root()
{
    static const QString cached = resolveRoot();
    return cached;
}

QString AppPaths::file(const QString& name)
{
    return QDir(root()).filePath(name);
}
