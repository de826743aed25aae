#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>

class DateTime;

// A record as stored: keys in field order, each with text, an integer or the empty value (a null
// QVariant). Reading a key checks its kind and names the key in the error.
class StoredMap {
public:
    using Entry = std::pair<QString, QVariant>;

    StoredMap() = default;
    StoredMap(std::initializer_list<Entry> entries) : _entries(entries) {}
    // The entries as given, each key once (a row as read).
    explicit StoredMap(QList<Entry> entries) : _entries(std::move(entries)) { }

    void insert(const QString& key, const QVariant& value);
    QVariant value(const QString& key) const;
    const QList<Entry>& entries() const { return _entries; }

    QString requiredText(const QString& key) const;
    std::optional<QString> optionalText(const QString& key) const;
    qint64 requiredInteger(const QString& key) const;
    std::optional<qint64> optionalInteger(const QString& key) const;
    DateTime requiredDateTime(const QString& key) const;
    std::optional<DateTime> optionalDateTime(const QString& key) const;
    // Set only when the stored value is exactly the integer 1; anything else, or nothing, is clear.
    bool flag(const QString& key) const;

    // The stored forms of values.
    static QVariant text(const std::optional<QString>& value);
    static QVariant dateTime(const std::optional<DateTime>& value);
    static QVariant flagValue(bool set) { return QVariant(qint64(set ? 1 : 0)); }

    friend bool operator==(const StoredMap&, const StoredMap&) = default;

private:
    QList<Entry> _entries;
};
