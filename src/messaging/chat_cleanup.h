#pragma once

#include "data/models/chat.h"
#include "data/models/message.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

class ChatRecords;
class ImapService;

// What goes: a message, a whole chat, and media past their age, on this machine and, when asked,
// on the server.
class ChatCleanup : public QObject {
    Q_OBJECT

public:
    ChatCleanup(ChatRecords& records, ImapService* imap);

    QCoro::Task<> deleteMessage(Message message, QString chatFolder, bool deleteOnServer);
    // Deletes a chat (never the support chat): the partner's INBOX mails marked read so no pass
    // brings it back, the chat folder removed when asked, then the chat, its messages and contact.
    QCoro::Task<> deleteChat(Chat chat, QString ownEmail, bool deleteFromServer);
    QCoro::Task<> cleanupOldMedia(int days, bool deleteOnServer);
    // The removals from the server that an earlier connection could not make, in their order;
    // the first that finds no connection leaves the rest for the next one. One tried at this many
    // connections is given up: a removal that cuts the connection would do so at every reconnect.
    QCoro::Task<> removeLeftOnServer();
    static constexpr int maxServerRemovalTries = 5;

private:
    // Removes the mail of a received message from its chat folder; sent ones have none there.
    // Noted first, so that a removal the server does not get now is made at the next connection.
    QCoro::Task<> _removeFromServer(Message message, QString folder);
    // Asks the server to remove a noted mail; true once it was asked, and the note is gone.
    QCoro::Task<bool> _removeNoted(QString messageId, QString folder);

    ChatRecords& _records;
    QPointer<ImapService> _imap;
};
