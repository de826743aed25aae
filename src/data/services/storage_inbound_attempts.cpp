// The record of received mails whose processing began: StorageService's inbound attempts.
#include "core/app_error.h"
#include "storage_service.h"
#include "storage_statements.h"

#include <QFile>

#include <SQLiteCpp/SQLiteCpp.h>

using StorageStatements::prepare;

namespace {

// The mails under way as the file names them, kept open and read once per database. The file
// holds each key and a line end, then an empty line; what follows is left over from a longer
// note. A note of an older build holds one key and a line end, with no empty line after it.
struct UnderWay {
    QFile file;
    QStringList keys;
};

// A mail named when it begins again, or named by a program that ended, was cut short inside it:
// counted now, past any batch, so that a mail ending the program every time is left aside in the
// end.
void countCutShort(const QString& key)
{
    StorageStatements::commitBatch();
    prepare("INSERT INTO inbound_attempts (mail_key, started) VALUES (?, 1) "
            "ON CONFLICT (mail_key) DO UPDATE SET started = started + 1",
            key)
        .exec();
}

QStringList notedKeys(const QByteArray& written)
{
    QList<QByteArray> lines = written.split('\n');
    const QByteArray first = lines.first();
    lines.removeLast(); // what follows the last line end is no whole line
    const qsizetype end = lines.indexOf(QByteArray());
    if (end < 0) // no empty line: an older build's note, whose first line alone names a mail
        return first.isEmpty() ? QStringList() : QStringList{QString::fromUtf8(first)};
    QStringList keys;
    for (qsizetype i = 0; i < end; ++i)
        keys.append(QString::fromUtf8(lines[i]));
    return keys;
}

void writeUnderWay(UnderWay& state)
{
    // One write over the start, never cut to length: no moment names no mail while one is under
    // way, and a mail costs no change of the file's size.
    QByteArray bytes;
    for (const QString& key : std::as_const(state.keys))
        bytes += key.toUtf8() + '\n';
    bytes += '\n';
    if (!state.file.seek(0) || state.file.write(bytes) != bytes.size())
        throw AppError(QStringLiteral("cannot note the received mail under way: ") + state.file.errorString());
}

UnderWay& underWay()
{
    static UnderWay state;
    const QString path = StorageStatements::underWayPath();
    if (state.file.fileName() == path && state.file.isOpen())
        return state;
    state.file.close();
    state.keys.clear();
    state.file.setFileName(path);
    StorageService::db(); // makes the folder
    if (!state.file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        throw AppError(QStringLiteral("cannot open the note of the received mail under way: ") +
                       state.file.errorString());
    const QStringList left = notedKeys(state.file.readAll());
    if (!left.isEmpty()) {
        for (const QString& key : left)
            countCutShort(key);
        writeUnderWay(state);
    }
    return state;
}

// Counts `key` when it is still named, and names it no more.
void endCutShort(UnderWay& state, const QString& key)
{
    if (!state.keys.removeOne(key))
        return;
    countCutShort(key);
    writeUnderWay(state);
}

void unname(const QString& key)
{
    UnderWay& state = underWay();
    if (state.keys.removeOne(key))
        writeUnderWay(state);
}

} // namespace

StorageService::InboundAttempt StorageService::inboundAttempt(const QString& key)
{
    endCutShort(underWay(), key);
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
    if (state.keys.contains(key)) {
        countCutShort(key);
        return;
    }
    state.keys.append(key);
    try {
        writeUnderWay(state);
    } catch (...) {
        state.keys.removeLast(); // not named, so never to be counted
        throw;
    }
}

void StorageService::failInboundAttempt(const QString& key)
{
    prepare("INSERT INTO inbound_attempts (mail_key, started, failed) VALUES (?, 1, 1) "
            "ON CONFLICT (mail_key) DO UPDATE SET failed = 1",
            key)
        .exec();
    unname(key);
}

void StorageService::finishInboundAttempt(const QString& key)
{
    prepare("DELETE FROM inbound_attempts WHERE mail_key = ?", key).exec();
    unname(key);
}

int StorageReads::failedInboundCount()
{
    SQLite::Statement& query = prepare("SELECT COUNT(*) FROM inbound_attempts WHERE failed = 1");
    query.executeStep();
    const int count = query.getColumn(0).getInt();
    query.reset();
    return count;
}
