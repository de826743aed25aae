#include "date_time.h"

#include <QRegularExpression>

#include <chrono>

DateTime::DateTime(const QDateTime& value, int extraMicroseconds) :
    _value(value), _micro(extraMicroseconds), _epochMicros(value.toMSecsSinceEpoch() * 1000 + extraMicroseconds)
{
}

DateTime DateTime::now()
{
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return fromMicrosecondsSinceEpoch(micros);
}

DateTime DateTime::fromMicrosecondsSinceEpoch(qint64 micros, Qt::TimeSpec timeSpec)
{
    const qint64 millis = micros >= 0 ? micros / 1000 : (micros - 999) / 1000;
    return DateTime(QDateTime::fromMSecsSinceEpoch(millis, timeSpec), int(micros - millis * 1000));
}

QString DateTime::toIsoString() const
{
    QString text = _value.toString(u"yyyy-MM-ddTHH:mm:ss.zzz");
    if (_micro != 0)
        text += QStringLiteral("%1").arg(_micro, 3, 10, QChar(u'0'));
    if (isUtc())
        text += u'Z';
    return text;
}

namespace {

// A date and time read from text: the time carries the milliseconds, `micros` the three digits
// below them; `zone` is empty (local), "Z" or a numeric offset.
std::optional<DateTime> fromParts(const QDate& date, const QTime& time, int micros, QStringView zone)
{
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    if (zone.isEmpty())
        return DateTime(QDateTime(date, time, Qt::LocalTime), micros);

    QDateTime utc(date, time, Qt::UTC);
    if (zone.compare(u"Z", Qt::CaseInsensitive) != 0) {
        const int sign = zone.front() == u'-' ? -1 : 1;
        const QString digits = zone.mid(1).toString().remove(u':');
        const int offsetMinutes = digits.left(2).toInt() * 60 + digits.mid(2).toInt();
        utc = utc.addSecs(-sign * offsetMinutes * 60);
    }
    return DateTime(utc, micros);
}

// The stored form (YYYY-MM-DDTHH:MM:SS.mmm, three more digits or none, "Z" or none), read without
// the general pattern: every record read carries one, and the pattern costs more than the record.
std::optional<DateTime> parseStoredForm(QStringView text)
{
    const bool utc = text.endsWith(u'Z');
    const QStringView digits = utc ? text.chopped(1) : text;
    if (digits.size() != 23 && digits.size() != 26)
        return std::nullopt;
    int value[9] = {};
    int field = 0;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const char16_t c = digits[i].unicode();
        const char16_t separator = i == 4 || i == 7     ? u'-'
                                   : i == 10            ? u'T'
                                   : i == 13 || i == 16 ? u':'
                                   : i == 19            ? u'.'
                                                        : 0;
        if (separator != 0) {
            if (c != separator)
                return std::nullopt;
            ++field;
        } else if (c >= u'0' && c <= u'9') {
            if (i == 23)
                ++field; // the microseconds below the milliseconds
            value[field] = value[field] * 10 + (c - u'0');
        } else {
            return std::nullopt;
        }
    }
    return fromParts(QDate(value[0], value[1], value[2]), QTime(value[3], value[4], value[5], value[6]), value[7],
                     utc ? QStringView(u"Z") : QStringView());
}

} // namespace

std::optional<DateTime> DateTime::parse(QStringView text)
{
    if (auto stored = parseStoredForm(text))
        return stored;
    static const QRegularExpression form(
        QStringLiteral(R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
                       R"(\s*(Z|[+-]\d\d(?::?\d\d)?)?)?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;

    auto number = [&match](int group) { return match.capturedView(group).toInt(); };
    // Digits past the microseconds are cut, as the stored form never has more.
    const QString fraction = (match.captured(7) + QStringLiteral("000000")).left(6);
    const int micros = fraction.toInt();
    return fromParts(QDate(number(1), number(2), number(3)), QTime(number(4), number(5), number(6), micros / 1000),
                     micros % 1000, match.capturedView(8));
}
