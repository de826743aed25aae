#pragma once

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>

#include <algorithm>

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

// Where a process's resident memory lies, from /proc/PID/smaps, in lines of text: what it made
// itself (heap, anonymous mappings, stacks) against the pages of the files it maps (program,
// libraries, data), then the `top` largest mappings by name with their resident and dirty sizes.
inline QString residentBreakdown(qint64 pid, int top = 10)
{
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    struct Use {
        qint64 resident = 0;
        qint64 dirty = 0;
    };
    QMap<QString, Use> byName;
    QString name;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
            name = fields.size() >= 6 ? QString::fromUtf8(fields[5]) : QStringLiteral("[anonymous]");
            continue;
        }
        if (fields.size() < 2)
            continue;
        if (fields[0] == "Rss:")
            byName[name].resident += fields[1].toLongLong();
        else if (fields[0] == "Private_Dirty:")
            byName[name].dirty += fields[1].toLongLong();
    }
    qint64 own = 0, files = 0;
    QList<std::pair<QString, Use>> uses;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        (it.key().startsWith(u'/') ? files : own) += it.value().resident;
        uses.append({it.key(), it.value()});
    }
    std::sort(uses.begin(), uses.end(), [](const auto& a, const auto& b) { return a.second.resident > b.second.resident; });
    QString text = QStringLiteral("  made by the process: %1 KiB; pages of mapped files: %2 KiB\n").arg(own).arg(files);
    for (qsizetype i = 0; i < std::min<qsizetype>(top, uses.size()); ++i)
        text += QStringLiteral("  %1 KiB resident, %2 KiB dirty  %3\n")
                    .arg(uses[i].second.resident, 6)
                    .arg(uses[i].second.dirty, 5)
                    .arg(uses[i].first.section(u'/', -1));
    return text;
}
