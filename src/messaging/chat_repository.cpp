/*
 * Builds the five parts over the shared records, making the outbox before the key exchange and the
 * key exchange before the inbound pipeline, since each refers to the one before.
 */
#include "chat_repository.h"

ChatRepository::ChatRepository(ImapService* imap, SmtpService* smtp, DirectPushClient* push, QObject* parent) :
    ChatRecords(imap, parent), _outbox(std::make_unique<Outbox>(*this, imap, smtp, push)),
    _keyExchange(std::make_unique<KeyExchange>(*this, *_outbox)), _files(std::make_unique<ReceivedFiles>(*this, imap)),
    _cleanup(std::make_unique<ChatCleanup>(*this, imap)),
    _inbound(std::make_unique<InboundPipeline>(*this, *_keyExchange, imap))
{
}

// The parts go before the records they write to.
ChatRepository::~ChatRepository() = default;
