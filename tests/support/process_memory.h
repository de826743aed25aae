#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A memory figure of a process's /proc status in bytes ("VmRSS" now, "VmHWM" its high-water
// mark), of this process when `pid` is 0; 0 when it cannot be read.
inline qint64 processMemoryBytes(const QByteArray& figure, qint64 pid = 0)
{
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(figure + ':'))
            return line.mid(figure.size() + 1).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}
