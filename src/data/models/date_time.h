#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// A calendar date and time with microsecond precision, local or UTC. QDateTime stops at
// milliseconds; the stored form may carry three more digits, which are kept here.
class DateTime {
public:
    DateTime() = default;
    DateTime(const QDateTime& value, int extraMicroseconds = 0);

    static DateTime now();
    static DateTime fromMicrosecondsSinceEpoch(qint64 micros, Qt::TimeSpec timeSpec = Qt::LocalTime);
    // ISO-8601 text: a date, optionally a time ("T" or a blank) with fraction, and an optional
    // "Z" or numeric offset (which makes the value UTC). Nothing else is accepted.
    static std::optional<DateTime> parse(QStringView text);

    // YYYY-MM-DDTHH:MM:SS.mmm, three more digits when there are microseconds, "Z" when UTC.
    QString toIsoString() const;

    bool isUtc() const { return _value.timeSpec() == Qt::UTC; }
    bool isValid() const { return _value.isValid(); }
    qint64 toMicrosecondsSinceEpoch() const { return _epochMicros; }

    friend bool operator==(const DateTime& a, const DateTime& b)
    {
        return a.isUtc() == b.isUtc() && a.toMicrosecondsSinceEpoch() == b.toMicrosecondsSinceEpoch();
    }
    friend auto operator<=>(const DateTime& a, const DateTime& b)
    {
        return a.toMicrosecondsSinceEpoch() <=> b.toMicrosecondsSinceEpoch();
    }

private:
    QDateTime _value;
    int _micro = 0; // 0..999, below the milliseconds of _value
    // Worked out once: for a local time every conversion asks the C library for the zone rules,
    // which re-reads the zone file, and sorting chats compares times many times over.
    qint64 _epochMicros = 0;
};
