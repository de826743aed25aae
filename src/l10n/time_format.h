#pragma once

#include <QDateTime>
#include <QString>

// Times in the interface language through ICU: how long ago something happened, in the chat
// list's steps, and dates and times by skeleton ("Hm", "yMMMMd").
namespace TimeFormat {

// The steps: under 45 s a moment; under 90 s a minute; under 45 min the rounded minutes; under
// 90 min an hour; under 24 h the rounded hours; under 48 h a day; under 30 days the rounded days;
// under 60 days a month; under 365 days the rounded 30-day months; under 2 years a year; then the
// rounded years. A time in the future counts as a moment ago.
QString relative(const QDateTime& time, const QDateTime& now, const QString& languageCode);

// The best pattern for the skeleton in the language, applied to the time in its own time zone.
QString skeleton(const QDateTime& time, const QString& skeleton, const QString& languageCode);

} // namespace TimeFormat
