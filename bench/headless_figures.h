#pragma once

#include "headless_process.h"
#include "process_memory.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <unistd.h>

// What a benchmark reads of a headless installation: its process's CPU time and memory, and its
// chats as stored.

// User and system CPU time the process has used so far, in ms (the kernel counts in clock ticks).
inline double processCpuMilliseconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(fields.value(11).toLongLong() + fields.value(12).toLongLong());
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

inline double mebibytes(qint64 bytes)
{
    return double(bytes) / double(1 << 20);
}

// The chat's unread count as stored; -1 when there is no such chat.
inline int unreadCount(HeadlessProcess& installation, const QString& chatId)
{
    const QJsonArray chats = installation.send(command("chats")).value(QStringLiteral("chats")).toArray();
    for (const QJsonValue& chat : chats) {
        if (chat.toObject().value(QStringLiteral("id")).toString() == chatId)
            return chat.toObject().value(QStringLiteral("unread_count")).toInt();
    }
    return -1;
}

// Asks every 10 ms until the chat's unread count reaches `count`; false past `timeoutMs`. Often
// enough that the wait adds little to a catch-up of a few hundred ms, rarely enough that the
// questions cost the installation next to nothing.
inline bool waitForUnread(HeadlessProcess& installation, const QString& chatId, int count, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (unreadCount(installation, chatId) < count) {
        if (deadline.hasExpired())
            return false;
        installation.send(command("wait", {{QStringLiteral("ms"), 10}}));
    }
    return true;
}

// The installation's resident memory once it has been idle for a while.
inline qint64 idleMemoryBytes(HeadlessProcess& installation)
{
    installation.send(command("wait", {{QStringLiteral("ms"), 3000}}));
    return processMemoryBytes("VmRSS", installation.pid());
}
