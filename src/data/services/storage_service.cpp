#include "storage_service.h"
#include "storage_schema.h"
#include "storage_statements.h"

#include "core/app_error.h"
#include "core/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <map>
#include <memory>

using StorageStatements::bindValue;
using StorageStatements::prepare;
using StorageStatements::statement;

namespace {

QString& databasesDirectory()
{
    static QString directory = AppPaths::file(QStringLiteral("data"));
    return directory;
}

// The open handle and its prepared statements (by SQL text). The statements are declared last
// so that they are finalized before the handle closes.
struct Connection {
    std::unique_ptr<SQLite::Database> database;
    std::map<std::string, std::unique_ptr<SQLite::Statement>> statements;
    // A batch's transaction is open; a commit of one failed and took its writes with it.
    bool batchOpen = false;
    bool batchLost = false;

    void close()
    {
        try {
            StorageStatements::commitBatch();
        } catch (const std::exception&) {
            // Lost with the handle; its owner learns of it at its own commit.
        }
        statements.clear();
        database.reset();
    }
};

Connection& connection()
{
    static Connection open;
    return open;
}

std::unique_ptr<SQLite::Database> openDatabase()
{
    QDir().mkpath(databasesDirectory());
    auto db = std::make_unique<SQLite::Database>(StorageService::databasePath().toStdString(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec("PRAGMA journal_mode = WAL");
    // With WAL, NORMAL keeps every committed statement across a crash of the program.
    db->exec("PRAGMA synchronous = NORMAL");
    // A change of a message's words runs the search index's triggers under a statement journal;
    // kept in memory, it costs no temporary file.
    db->exec("PRAGMA temp_store = MEMORY");
    SQLite::Transaction transaction(*db);
    const int version = db->execAndGet("PRAGMA user_version").getInt();
    if (version == 0)
        StorageSchema::create(*db);
    else if (version < StorageService::schemaVersion)
        StorageSchema::upgrade(*db, version);
    if (version != StorageService::schemaVersion)
        db->exec("PRAGMA user_version = " + std::to_string(StorageService::schemaVersion));
    transaction.commit();
    return db;
}

// A result's column names, read once for all its rows.
QList<QString> columnNames(SQLite::Statement& query)
{
    QList<QString> names;
    names.reserve(query.getColumnCount());
    for (int i = 0; i < query.getColumnCount(); ++i)
        names.append(QString::fromUtf8(query.getColumnName(i)));
    return names;
}

StoredMap currentRow(SQLite::Statement& query, const QList<QString>& names)
{
    QList<StoredMap::Entry> row;
    row.reserve(names.size());
    for (int i = 0; i < names.size(); ++i) {
        const SQLite::Column column = query.getColumn(i);
        switch (column.getType()) {
        case SQLITE_INTEGER:
            row.append({names[i], qint64(column.getInt64())});
            break;
        case SQLITE_NULL:
            row.append({names[i], QVariant()});
            break;
        default:
            row.append({names[i], QString::fromUtf8(column.getText(), column.getBytes())});
        }
    }
    return StoredMap(std::move(row));
}

template <typename Record>
QList<Record> readAll(SQLite::Statement& query)
{
    QList<Record> records;
    const QList<QString> names = columnNames(query);
    while (query.executeStep())
        records.append(Record::fromMap(currentRow(query, names)));
    return records;
}

template <typename Record>
std::optional<Record> readOne(SQLite::Statement& query)
{
    if (!query.executeStep())
        return std::nullopt;
    const StoredMap row = currentRow(query, columnNames(query));
    query.reset(); // ends the read at once instead of at the statement's next use
    return Record::fromMap(row);
}

void execWithValues(SQLite::Statement& query, const StoredMap& map)
{
    int index = 0;
    for (const auto& [key, value] : map.entries())
        bindValue(query, ++index, value);
    query.exec();
}

void insertOrReplace(const char* table, const StoredMap& map)
{
    std::string columns, placeholders;
    for (const auto& [key, value] : map.entries()) {
        columns += (columns.empty() ? "" : ", ") + key.toStdString();
        placeholders += placeholders.empty() ? "?" : ", ?";
    }
    execWithValues(
        statement(std::string("INSERT OR REPLACE INTO ") + table + " (" + columns + ") VALUES (" + placeholders + ")"),
        map);
}

// A chat's messages go by the second they bear, and within one second by when they were stored
// here (`seq`): a received mail's time has whole seconds only, and its random id says nothing.
QString newestMessagesSql(const char* condition)
{
    return QStringLiteral("SELECT * FROM (SELECT * FROM messages WHERE %1 "
                          "ORDER BY substr(sent_at, 1, 19) DESC, seq DESC LIMIT %2) "
                          "ORDER BY substr(sent_at, 1, 19) ASC, seq ASC")
        .arg(QLatin1String(condition))
        .arg(StorageReads::messagePageSize);
}

} // namespace

SQLite::Statement& StorageStatements::statement(const std::string& sql)
{
    auto& cache = connection().statements;
    auto found = cache.find(sql);
    if (found == cache.end())
        found = cache.emplace(sql, std::make_unique<SQLite::Statement>(StorageService::db(), sql)).first;
    SQLite::Statement& prepared = *found->second;
    prepared.reset();
    prepared.clearBindings();
    return prepared;
}

void StorageStatements::bindValue(SQLite::Statement& query, int index, const QVariant& value)
{
    if (value.isNull())
        query.bind(index);
    else if (value.typeId() == QMetaType::QString)
        query.bind(index, value.toString().toStdString());
    else
        query.bind(index, static_cast<int64_t>(value.toLongLong()));
}

void StorageStatements::commitBatch()
{
    Connection& open = connection();
    if (!open.batchOpen)
        return;
    open.batchOpen = false;
    try {
        open.database->exec("COMMIT");
    } catch (const std::exception&) {
        open.batchLost = true;
        try {
            open.database->exec("ROLLBACK");
        } catch (const std::exception&) {
            // The failed commit ended the transaction already.
        }
        // A transaction neither committed nor rolled back would take in every later write: the
        // handle goes, and the next use opens the database afresh.
        if (sqlite3_get_autocommit(open.database->getHandle()) == 0) {
            open.statements.clear();
            open.database.reset();
        }
        throw;
    }
}

QString StorageStatements::underWayPath()
{
    return QDir(databasesDirectory()).filePath(QStringLiteral("inbound_under_way"));
}

StorageService::WriteBatch::WriteBatch()
{
    connection().batchLost = false;
}

StorageService::WriteBatch::~WriteBatch()
{
    try {
        StorageStatements::commitBatch();
    } catch (const std::exception&) {
        // Whoever needed the writes kept called commit() and heard of it there.
    }
}

void StorageService::WriteBatch::resume()
{
    Connection& open = connection();
    if (open.batchOpen)
        return;
    db().exec("BEGIN");
    open.batchOpen = true;
    // No transaction stays open while a task waits: the batch ends once the event loop runs
    // again, before whatever is posted after it (such as a socket's queued write of a mail).
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            application,
            [] {
                try {
                    StorageStatements::commitBatch();
                } catch (const std::exception&) {
                    // Told at the batch's own commit.
                }
            },
            Qt::QueuedConnection);
    }
}

void StorageService::commitPendingWrites()
{
    StorageStatements::commitBatch();
}

void StorageService::WriteBatch::commit()
{
    StorageStatements::commitBatch();
    if (connection().batchLost)
        throw AppError(QStringLiteral("the database did not keep a batch of writes"));
}

void StorageService::setDatabasesDirectory(const QString& directory)
{
    if (directory == databasesDirectory())
        return;
    connection().close();
    databasesDirectory() = directory;
}

QString StorageService::databasePath()
{
    return QDir(databasesDirectory()).filePath(QStringLiteral("brivolan.db"));
}

void StorageService::releaseMemory()
{
    if (const auto& database = connection().database)
        sqlite3_db_release_memory(database->getHandle());
}

SQLite::Database& StorageService::db()
{
    auto& database = connection().database;
    if (!database)
        database = openDatabase(); // a failed open leaves no handle, so the next use tries again
    return *database;
}

void StorageService::saveAccount(const Account& account)
{
    insertOrReplace("accounts", account.toMap());
}

std::optional<Account> StorageReads::loadAccount(const QString& email)
{
    return readOne<Account>(prepare("SELECT * FROM accounts WHERE email = ?", email));
}

void StorageService::saveContact(const Contact& contact)
{
    Contact lowerCased = contact;
    lowerCased.email = contact.email.toLower();
    insertOrReplace("contacts", lowerCased.toMap());
}

std::optional<Contact> StorageReads::getContact(const QString& email)
{
    return readOne<Contact>(prepare("SELECT * FROM contacts WHERE email = ?", email.toLower()));
}

void StorageService::saveChat(const Chat& chat)
{
    insertOrReplace("chats", chat.toMap());
}

std::optional<Chat> StorageReads::getChat(const QString& chatId)
{
    return readOne<Chat>(prepare("SELECT * FROM chats WHERE id = ?", chatId));
}

QList<Chat> StorageReads::getAllChats()
{
    return readAll<Chat>(prepare("SELECT * FROM chats ORDER BY updated_at DESC"));
}

bool StorageReads::folderUsedByAnother(const QString& folder, const QString& chatId)
{
    SQLite::Statement& query = prepare("SELECT 1 FROM chats WHERE imap_folder = ? AND id != ? LIMIT 1", folder, chatId);
    const bool used = query.executeStep();
    query.reset();
    return used;
}

void StorageService::updateChatUnreadCount(const QString& chatId)
{
    prepare("UPDATE chats SET unread_count = 0, updated_at = ? WHERE id = ?", DateTime::now().toIsoString(), chatId)
        .exec();
}

void StorageService::deleteChat(const QString& chatId, const std::optional<QString>& contactEmail)
{
    prepare("DELETE FROM messages WHERE chat_id = ?", chatId).exec();
    prepare("DELETE FROM chats WHERE id = ?", chatId).exec();
    if (contactEmail)
        prepare("DELETE FROM contacts WHERE email = ?", *contactEmail).exec();
}

void StorageService::deleteHistory()
{
    StorageStatements::commitBatch();
    SQLite::Transaction transaction(db());
    for (const char* table : {"messages", "chats", "contacts", "accounts", "inbound_attempts", "server_removals"})
        db().exec(std::string("DELETE FROM ") + table);
    transaction.commit();
}

void StorageService::saveMessage(const Message& message)
{
    // A new message takes the next place in the order of arrival; a saved one keeps its place.
    // Each statement writes one row: one that could write more (an upsert under the index's
    // triggers) opens a statement journal, and the index then writes out all it holds at each save.
    const StoredMap map = message.toMap();
    static const auto [insertSql, updateSql] = [&map] {
        std::string columns, placeholders, updates;
        for (const auto& [key, value] : map.entries()) {
            const std::string column = key.toStdString();
            columns += column + ", ";
            placeholders += "?, ";
            updates += (updates.empty() ? "" : ", ") + column + " = ?";
        }
        return std::pair{"INSERT INTO messages (" + columns + "seq) VALUES (" + placeholders +
                             "(SELECT COALESCE(MAX(seq), 0) + 1 FROM messages))",
                         "UPDATE messages SET " + updates + " WHERE id = ?"};
    }();
    SQLite::Statement& known = prepare("SELECT 1 FROM messages WHERE id = ?", message.id);
    const bool saved = known.executeStep();
    known.reset();
    if (saved) {
        SQLite::Statement& update = statement(updateSql);
        bindValue(update, int(map.entries().size()) + 1, message.id);
        execWithValues(update, map);
        return;
    }
    execWithValues(statement(insertSql), map);
    static const std::string indexSql =
        "INSERT OR REPLACE INTO messages_search (rowid, text, message_id) VALUES ((SELECT " +
        StorageSchema::searchOrderKey("m") + " FROM messages AS m WHERE m.id = ?1), ?2, ?1)";
    if (StorageSchema::isSearchable(message))
        prepare(indexSql, message.id, *message.text).exec();
}

QList<Message> StorageReads::getMessages(const QString& chatId)
{
    return readAll<Message>(prepare(newestMessagesSql("chat_id = ?").toStdString(), chatId));
}

QStringList StorageReads::messageIdsOf(const QString& chatId)
{
    SQLite::Statement& query = prepare("SELECT id FROM messages WHERE chat_id = ?", chatId);
    QStringList ids;
    while (query.executeStep())
        ids << QString::fromUtf8(query.getColumn(0).getString());
    query.reset();
    return ids;
}

QList<Message> StorageReads::searchMessages(const QString& words, int limit)
{
    // Split as the index splits text, each run of letters and digits a quoted prefix: what the user
    // types can never be read as the search syntax's own operators.
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"));
    QStringList terms;
    for (const QString& word : words.split(separators, Qt::SkipEmptyParts))
        terms << u'"' + word + QStringLiteral("\"*");
    if (terms.isEmpty())
        return {};
    // The index gives its newest matches first: only those are read, in its order, which is the
    // order messages are shown.
    return readAll<Message>(prepare("SELECT messages.* FROM messages_search JOIN messages ON messages.id = "
                                    "messages_search.message_id WHERE messages_search MATCH ? "
                                    "ORDER BY messages_search.rowid DESC LIMIT ?",
                                    terms.join(u' '), limit));
}

std::optional<Message> StorageReads::getLastMessage(const QString& chatId)
{
    return readOne<Message>(prepare("SELECT * FROM messages WHERE chat_id = ? "
                                    "ORDER BY substr(sent_at, 1, 19) DESC, seq DESC LIMIT 1",
                                    chatId));
}

std::optional<Message> StorageReads::getMessage(const QString& messageId)
{
    return readOne<Message>(prepare("SELECT * FROM messages WHERE id = ?", messageId));
}

QList<Message> StorageReads::getMessagesBefore(const Message& message)
{
    // Before a message no longer stored: everything of its second counts as before it.
    return readAll<Message>(prepare(newestMessagesSql("chat_id = ? AND (substr(sent_at, 1, 19), seq) < "
                                                      "(?, COALESCE((SELECT seq FROM messages WHERE id = ?), "
                                                      "9223372036854775807))")
                                        .toStdString(),
                                    message.chatId, message.sentAt.toIsoString().left(19), message.id));
}

void StorageService::updateMessageStatus(const QString& messageId, MessageStatus status)
{
    prepare("UPDATE messages SET status = ? WHERE id = ?", enumName(status), messageId).exec();
}

void StorageService::deleteMessage(const QString& messageId)
{
    prepare("DELETE FROM messages WHERE id = ?", messageId).exec();
}

void StorageService::noteServerRemoval(const QString& messageId, const QString& folder)
{
    prepare("INSERT OR REPLACE INTO server_removals (message_id, folder) VALUES (?, ?)", messageId, folder).exec();
}

void StorageService::countServerRemovalTry(const QString& messageId)
{
    prepare("UPDATE server_removals SET tries = tries + 1 WHERE message_id = ?", messageId).exec();
}

void StorageService::forgetServerRemoval(const QString& messageId)
{
    prepare("DELETE FROM server_removals WHERE message_id = ?", messageId).exec();
}

QList<StorageReads::ServerRemoval> StorageReads::serverRemovals()
{
    SQLite::Statement& query = prepare("SELECT message_id, folder, tries FROM server_removals ORDER BY rowid");
    QList<ServerRemoval> removals;
    while (query.executeStep())
        removals.append({QString::fromUtf8(query.getColumn(0).getText()),
                         QString::fromUtf8(query.getColumn(1).getText()), query.getColumn(2).getInt()});
    return removals;
}

int StorageService::deleteMessagesOfType(const QString& chatId, MessageType type)
{
    return prepare("DELETE FROM messages WHERE chat_id = ? AND type = ?", chatId, enumName(type)).exec();
}

QList<Message> StorageReads::getMediaOlderThan(int days)
{
    return readAll<Message>(prepare("SELECT * FROM messages WHERE media_local_path IS NOT NULL AND sent_at < ?",
                                    StorageStatements::mediaCutOff(days)));
}
