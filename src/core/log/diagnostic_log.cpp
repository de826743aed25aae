#include "diagnostic_log.h"

#include "core/app_paths.h"
#include "log_notifier.h"

#include <QDateTime>
#include <QFile>
#include <QTime>

namespace {

QFile& logFile()
{
    static QFile file(DiagnosticLog::filePath());
    return file;
}

// Keeps the file open for appends; a file that cannot be opened leaves the log in memory only.
QFile* openLogFile()
{
    QFile& file = logFile();
    if (!file.isOpen() && !file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return nullptr;
    return &file;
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

void DiagnosticLog::_log(const QString& message)
{
    const QString line = formatLine(currentTime(), message);
    logNotifier()->append(line);
    if (QFile* file = openLogFile())
        file->write((line + u'\n').toUtf8()); // unbuffered: one write per line; failures are ignored
}

void DiagnosticLog::resetLogFile()
{
    QFile& file = logFile();
    file.close();
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        file.close();
}

void DiagnosticLog::clearLog()
{
    logNotifier()->clear();
}
