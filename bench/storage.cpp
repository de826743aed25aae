// 10,000 saveMessage calls over 500 chats, then getMessages for every chat and getAllChats, against
// the same rows written with raw sqlite3 INSERTs (same journal and durability settings).
#include "data/services/storage_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>

namespace {

constexpr int messageCount = 10000;
constexpr int chatCount = 500;

QList<Message> makeMessages()
{
    QList<Message> messages;
    const qint64 start = DateTime::now().toMicrosecondsSinceEpoch() - qint64(messageCount) * 1000000;
    for (int i = 0; i < messageCount; ++i) {
        messages.append({.id = QStringLiteral("m-%1").arg(i),
                         .chatId = QStringLiteral("chat-%1").arg(i % chatCount),
                         .fromEmail = QStringLiteral("alice@example.test"),
                         .toEmail = QStringLiteral("bob@example.test"),
                         .text = QStringLiteral("message number %1 with some ordinary text in it").arg(i),
                         .type = MessageType::text,
                         .status = MessageStatus::delivered,
                         .sentAt = DateTime::fromMicrosecondsSinceEpoch(start + qint64(i) * 1000000),
                         .isOutgoing = i % 2 == 0,
                         .imapUid = i});
    }
    return messages;
}

qint64 rawInserts(const QString& path, const QList<Message>& messages)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE messages (id TEXT PRIMARY KEY, chat_id TEXT NOT NULL, from_email TEXT NOT NULL, "
                 "to_email TEXT NOT NULL, text TEXT, type TEXT NOT NULL, status TEXT NOT NULL, sent_at TEXT NOT NULL, "
                 "is_encrypted INTEGER NOT NULL DEFAULT 0, is_outgoing INTEGER NOT NULL DEFAULT 0, media_url TEXT, "
                 "media_thumb_url TEXT, media_local_path TEXT, media_type TEXT, media_size_bytes INTEGER, "
                 "reply_to_message_id TEXT, reply_to_text TEXT, imap_uid INTEGER);"
                 "CREATE INDEX idx_messages_chat_id ON messages (chat_id, sent_at DESC);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT OR REPLACE INTO messages (id, chat_id, from_email, to_email, text, type, status, "
                       "sent_at, is_encrypted, is_outgoing, imap_uid) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &insert, nullptr);
    // The rows' texts are made before the clock starts: the baseline measures SQLite alone.
    QList<QList<QByteArray>> rows;
    for (const Message& m : messages)
        rows.append({m.id.toUtf8(), m.chatId.toUtf8(), m.fromEmail.toUtf8(), m.toEmail.toUtf8(), m.text->toUtf8(),
                     "text", "delivered", m.sentAt.toIsoString().toUtf8()});
    QElapsedTimer clock;
    clock.start();
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        for (int c = 0; c < row.size(); ++c)
            sqlite3_bind_text(insert, c + 1, row[c].constData(), int(row[c].size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 9, 0);
        sqlite3_bind_int64(insert, 10, r % 2 == 0);
        sqlite3_bind_int64(insert, 11, r);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    const qint64 ns = clock.nsecsElapsed();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return ns;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QList<Message> messages = makeMessages();

    const qint64 rawNs = rawInserts(dir.filePath(QStringLiteral("raw.db")), messages);

    StorageService::setDatabasesDirectory(dir.filePath(QStringLiteral("data")));
    StorageService::db();
    for (int c = 0; c < chatCount; ++c)
        StorageService::saveChat(
            {.id = QStringLiteral("chat-%1").arg(c),
             .type = ChatType::direct,
             .memberEmails = {QStringLiteral("alice@example.test"), QStringLiteral("bob@example.test")},
             .imapFolder = QStringLiteral("Chats/bob@example_test"),
             .updatedAt = DateTime::now()});
    QElapsedTimer clock;
    clock.start();
    for (const Message& message : messages)
        StorageService::saveMessage(message);
    const qint64 saveNs = clock.nsecsElapsed();

    clock.start();
    qsizetype read = 0;
    for (int c = 0; c < chatCount; ++c)
        read += StorageService::getMessages(QStringLiteral("chat-%1").arg(c)).size();
    const qint64 getMessagesNs = clock.nsecsElapsed();
    clock.start();
    const qsizetype chats = StorageService::getAllChats().size();
    const qint64 getAllChatsNs = clock.nsecsElapsed();

    std::printf("messages=%d chats=%d read_back=%lld chats_listed=%lld\n", messageCount, chatCount,
                static_cast<long long>(read), static_cast<long long>(chats));
    std::printf("raw_insert_us_each=%.1f\n", rawNs / 1e3 / messageCount);
    std::printf("saveMessage_us_each=%.1f\n", saveNs / 1e3 / messageCount);
    std::printf("getMessages_us_per_chat=%.1f\n", getMessagesNs / 1e3 / chatCount);
    std::printf("getAllChats_ms=%.2f\n", getAllChatsNs / 1e6);
    std::printf("ratio=%.2f\n", double(saveNs) / double(rawNs));
    return 0;
}
