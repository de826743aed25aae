/*
 * Keeps a record as an ordered list of key and value pairs and reads it back with checks on the
 * kind of each value. The typed readers all start from value(): the optional ones turn a null into
 * nullopt and throw on a wrong kind, and the required ones call them and throw on nullopt as well.
 * Lookup is a linear scan, which suits records of a few dozen keys at most.
 */
#include "stored_map.h"

#include "core/app_error.h"
#include "date_time.h"

namespace {

// Only true integer kinds count: a bool, a double or the text "5" is not an integer here.
bool isInteger(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// Gives messages such as: Missing value for "chat_id". Being noreturn, it lets the callers
// dereference their optional right after the check.
[[noreturn]] void fail(const QString& what, const QString& key)
{
    throw AppError(what + QStringLiteral(" \"") + key + u'"');
}

} // namespace

// A known key keeps its position and only its value changes; a new key goes to the end.
void StoredMap::insert(const QString& key, const QVariant& value)
{
    for (auto& entry : _entries) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    _entries.append({key, value});
}

// A missing key and a stored empty value both come back as a null QVariant, so callers cannot tell
// them apart.
QVariant StoredMap::value(const QString& key) const
{
    for (const auto& entry : _entries) {
        if (entry.first == key)
            return entry.second;
    }
    return {};
}

std::optional<QString> StoredMap::optionalText(const QString& key) const
{
    const QVariant v = value(key);
    if (v.isNull())
        return std::nullopt;
    if (v.typeId() != QMetaType::QString)
        fail(QStringLiteral("Expected text for"), key);
    return v.toString();
}

QString StoredMap::requiredText(const QString& key) const
{
    const auto v = optionalText(key);
    if (!v)
        fail(QStringLiteral("Missing value for"), key);
    return *v;
}

std::optional<qint64> StoredMap::optionalInteger(const QString& key) const
{
    const QVariant v = value(key);
    if (v.isNull())
        return std::nullopt;
    if (!isInteger(v))
        fail(QStringLiteral("Expected an integer for"), key);
    return v.toLongLong();
}

qint64 StoredMap::requiredInteger(const QString& key) const
{
    const auto v = optionalInteger(key);
    if (!v)
        fail(QStringLiteral("Missing value for"), key);
    return *v;
}

// Unlike optionalText, this treats an empty string as absent. Through requiredDateTime, "" is
// therefore reported as a missing value, and "abc" as an invalid date-time.
std::optional<DateTime> StoredMap::optionalDateTime(const QString& key) const
{
    const auto v = optionalText(key);
    if (!v || v->isEmpty())
        return std::nullopt;
    const auto parsed = DateTime::parse(*v);
    if (!parsed)
        fail(QStringLiteral("Invalid date-time for"), key);
    return parsed;
}

DateTime StoredMap::requiredDateTime(const QString& key) const
{
    const auto v = optionalDateTime(key);
    if (!v)
        fail(QStringLiteral("Missing value for"), key);
    return *v;
}

bool StoredMap::flag(const QString& key) const
{
    const QVariant v = value(key);
    // The kind is tested first because toLongLong() would also convert the text "1". No value
    // makes this throw.
    return isInteger(v) && v.toLongLong() == 1;
}

// Null stands for absent only: an empty string stays text, so optionalText gives back what was put
// in.
QVariant StoredMap::text(const std::optional<QString>& value)
{
    return value ? QVariant(*value) : QVariant();
}

QVariant StoredMap::dateTime(const std::optional<DateTime>& value)
{
    return value ? QVariant(value->toIsoString()) : QVariant();
}
