// The record of received mails whose processing began: StorageService's inbound attempts.
#include "core/app_error.h"
#include "storage_service.h"
#include "storage_statements.h"

#include <QFile>

#include <SQLiteCpp/SQLiteCpp.h>

using StorageStatements::prepare;

namespace {

// The mail under way as its file names it, kept open and read once per database. The file holds
// the key and a line end; what follows the first line end is left over from a longer key.
struct UnderWay {
    QFile file;
    QString key;
};

UnderWay& underWay()
{
    static UnderWay state;
    const QString path = StorageStatements::underWayPath();
    if (state.file.fileName() == path && state.file.isOpen())
        return state;
    state.file.close();
    state.key.clear();
    state.file.setFileName(path);
    StorageService::db(); // makes the folder
    if (!state.file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        throw AppError(QStringLiteral("cannot open the note of the received mail under way: ") +
                       state.file.errorString());
    const QByteArray written = state.file.readAll();
    const qsizetype lineEnd = written.indexOf('\n');
    state.key = QString::fromUtf8(lineEnd < 0 ? written : written.left(lineEnd));
    return state;
}

void nameUnderWay(UnderWay& state, const QString& key)
{
    // One write over the start, never cut to length: no moment names no mail while one is under
    // way, and a mail costs no change of the file's size.
    const QByteArray bytes = key.toUtf8() + '\n';
    if (!state.file.seek(0) || state.file.write(bytes) != bytes.size())
        throw AppError(QStringLiteral("cannot note the received mail under way: ") + state.file.errorString());
    state.key = key;
}

// A mail still named was cut short, the program ended inside it: counted now, past any batch, so
// that a mail ending the program every time is left aside in the end.
void countCutShort(UnderWay& state)
{
    if (state.key.isEmpty())
        return;
    StorageStatements::commitBatch();
    prepare("INSERT INTO inbound_attempts (mail_key, started) VALUES (?, 1) "
            "ON CONFLICT (mail_key) DO UPDATE SET started = started + 1",
            state.key)
        .exec();
    nameUnderWay(state, QString());
}

} // namespace

StorageService::InboundAttempt StorageService::inboundAttempt(const QString& key)
{
    countCutShort(underWay());
    SQLite::Statement& query = prepare("SELECT started, failed FROM inbound_attempts WHERE mail_key = ?", key);
    InboundAttempt attempt;
    if (query.executeStep())
        attempt = {query.getColumn(0).getInt(), query.getColumn(1).getInt() != 0};
    query.reset();
    return attempt;
}

void StorageService::beginInboundAttempt(const QString& key)
{
    UnderWay& state = underWay();
    countCutShort(state);
    nameUnderWay(state, key);
}

void StorageService::failInboundAttempt(const QString& key)
{
    prepare("INSERT INTO inbound_attempts (mail_key, started, failed) VALUES (?, 1, 1) "
            "ON CONFLICT (mail_key) DO UPDATE SET failed = 1",
            key)
        .exec();
    nameUnderWay(underWay(), QString());
}

void StorageService::finishInboundAttempt(const QString& key)
{
    prepare("DELETE FROM inbound_attempts WHERE mail_key = ?", key).exec();
    nameUnderWay(underWay(), QString());
}

int StorageReads::failedInboundCount()
{
    SQLite::Statement& query = prepare("SELECT COUNT(*) FROM inbound_attempts WHERE failed = 1");
    query.executeStep();
    const int count = query.getColumn(0).getInt();
    query.reset();
    return count;
}
