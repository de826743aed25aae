/*
 * Builds the SQL that lays out the message database and brings an older one up to date. Creation
 * and upgrade share the search index's script and the removals table's statement, so both paths
 * end with the same definitions of these. The helpers that take a row name return SQL fragments,
 * which the triggers and the filling of the index put together for "new", "old" or the table
 * itself. Nothing here opens a transaction or records the version: openDatabase() in
 * StorageService does both around these calls.
 */
#include "storage_schema.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <array>

using StorageSchema::searchOrderKey;

namespace {

// The types whose text is words to search.
constexpr std::array searchedTypes{MessageType::text, MessageType::file, MessageType::image, MessageType::video,
                                   MessageType::audio};

// The same of a stored row.
std::string searchable(const std::string& row)
{
    std::string types;
    // The comma goes before each entry but the first, giving a list such as 'a', 'b'. The names
    // are put in unescaped, so none may hold a quote.
    for (const MessageType type : searchedTypes)
        types += (types.empty() ? "'" : ", '") + enumName(type).toStdString() + "'";
    return row + ".text IS NOT NULL AND " + row + ".type IN (" + types + ")";
}

// Mails of messages deleted here that are still to go from their chat folders on the server.
constexpr const char* serverRemovalsSchema =
    "CREATE TABLE IF NOT EXISTS server_removals (message_id TEXT PRIMARY KEY, folder TEXT NOT NULL, "
    "tries INTEGER NOT NULL DEFAULT 0)";

// Gives one script whose order matters: the table, its triggers, then the entries of messages
// already stored. In a new database that last step finds no rows.
std::string searchSchema()
{
    const std::string searched = searchable("new");
    // Both statements carry the same condition: a message with nothing to search must not clear
    // another's entry from a place it will not fill. The deletion comes first because a plain
    // INSERT fails on a rowid already taken.
    const std::string add = "DELETE FROM messages_search WHERE rowid = " + searchOrderKey("new") + " AND " + searched +
                            ";\n        INSERT INTO messages_search (rowid, text, message_id) SELECT " +
                            searchOrderKey("new") + ", new.text, new.id WHERE " + searched + ";";
    // Two messages can share a rowid, so message_id is compared too; otherwise deleting the one
    // without an entry would take the other's.
    const std::string remove =
        "DELETE FROM messages_search WHERE rowid = " + searchOrderKey("old") + " AND message_id = old.id;";
    // The update trigger removes by the old key before it adds by the new one, since a changed
    // sent_at moves the entry. IS NOT also notices a change to or from NULL, which <> would miss.
    // A change of seq alone fires nothing and would leave the entry at its old place.
    return R"(
    CREATE VIRTUAL TABLE IF NOT EXISTS messages_search USING fts5(
      text, message_id UNINDEXED, tokenize = 'unicode61 remove_diacritics 2');
    CREATE TRIGGER IF NOT EXISTS messages_search_delete AFTER DELETE ON messages
      BEGIN
        )" + remove + R"(
      END;
    CREATE TRIGGER IF NOT EXISTS messages_search_update AFTER UPDATE OF text, type, sent_at ON messages
      WHEN old.text IS NOT new.text OR old.type IS NOT new.type OR old.sent_at IS NOT new.sent_at
      BEGIN
        )" + remove + R"(
        )" + add + R"(
      END;
    INSERT OR REPLACE INTO messages_search (rowid, text, message_id)
      SELECT )" + searchOrderKey("messages") + R"(, text, id FROM messages WHERE )" + searchable("messages") + R"(;
)";
}

} // namespace

std::string StorageSchema::searchOrderKey(const std::string& row)
{
    // Seconds fill the high bits and the low 24 bits of seq the rest: second 2 with seq 5 gives 2
    // * 16777216 + 5 = 33554437. The triggers find entries by recomputing this, so a changed
    // formula needs the index rebuilt.
    return "(COALESCE(CAST(strftime('%s', substr(" + row + ".sent_at, 1, 19)) AS INTEGER), 0) * 16777216 + "
           "(COALESCE(" + row + ".seq, 0) & 16777215))";
}

// Must agree with searchable(): saveMessage() asks this for a new message, while the triggers and
// the index's filling use the SQL form.
bool StorageSchema::isSearchable(const Message& message)
{
    return message.text && std::find(searchedTypes.begin(), searchedTypes.end(), message.type) != searchedTypes.end();
}

// Expects an empty database, as the plain CREATE statements fail on tables that exist.
void StorageSchema::create(SQLite::Database& db)
{
    db.exec(R"(
        CREATE TABLE accounts (
          email TEXT PRIMARY KEY,
          display_name TEXT NOT NULL,
          imap_host TEXT NOT NULL,
          imap_port INTEGER NOT NULL,
          smtp_host TEXT NOT NULL,
          smtp_port INTEGER NOT NULL,
          public_key TEXT,
          created_at TEXT NOT NULL
        );
        CREATE TABLE contacts (
          email TEXT PRIMARY KEY,
          display_name TEXT,
          public_key TEXT,
          last_seen TEXT,
          is_blocked INTEGER NOT NULL DEFAULT 0
        );
        CREATE TABLE chats (
          id TEXT PRIMARY KEY,
          type TEXT NOT NULL,
          group_name TEXT,
          member_emails TEXT NOT NULL,
          unread_count INTEGER NOT NULL DEFAULT 0,
          imap_folder TEXT NOT NULL,
          is_encrypted INTEGER NOT NULL DEFAULT 0,
          is_system INTEGER NOT NULL DEFAULT 0,
          updated_at TEXT NOT NULL
        );
        CREATE TABLE messages (
          id TEXT PRIMARY KEY,
          chat_id TEXT NOT NULL,
          from_email TEXT NOT NULL,
          to_email TEXT NOT NULL,
          text TEXT,
          type TEXT NOT NULL,
          status TEXT NOT NULL,
          sent_at TEXT NOT NULL,
          is_encrypted INTEGER NOT NULL DEFAULT 0,
          is_outgoing INTEGER NOT NULL DEFAULT 0,
          media_url TEXT,
          media_thumb_url TEXT,
          media_local_path TEXT,
          media_type TEXT,
          media_size_bytes INTEGER,
          reply_to_message_id TEXT,
          reply_to_text TEXT,
          imap_uid INTEGER,
          seq INTEGER,
          FOREIGN KEY (chat_id) REFERENCES chats (id)
        );
        CREATE TABLE imap_state (
          folder TEXT PRIMARY KEY,
          last_uid INTEGER NOT NULL DEFAULT 0,
          synced_at TEXT NOT NULL
        );
        CREATE TABLE inbound_attempts (
          mail_key TEXT PRIMARY KEY,
          started INTEGER NOT NULL DEFAULT 0,
          failed INTEGER NOT NULL DEFAULT 0
        );
        CREATE INDEX idx_messages_chat_id ON messages (chat_id, sent_at DESC);
        CREATE INDEX idx_messages_order ON messages (chat_id, substr(sent_at, 1, 19), seq);
        CREATE INDEX idx_messages_seq ON messages (seq);
        CREATE INDEX idx_chats_updated ON chats (updated_at DESC);
    )");
    // Comes after the messages table, which the triggers and the filling refer to.
    db.exec(searchSchema());
    db.exec(serverRemovalsSchema);
}

// Steps run in ascending order, each for every version below its number: version 3 skips the first
// two and runs the rest. Later steps rely on earlier ones, as the search index needs the seq
// column. A new step needs its counterpart in create().
void StorageSchema::upgrade(SQLite::Database& db, int oldVersion)
{
    if (oldVersion < 2)
        db.exec("ALTER TABLE chats ADD COLUMN is_system INTEGER NOT NULL DEFAULT 0");
    if (oldVersion < 3)
        db.exec(R"(CREATE TABLE inbound_attempts (
          mail_key TEXT PRIMARY KEY,
          started INTEGER NOT NULL DEFAULT 0,
          failed INTEGER NOT NULL DEFAULT 0
        );)");
    if (oldVersion < 4) {
        // Rows so far were added in the order they came (a replaced one counts as new).
        db.exec("ALTER TABLE messages ADD COLUMN seq INTEGER");
        // Gaps do no harm: rowids 1, 2 and 7 become the same seq values, and the next new message
        // takes 8.
        db.exec("UPDATE messages SET seq = rowid");
        // Queries must spell substr(sent_at, 1, 19) the same way for SQLite to use this index for
        // their order.
        db.exec("CREATE INDEX idx_messages_order ON messages (chat_id, substr(sent_at, 1, 19), seq)");
        db.exec("CREATE INDEX idx_messages_seq ON messages (seq)");
    }
    if (oldVersion < 6) {
        // The index as it was kept the messages' rowids and is made anew in the order shown.
        db.exec("DROP TRIGGER IF EXISTS messages_search_insert; DROP TRIGGER IF EXISTS messages_search_delete; "
                "DROP TRIGGER IF EXISTS messages_search_update; DROP TABLE IF EXISTS messages_search");
        // The script creates only what does not exist, so without the drops above the old table
        // and triggers would stay.
        db.exec(searchSchema());
    }
    if (oldVersion < 7) {
        // A new message's entry was made by trigger; its save makes it now. A build of that time
        // that opened the database after a later one saved with neither: those entries come here.
        db.exec("DROP TRIGGER IF EXISTS messages_search_insert");
        db.exec("INSERT INTO messages_search (rowid, text, message_id) SELECT " + searchOrderKey("messages") +
                ", text, id FROM messages WHERE " + searchable("messages") +
                " AND NOT EXISTS (SELECT 1 FROM messages_search WHERE rowid = " + searchOrderKey("messages") + ")");
    }
    if (oldVersion < 8)
        db.exec(serverRemovalsSchema);
}
