#include "time_format.h"

#include <unicode/dtptngen.h>
#include <unicode/reldatefmt.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>

#include <cmath>
#include <memory>

namespace {

icu::UnicodeString toIcu(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

struct Step {
    double quantity; // 0: the language's word for now
    UDateRelativeUnit unit;
};

Step stepFor(double seconds)
{
    const double minutes = seconds / 60;
    const double hours = minutes / 60;
    const double days = hours / 24;
    if (seconds < 45)
        return {0, UDAT_RELATIVE_SECONDS};
    if (seconds < 90)
        return {1, UDAT_RELATIVE_MINUTES};
    if (minutes < 45)
        return {std::round(minutes), UDAT_RELATIVE_MINUTES};
    if (minutes < 90)
        return {1, UDAT_RELATIVE_HOURS};
    if (hours < 24)
        return {std::round(hours), UDAT_RELATIVE_HOURS};
    if (hours < 48)
        return {1, UDAT_RELATIVE_DAYS};
    if (days < 30)
        return {std::round(days), UDAT_RELATIVE_DAYS};
    if (days < 60)
        return {1, UDAT_RELATIVE_MONTHS};
    if (days < 365)
        return {std::round(days / 30), UDAT_RELATIVE_MONTHS};
    if (days < 730)
        return {1, UDAT_RELATIVE_YEARS};
    return {std::round(days / 365), UDAT_RELATIVE_YEARS};
}

} // namespace

QString TimeFormat::relative(const QDateTime& time, const QDateTime& now, const QString& languageCode)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(languageCode.toLatin1().constData());
    icu::RelativeDateTimeFormatter formatter(locale, status);
    if (U_FAILURE(status))
        return {};
    const Step step = stepFor(double(std::max<qint64>(0, time.msecsTo(now))) / 1000.0);
    icu::UnicodeString text;
    if (step.quantity == 0)
        formatter.format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, text, status);
    else
        formatter.format(step.quantity, UDAT_DIRECTION_LAST, step.unit, text, status);
    return U_SUCCESS(status) ? fromIcu(text) : QString();
}

QString TimeFormat::skeleton(const QDateTime& time, const QString& skeleton, const QString& languageCode)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(languageCode.toLatin1().constData());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status))
        return {};
    const icu::UnicodeString pattern = generator->getBestPattern(toIcu(skeleton), status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status))
        return {};
    // The wall-clock time at the time's own offset from UTC.
    format.adoptTimeZone(new icu::SimpleTimeZone(time.offsetFromUtc() * 1000, icu::UnicodeString(u"wall")));
    icu::UnicodeString text;
    format.format(UDate(time.toMSecsSinceEpoch()), text);
    return fromIcu(text);
}
