#pragma once

#include "storage_reads.h"

namespace SQLite {
class Database;
}

// The local database: account, contacts, chats and messages in "brivolan.db" (SQLite, WAL
// journal). One handle, opened on first use and kept. SQLite's own errors reach the caller as
// SQLite::Exception; rows that cannot be read as records as AppError. Operations are synchronous:
// each is one or a few short statements on the event thread. Its reads are StorageReads'; the
// writes are the messaging engine's alone.
class StorageService : public StorageReads {
public:
    static constexpr int schemaVersion = 8;

    // Where "brivolan.db" lives; start-up sets it before the first use. Changing it closes an open
    // handle so that the next use opens the database there.
    static void setDatabasesDirectory(const QString& directory);
    static QString databasePath();
    static SQLite::Database& db();

    // Writes made while it is open (from resume() on) reach the disk in one commit instead of one each: at commit(),
    // when it ends, or once the event loop runs again, whichever comes first. A crash of the
    // program loses them, so it holds only work that is done again after a crash. One at a time.
    class WriteBatch {
    public:
        WriteBatch();
        ~WriteBatch();
        WriteBatch(const WriteBatch&) = delete;
        WriteBatch& operator=(const WriteBatch&) = delete;

        // Opens it (again, after the event loop closed it) for the writes that follow.
        void resume();
        // Commits what it holds; AppError when the database kept none of it.
        void commit();
    };
    // Commits an open batch now: before a change outside the database that rests on its rows.
    static void commitPendingWrites();
    // The database's cached pages that nothing reads now go back to the system.
    static void releaseMemory();

    static void saveAccount(const Account& account);

    static void saveContact(const Contact& contact);

    static void saveChat(const Chat& chat);
    static void updateChatUnreadCount(const QString& chatId);
    // Deletes the chat's messages, the chat and, when given, the contact of that exact address.
    static void deleteChat(const QString& chatId, const std::optional<QString>& contactEmail);
    // Every account, contact, chat and message, and what was noted of mails taken in.
    static void deleteHistory();

    static void saveMessage(const Message& message);
    // Removes the chat's messages of that type; gives how many went.
    static int deleteMessagesOfType(const QString& chatId, MessageType type);
    static void updateMessageStatus(const QString& messageId, MessageStatus status);
    static void deleteMessage(const QString& messageId);
    // A message deleted here whose mail is still to go from its chat folder on the server, and
    // the end of that.
    static void noteServerRemoval(const QString& messageId, const QString& folder);
    static void countServerRemovalTry(const QString& messageId);
    static void forgetServerRemoval(const QString& messageId);

    // Removes the local files of media older than `days` and forgets their paths; rows stay.
    static void deleteOldMedia(int days);

    // Received mails (by a key of their own) whose processing began and has not ended well:
    // `started` counts the attempts cut short, `failed` tells that one ended in an error. The mail
    // under way is named in a file beside the database, which a crash leaves behind and the next
    // look at the records counts: a write that needs no commit, so that it holds inside a batch.
    struct InboundAttempt {
        int started = 0;
        bool failed = false;
    };
    static InboundAttempt inboundAttempt(const QString& key);
    static void beginInboundAttempt(const QString& key);
    static void failInboundAttempt(const QString& key);
    // Processing ended well: the mail's record is gone.
    static void finishInboundAttempt(const QString& key);
};
