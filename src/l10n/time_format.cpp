/*
 * Turns times into localized text through ICU, either as a distance into the past or as a date
 * laid out by a skeleton. For the relative form, the elapsed time is clamped, reduced to a rounded
 * quantity and unit, and then looked up among finished texts before a formatter is asked. The
 * skeleton form formats every call anew, using a cached format whose time zone is replaced each
 * time. All caches are thread-local, so no locking is needed, and ICU failures come back as a null
 * QString.
 */
#include "time_format.h"

#include <unicode/dtptngen.h>
#include <unicode/reldatefmt.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>

#include <cmath>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

namespace {

icu::UnicodeString toIcu(const QString& text)
{
    // Both sides hold UTF-16, so the units are copied without conversion; the length counts code
    // units, not characters.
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

// Expects seconds >= 0. The tests run from short to long, so each relies on the earlier ones
// having failed. The 1.5-unit cutoffs keep rounding from giving 1 again: 80 s is 1 minute, while
// 100 s is 1.67 minutes and rounds to 2.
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
    // Months count as 30 days and years as 365: 364 days gives round(12.13), so 12 months, and 365
    // days gives 1 year.
    if (days < 365)
        return {std::round(days / 30), UDAT_RELATIVE_MONTHS};
    if (days < 730)
        return {1, UDAT_RELATIVE_YEARS};
    return {std::round(days / 365), UDAT_RELATIVE_YEARS};
}

// Making a formatter loads the language's data, which costs far more than formatting: one is kept
// per thread and language (and skeleton), a handful in all.
const icu::RelativeDateTimeFormatter* relativeFormatter(const QString& languageCode)
{
    thread_local std::map<QString, std::unique_ptr<icu::RelativeDateTimeFormatter>> formatters;
    // A reference into the map, so the assignment below fills the slot. After a failure the slot
    // stays null and the next call tries again.
    std::unique_ptr<icu::RelativeDateTimeFormatter>& formatter = formatters[languageCode];
    if (!formatter) {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale(languageCode.toLatin1().constData()),
                                                                     status);
        if (U_FAILURE(status))
            return nullptr;
        formatter = std::move(made);
    }
    return formatter.get();
}

icu::SimpleDateFormat* skeletonFormat(const QString& skeleton, const QString& languageCode)
{
    thread_local std::map<std::pair<QString, QString>, std::unique_ptr<icu::SimpleDateFormat>> formats;
    std::unique_ptr<icu::SimpleDateFormat>& format = formats[{languageCode, skeleton}];
    if (!format) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale(languageCode.toLatin1().constData());
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_FAILURE(status))
            return nullptr;
        // ICU calls do nothing once status holds a failure, so the single check after the
        // constructor covers this call too.
        const icu::UnicodeString pattern = generator->getBestPattern(toIcu(skeleton), status);
        auto made = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
        if (U_FAILURE(status))
            return nullptr;
        format = std::move(made);
    }
    return format.get();
}

} // namespace

QString TimeFormat::relative(const QDateTime& time, const QDateTime& now, const QString& languageCode)
{
    // A time later than now is clamped to 0 and reads as now.
    const Step step = stepFor(double(std::max<qint64>(0, time.msecsTo(now))) / 1000.0);
    // Formatting a quantity runs the language's number and plural rules; there are only some
    // hundred steps, so each text is made once per thread and language.
    thread_local std::map<std::tuple<QString, double, int>, QString> made;
    // The unit is part of the key because 1 minute and 1 hour share a quantity.
    const std::tuple<QString, double, int> key{languageCode, step.quantity, int(step.unit)};
    if (const auto found = made.find(key); found != made.end())
        return found->second;
    const icu::RelativeDateTimeFormatter* formatter = relativeFormatter(languageCode);
    if (!formatter)
        return {};
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text;
    if (step.quantity == 0)
        formatter->format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, text, status);
    else
        formatter->format(step.quantity, UDAT_DIRECTION_LAST, step.unit, text, status);
    // Returns before the emplace, so a failed text is not cached.
    if (U_FAILURE(status))
        return {};
    return made.emplace(key, fromIcu(text)).first->second;
}

QString TimeFormat::skeleton(const QDateTime& time, const QString& skeleton, const QString& languageCode)
{
    // The format is shared by later calls on this thread, so its zone must be set before every
    // use. adoptTimeZone takes ownership of the new zone, which counts in milliseconds: an offset
    // of 3600 s becomes 3600000.
    icu::SimpleDateFormat* format = skeletonFormat(skeleton, languageCode);
    if (!format)
        return {};
    // The wall-clock time at the time's own offset from UTC.
    format->adoptTimeZone(new icu::SimpleTimeZone(time.offsetFromUtc() * 1000, icu::UnicodeString(u"wall")));
    icu::UnicodeString text;
    format->format(UDate(time.toMSecsSinceEpoch()), text);
    return fromIcu(text);
}
