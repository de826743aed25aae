#pragma once

#include "data/models/message.h"

#include <string>

namespace SQLite {
class Database;
}

// The database's tables and their upgrades from every earlier version, shared by the parts of
// StorageService; nothing outside them uses it.
namespace StorageSchema {

// The tables of a new database.
void create(SQLite::Database& db);
// The tables of a database of `oldVersion` brought to the current one.
void upgrade(SQLite::Database& db, int oldVersion);

// The words of messages for search, case and diacritics folded ("unicode61" with
// remove_diacritics 2 folds Latin, Cyrillic and Greek alike), kept in step with every message
// stored, changed or deleted. Texts and file names only: a key exchange carries a key, not words.
// A new message's entry is made by its save, one row (see saveMessage); changes and deletions keep
// it in step by trigger.
// Each entry's rowid is its message's place in the order messages are shown (the second it was
// sent, then its place of arrival), so that the index gives the newest matches first and only
// those are read. A sent time SQLite cannot read counts as 1970. Two messages of one second 2^24
// arrivals apart would share a place; the later then takes it in the index, never in the
// messages. Messages stored before the index was made get their entries with it. Saving a message
// names every column, so the entry is made anew only when its text, type or time really changed.
std::string searchOrderKey(const std::string& row);
// Whether a message's text is words to search.
bool isSearchable(const Message& message);

} // namespace StorageSchema
