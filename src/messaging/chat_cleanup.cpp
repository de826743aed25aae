/*
 * Deletes messages, chats and old media, on the server first where asked and then in local
 * storage. Removing a single message's mail leaves a note in storage until the server has been
 * asked, and removeLeftOnServer() works through the notes that remain. This object or the
 * ImapService may go away during any co_await, so both are held by QPointer and checked again
 * before use. Deleted messages and chats are announced through the signals of ChatRecords.
 */
#include "chat_cleanup.h"
#include "chat_records.h"

#include "core/log/diagnostic_log.h"
#include "core/own_files.h"
#include "data/services/imap_service.h"
#include "data/services/storage_service.h"

ChatCleanup::ChatCleanup(ChatRecords& records, ImapService* imap) : _records(records), _imap(imap)
{
}

QCoro::Task<> ChatCleanup::deleteMessage(Message message, QString chatFolder, bool deleteOnServer)
{
    const QPointer<ChatCleanup> self(this);
    if (message.mediaLocalPath)
        OwnFiles::remove(*message.mediaLocalPath);
    if (deleteOnServer)
        co_await _removeFromServer(message, chatFolder);
    // Storage needs no object, so the row goes even if this one was destroyed during the wait;
    // only the signal depends on it.
    StorageService::deleteMessage(message.id);
    if (self)
        Q_EMIT _records.messageRemoved(message.chatId, message.id);
}

QCoro::Task<> ChatCleanup::deleteChat(Chat chat, QString ownEmail, bool deleteFromServer)
{
    if (chat.isSystem)
        co_return;
    const QPointer<ChatCleanup> self(this);
    const std::optional<QString> partner = chat.partnerEmail(ownEmail);
    // Mailbox operations log their own failures and never throw.
    if (partner && _imap)
        co_await _imap->markInboxMessagesFromSeen(*partner);
    if (self && _imap && deleteFromServer && !chat.imapFolder.isEmpty()) {
        // The folder may be dropped whole only when no other chat files its mails there.
        if (!StorageService::folderUsedByAnother(chat.imapFolder, chat.id)) {
            co_await _imap->deleteChatFolder(chat.imapFolder);
        } else {
            // A folder an earlier version gave two chats keeps the other chat's mails.
            for (const QString& id : StorageService::messageIdsOf(chat.id)) {
                if (!self || !_imap)
                    co_return;
                co_await _imap->deleteMessageById(id, chat.imapFolder);
            }
        }
    }
    // Here the chat stays stored when the object is gone, unlike the row in deleteMessage().
    if (!self)
        co_return;
    StorageService::deleteChat(chat.id, partner);
    Q_EMIT _records.chatRemoved(chat.id);
    if (partner)
        Q_EMIT _records.contactChanged(*partner, std::nullopt);
}

QCoro::Task<> ChatCleanup::cleanupOldMedia(int days, bool deleteOnServer)
{
    const QPointer<ChatCleanup> self(this);
    if (deleteOnServer) {
        for (const Message& message : StorageService::getMediaOlderThan(days)) {
            const std::optional<Chat> chat = StorageService::getChat(message.chatId);
            if (!message.imapUid || !chat || chat->imapFolder.isEmpty())
                continue;
            co_await _removeFromServer(message, chat->imapFolder);
            if (!self)
                co_return;
        }
    }
    // Comes last, because the loop above finds the mails to remove through the stored messages.
    StorageService::deleteOldMedia(days);
}

QCoro::Task<> ChatCleanup::removeLeftOnServer()
{
    const QPointer<ChatCleanup> self(this);
    for (const StorageReads::ServerRemoval& removal : StorageService::serverRemovals()) {
        if (!self)
            co_return;
        // Tries 0 to 4 each lead to a request; a note that already counts 5 is dropped without
        // another one.
        if (removal.tries >= maxServerRemovalTries) {
            StorageService::forgetServerRemoval(removal.messageId);
            DiagnosticLog::write(
                QStringLiteral("[Cleanup] a mail left on the server after %1 tries to remove it").arg(removal.tries));
            continue;
        }
        // Counted before asking, so that a request that brings the connection down is counted too.
        StorageService::countServerRemovalTry(removal.messageId);
        if (!co_await _removeNoted(removal.messageId, removal.folder))
            co_return;
    }
}

QCoro::Task<> ChatCleanup::_removeFromServer(Message message, QString folder)
{
    if (!message.imapUid || !_imap)
        co_return;
    StorageService::noteServerRemoval(message.id, folder);
    co_await _removeNoted(message.id, folder);
}

QCoro::Task<bool> ChatCleanup::_removeNoted(QString messageId, QString folder)
{
    if (!_imap)
        co_return false;
    const bool asked = co_await _imap->deleteMessageById(messageId, folder);
    // After the wait only parameters and static calls are used, so this needs no check that the
    // object still exists.
    if (asked)
        StorageService::forgetServerRemoval(messageId);
    co_return asked;
}
