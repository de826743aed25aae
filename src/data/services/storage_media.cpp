// The files kept of messages' media, as StorageService knows them.
#include "core/own_files.h"
#include "data/models/date_time.h"
#include "storage_service.h"
#include "storage_statements.h"

#include <QFileInfo>

#include <SQLiteCpp/SQLiteCpp.h>

using StorageStatements::prepare;

QString StorageStatements::mediaCutOff(int days)
{
    return DateTime::fromMicrosecondsSinceEpoch(DateTime::now().toMicrosecondsSinceEpoch() -
                                                qint64(days) * 24 * 3600 * 1000000)
        .toIsoString();
}

void StorageService::deleteOldMedia(int days)
{
    const QString cutOff = StorageStatements::mediaCutOff(days);
    SQLite::Statement& paths =
        prepare("SELECT media_local_path FROM messages WHERE media_local_path IS NOT NULL AND sent_at < ?", cutOff);
    QStringList files;
    while (paths.executeStep())
        files << QString::fromUtf8(paths.getColumn(0).getString());
    // A file that cannot be removed, or is not the installation's own, is left; its path is
    // forgotten all the same.
    for (const QString& file : files)
        OwnFiles::remove(file);
    prepare("UPDATE messages SET media_local_path = NULL WHERE media_local_path IS NOT NULL AND sent_at < ?", cutOff)
        .exec();
}

qint64 StorageReads::getMediaCacheSize()
{
    SQLite::Statement& paths = prepare("SELECT media_local_path FROM messages WHERE media_local_path IS NOT NULL");
    qint64 total = 0;
    while (paths.executeStep()) {
        const QFileInfo file(QString::fromUtf8(paths.getColumn(0).getString()));
        if (file.exists())
            total += file.size();
    }
    return total;
}
