#pragma once

#include <QVariant>

#include <string>

namespace SQLite {
class Statement;
}

// The database handle's prepared statements and its batch of writes, shared by the parts of
// StorageService; nothing outside them uses it.
namespace StorageStatements {

// The statement of that SQL, prepared once and kept, reset and without bindings.
SQLite::Statement& statement(const std::string& sql);
void bindValue(SQLite::Statement& query, int index, const QVariant& value);

template <typename... Values>
SQLite::Statement& prepare(const std::string& sql, const Values&... values)
{
    SQLite::Statement& query = statement(sql);
    int index = 0;
    (bindValue(query, ++index, QVariant::fromValue(values)), ...);
    return query;
}

// Commits the writes of an open batch now; a write that must outlast a crash at once, or a
// transaction of its own, comes after it.
void commitBatch();

// Media cut-offs compare stored local ISO texts, so the cut-off `days` ago is written the same way.
QString mediaCutOff(int days);

// The file beside the database that names the received mail under way.
QString underWayPath();

} // namespace StorageStatements
