#include "own_files.h"

#include "core/app_error.h"
#include "core/app_paths.h"
#include "core/uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

QString OwnFiles::folder()
{
    static const QString path = AppPaths::file(QStringLiteral("files"));
    // Made again when removed while running.
    if (!QFileInfo(path).isDir())
        AppPaths::makePrivateFolder(path);
    return path;
}

QString OwnFiles::newPath(const QString& name)
{
    static const QRegularExpression plainSuffix(QStringLiteral("^[A-Za-z0-9]{1,10}$"));
    const QString suffix = QFileInfo(name).suffix();
    const QString localName = plainSuffix.match(suffix).hasMatch() ? newUuid() + u'.' + suffix.toLower() : newUuid();
    return QDir(folder()).filePath(localName);
}

QString OwnFiles::keep(const QString& name, const QByteArray& bytes)
{
    const QString path = newPath(name);
    QFile file(path);
    // NewOnly is O_CREAT | O_EXCL: it neither follows a link nor opens a file that is there.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size()) {
        const QString problem = file.errorString();
        if (file.isOpen())
            file.remove();
        throw AppError(QStringLiteral("cannot keep a file: ") + problem);
    }
    return path;
}

bool OwnFiles::isOwn(const QString& path)
{
    const QFileInfo info(path);
    return !info.isSymLink() && info.isFile() && info.absoluteDir() == QDir(folder());
}

void OwnFiles::remove(const QString& path)
{
    if (isOwn(path))
        QFile::remove(path);
}

void OwnFiles::removeAll()
{
    QDir files(folder());
    for (const QString& name : files.entryList(QDir::Files | QDir::Hidden | QDir::System))
        files.remove(name);
}

QString OwnFiles::displayName(const QString& name)
{
    QString shown;
    shown.reserve(name.size());
    bool blank = false;
    for (const QChar c : name) {
        if (c.isSpace()) {
            blank = true;
            continue;
        }
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            continue;
        if (blank && !shown.isEmpty())
            shown += u' ';
        blank = false;
        shown += c == u'/' || c == u'\\' ? QChar(u'_') : c;
    }
    constexpr qsizetype longest = 200;
    if (shown.size() > longest) {
        const QString suffix = QFileInfo(shown).suffix().left(16);
        shown = shown.left(longest - suffix.size() - 2) + u'…' + (suffix.isEmpty() ? QString() : u'.' + suffix);
    }
    return shown;
}
