#include "diagnostic_log.h"

#include "core/app_paths.h"
#include "core/crypto/sha256.h"
#include "log_notifier.h"

#include <QDateTime>
#include <QFile>
#include <QTime>

#include <algorithm>

namespace {

// The file, and its length as counted while writing: asking the system would cost a call a line.
struct LogFile {
    QFile file{DiagnosticLog::filePath()};
    qint64 size = 0;
};

LogFile& logFile()
{
    static LogFile file;
    return file;
}

// Keeps the file open for appends; a file that cannot be opened leaves the log in memory only.
LogFile* openLogFile()
{
    LogFile& log = logFile();
    if (!log.file.isOpen()) {
        if (!log.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return nullptr;
        log.size = log.file.size();
    }
    return &log;
}

// The local time is looked up once per second: the lookup re-reads the time zone and would
// otherwise cost more than the rest of a line.
QTime currentTime()
{
    static qint64 cachedSecond = -1;
    static QTime cachedTime;
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    if (second != cachedSecond) {
        cachedSecond = second;
        cachedTime = QDateTime::fromSecsSinceEpoch(second).time();
    }
    return cachedTime;
}

// Past its bound the file keeps its newest half, whole lines only, behind a line saying so. A file
// started over would lose the lines just before a crash, the ones a report needs most; halving
// costs a read and a write of one megabyte for every megabyte logged.
void keepNewestHalf(LogFile& log)
{
    QByteArray tail;
    QFile reader(log.file.fileName());
    if (reader.open(QIODevice::ReadOnly) && reader.seek(reader.size() - DiagnosticLog::maxFileBytes / 2))
        tail = reader.readAll();
    tail.remove(0, tail.indexOf('\n') + 1);
    log.file.close();
    log.size = 0;
    if (!log.file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return;
    const QString notice = DiagnosticLog::formatLine(currentTime(), QStringLiteral("[Log] earlier lines dropped"));
    log.size = std::max<qint64>(log.file.write((notice + u'\n').toUtf8() + tail), 0);
}

// Where a word that may be an address ends: blanks, brackets, quotes, and what separates addresses
// from each other and from a folder path.
bool endsWord(QChar c)
{
    return c.isSpace() || QStringView(u"<>()[]\"',;:/").contains(c);
}

QString withAddressesTagged(const QString& message)
{
    QString tagged;
    qsizetype done = 0;
    for (qsizetype at = message.indexOf(u'@'); at >= 0; at = message.indexOf(u'@', done)) {
        qsizetype start = at;
        while (start > done && !endsWord(message[start - 1]))
            --start;
        qsizetype end = at + 1;
        while (end < message.size() && !endsWord(message[end]))
            ++end;
        tagged += message.sliced(done, start - done);
        tagged += DiagnosticLog::addressTag(message.sliced(start, end - start));
        done = end;
    }
    tagged += message.sliced(done);
    return tagged;
}

} // namespace

QString DiagnosticLog::formatLine(const QTime& time, const QString& message)
{
    QString line(9, u' ');
    auto put = [&line](int at, int value) {
        line[at] = QChar(u'0' + value / 10);
        line[at + 1] = QChar(u'0' + value % 10);
    };
    put(0, time.hour());
    line[2] = u':';
    put(3, time.minute());
    line[5] = u':';
    put(6, time.second());
    return line + message;
}

QString DiagnosticLog::addressTag(const QString& address)
{
    const QByteArray folded = address.toLower().replace(u'.', u'_').toUtf8();
    return QStringLiteral("addr:") + QString::fromLatin1(sha256(folded).toHex().left(8));
}

QString DiagnosticLog::filePath()
{
    static const QString path = AppPaths::file(QString::fromLatin1(fileName));
    return path;
}

LogNotifier* DiagnosticLog::logNotifier()
{
    static LogNotifier* notifier = new LogNotifier; // lives for the whole process
    return notifier;
}

const QString& DiagnosticLog::debugLog()
{
    return logNotifier()->value();
}

void DiagnosticLog::write(const QString& message)
{
    QString text = message;
    if (text.size() > maxMessageLength)
        text = text.left(maxMessageLength) +
               QStringLiteral("… (%1 characters cut)").arg(message.size() - maxMessageLength);
    if (text.contains(u'@'))
        text = withAddressesTagged(text);
    const QString line = formatLine(currentTime(), text);
    logNotifier()->append(line);
    if (LogFile* log = openLogFile()) {
        // Unbuffered: one write per line; failures are ignored.
        log->size += std::max<qint64>(log->file.write((line + u'\n').toUtf8()), 0);
        if (log->size > maxFileBytes)
            keepNewestHalf(*log);
    }
}

void DiagnosticLog::resetLogFile()
{
    QFile& file = logFile().file;
    file.close();
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        file.close();
}

void DiagnosticLog::clearLog()
{
    logNotifier()->clear();
}
