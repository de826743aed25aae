#pragma once

#include "data/services/storage_service.h"
#include "messaging/messenger_mail.h"

// Chats and messages written straight into the database, as the messaging core would have stored
// them, for tests of what the screens make of them.
namespace StoredChats {

// A direct chat of `own` with `peer`, last changed `at`.
inline Chat direct(const QString& own, const QString& peer, const QDateTime& at = QDateTime::currentDateTime())
{
    Chat chat;
    chat.id = MessengerMail::chatId(own, peer);
    chat.memberEmails = {own, peer};
    chat.updatedAt = DateTime(at);
    chat.imapFolder = QStringLiteral("Brivolan/") + peer;
    StorageService::saveChat(chat);
    return chat;
}

// A message of the chat written by `own` (mine) or by the chat's partner.
inline Message message(const Chat& chat, const QString& id, MessageType type, const QString& text, bool mine,
                       const QDateTime& at, MessageStatus status = MessageStatus::delivered)
{
    Message message;
    message.id = id;
    message.chatId = chat.id;
    message.fromEmail = mine ? chat.memberEmails.first() : chat.memberEmails.last();
    message.text = text;
    message.type = type;
    message.status = status;
    message.isOutgoing = mine;
    message.sentAt = DateTime(at);
    StorageService::saveMessage(message);
    return message;
}

// The partner's public key, as a finished key exchange leaves it.
inline void key(const QString& peer, const QString& publicKey)
{
    Contact contact;
    contact.email = peer;
    contact.publicKey = publicKey;
    StorageService::saveContact(contact);
}

} // namespace StoredChats
