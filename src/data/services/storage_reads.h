#pragma once

#include "data/models/account.h"
#include "data/models/chat.h"
#include "data/models/contact.h"
#include "data/models/message.h"

#include <QList>
#include <QString>

#include <optional>

// What everyone may read of the local database (StorageService): the screens and their holders
// read here and learn of changes from the engine's signals; only the engine writes.
class StorageReads {
public:
    static constexpr int messagePageSize = 100;

    static std::optional<Account> loadAccount(const QString& email);
    static std::optional<Contact> getContact(const QString& email);

    static std::optional<Chat> getChat(const QString& chatId);
    // Newest first.
    static QList<Chat> getAllChats();
    // Whether a chat other than `chatId` files its mails in `folder`.
    static bool folderUsedByAnother(const QString& folder, const QString& chatId);

    static std::optional<Message> getMessage(const QString& messageId);
    // The newest messages of the chat (up to a page), oldest first.
    static QList<Message> getMessages(const QString& chatId);
    // The chat's newest message in the messages' order.
    static std::optional<Message> getLastMessage(const QString& chatId);
    // The page of messages sent before `message` in its chat, oldest first: for loading more.
    static QList<Message> getMessagesBefore(const Message& message);
    // The identifiers of every message of the chat.
    static QStringList messageIdsOf(const QString& chatId);
    // The newest messages, of every chat, holding words that begin with each of `words` (in any
    // case, with or without diacritics); none for no words.
    static QList<Message> searchMessages(const QString& words, int limit = 50);

    struct ServerRemoval {
        QString messageId;
        QString folder;
        int tries = 0; // connections that tried it again
    };
    // The mails still to go from the server, oldest first.
    static QList<ServerRemoval> serverRemovals();

    static QList<Message> getMediaOlderThan(int days);
    static qint64 getMediaCacheSize();
    // How many received mails were left aside as unusable.
    static int failedInboundCount();
};
