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

std::optional<DateTime> DateTime::parse(QStringView text)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
                       R"(\s*(Z|[+-]\d\d(?::?\d\d)?)?)?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;

    auto number = [&match](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const int hour = number(4), minute = number(5), second = number(6);
    // Digits past the microseconds are cut, as the stored form never has more.
    const QString fraction = (match.captured(7) + QStringLiteral("000000")).left(6);
    const int micros = fraction.toInt();
    const QTime time(hour, minute, second, micros / 1000);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    const QStringView zone = match.capturedView(8);
    if (zone.isEmpty())
        return DateTime(QDateTime(date, time, Qt::LocalTime), micros % 1000);

    QDateTime utc(date, time, Qt::UTC);
    if (zone.compare(u"Z", Qt::CaseInsensitive) != 0) {
        const int sign = zone.front() == u'-' ? -1 : 1;
        const QString digits = zone.mid(1).toString().remove(u':');
        const int offsetMinutes = digits.left(2).toInt() * 60 + digits.mid(2).toInt();
        utc = utc.addSecs(-sign * offsetMinutes * 60);
    }
    return DateTime(utc, micros % 1000);
}
