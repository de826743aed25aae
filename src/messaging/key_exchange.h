#pragma once

#include "data/models/account.h"
#include "data/models/chat.h"
#include "messaging/messenger_mail.h"

#include <QObject>

#include <QCoroTask>

#include <optional>

class ChatRecords;
class Outbox;
struct ReceivedMail;

// The in-band key exchange: asking a peer for its key, answering or declining a request, and what
// a received request or answer may change. Only an answer to a request of this installation's may
// set a peer's key, and a key that would change is told in the chat.
class KeyExchange : public QObject {
    Q_OBJECT

public:
    KeyExchange(ChatRecords& records, Outbox& outbox);

    QCoro::Task<> initiate(QString peer);
    QCoro::Task<> accept(QString chatId, QString chatFolder, QString peer, QString peerPublicKey);
    QCoro::Task<> reject(Chat chat);

    // A received request or answer.
    QCoro::Task<> receive(ReceivedMail mail);
    // Keeps the push token a received mail brings, where an established key stands behind it.
    static void takePushToken(const ReceivedMail& mail);

private:
    // This installation's key, offered to `peer`; `replyRequested` asks for the peer's in return.
    static MessengerMail::Outgoing _keyExchangeMail(const Account& account, QString publicKey, bool replyRequested,
                                                    std::optional<QString> pushToken, QString peer);
    // Clears the mark of a key exchange asked of `peer`, once the key it brought is on disk.
    static void _forgetRequest(const QString& peer);

    ChatRecords& _records;
    Outbox& _outbox;
};
