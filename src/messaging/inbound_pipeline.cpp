#include "inbound_pipeline.h"
#include "chat_records.h"
#include "key_exchange.h"
#include "mail_preparation.h"
#include "received_files.h"
#include "received_mail.h"
#include "session_ping.h"

#include "core/app_error.h"
#include "core/config/app_config.h"
#include "core/crypto/sha256.h"
#include "core/large_buffers.h"
#include "core/log/diagnostic_log.h"
#include "core/own_files.h"
#include "core/uuid.h"
#include "data/services/storage_service.h"
#include "messaging/messenger_mail.h"

#include <QCoroFuture>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

void log(const QString& line)
{
    DiagnosticLog::write(line);
}

QString flagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The bare address of a one-address header value ("Name <a@b>" or "a@b"), lower-cased.
QString addressOf(const QString& value)
{
    const qsizetype open = value.lastIndexOf(u'<');
    const qsizetype close = value.lastIndexOf(u'>');
    const QString address = open >= 0 && close > open ? value.mid(open + 1, close - open - 1) : value;
    return address.trimmed().toLower();
}

} // namespace

void InboundPass::file(const QString& folder, qint64 uid)
{
    const auto found =
        std::find_if(filings.begin(), filings.end(), [&folder](const auto& filing) { return filing.first == folder; });
    if (found != filings.end())
        found->second.append(uid);
    else
        filings.append({folder, {uid}});
}

InboundPipeline::InboundPipeline(ChatRecords& records, KeyExchange& keys, ImapService* imap) :
    _records(records), _keys(keys), _imap(imap)
{
}

InboundPipeline::~InboundPipeline()
{
    // Quitting in the middle of a mail is no fault of the mail's: the attempt does not count.
    try {
        for (const QString& key : std::as_const(_attemptsUnderWay))
            StorageService::finishInboundAttempt(key);
    } catch (const std::exception&) {
        // The database is gone with the program; the attempt counts once, as after a crash.
    }
}

QCoro::Task<OwnKeys> InboundPipeline::_ownKeys(InboundPass& pass)
{
    if (!pass.keys)
        pass.keys =
            OwnKeys{.privateKey = co_await AppConfig::getPrivateKey(), .publicKey = co_await AppConfig::getPublicKey()};
    // A copy: QCoro moves from a non-const lvalue given to co_return, and the pass's next mail
    // reads them still.
    co_return OwnKeys(*pass.keys);
}

QCoro::Task<> InboundPipeline::onRawMessage(InboxMail mail)
{
    co_await onRawMessages({std::move(mail)});
}

QCoro::Task<> InboundPipeline::onRawMessages(QList<InboxMail> mails)
{
    const QPointer<InboundPipeline> self(this);
    co_await _turns.waitForTurn();
    if (!self)
        co_return;
    _putInWritingOrder(mails);
    InboundPass pass;
    bool large = mails.size() >= manyMails;
    std::exception_ptr passedOn;
    // What the pass read of the account holds until the account signs out.
    const quint64 generation = AppConfig::accountGeneration();
    const auto accountLeft = [generation] { return AppConfig::accountGeneration() != generation; };
    try {
        pass.account = co_await ChatRecords::signedInAccount();
    } catch (...) {
        // A failure of the machine: every mail waits for a later pass.
        passedOn = std::current_exception();
        log(QStringLiteral("[MSG] %1 mail(s) not taken in, left for a later pass").arg(mails.size()));
        mails.clear();
    }
    QStringList keys;
    keys.reserve(mails.size());
    for (const InboxMail& mail : std::as_const(mails))
        keys.append(attemptKey(mail));
    std::unique_ptr<MailPreparation> ahead;
    bool oneAtATime = true;
    try {
        oneAtATime = mails.size() < preparedAheadFrom || _cutShortBefore(keys);
    } catch (...) {
        // The records cannot be read: each mail meets the failure as it is admitted.
    }
    if (pass.account && !oneAtATime) {
        try {
            co_await _ownKeys(pass);
        } catch (...) {
            // Asked again by the first mail that needs them, which then meets the failure.
            pass.keys.reset();
        }
        if (!self)
            co_return;
        ahead = std::make_unique<MailPreparation>(pass.keys);
        large = true; // the thread's heap goes back as well
    }
    // Whether each mail may be processed, asked as it is named under way, and when read ahead,
    // its preparation: the next mails are named and prepared while this one is stored, so that a
    // program ending in any of them counts against all, and the next pass takes them one at a time.
    QList<bool> admitted;
    QList<QFuture<PreparedMail>> readAhead(mails.size());
    const auto admitNext = [&] {
        const qsizetype next = admitted.size();
        admitted.append(_admit(keys[next], mails[next]));
        if (admitted.last() && ahead)
            readAhead[next] = ahead->prepare(mails[next].content);
    };
    // The pass's writes go to disk together: a crash loses them, but the mails stay in the INBOX
    // until filed after the commit, and are taken in again.
    StorageService::WriteBatch batch;
    for (qsizetype i = 0; i < mails.size(); ++i) {
        if (!self || accountLeft())
            break;
        InboxMail& mail = mails[i];
        large = large || mail.content.size() > largeMailSize;
        const qint64 uid = mail.uid.value_or(0);
        QString failure = QStringLiteral("unknown failure");
        try {
            while (admitted.size() < std::min(mails.size(), i + 1 + (ahead ? preparedAhead : 0)))
                admitNext();
            if (admitted[i]) {
                PreparedMail prepared =
                    ahead ? co_await std::exchange(readAhead[i], {}) : PreparedMail::of(mail.content, pass.keys);
                if (!self || accountLeft())
                    break;
                batch.resume();
                co_await _take(std::move(mail), keys[i], std::move(prepared), pass);
            }
            failure.clear();
        } catch (const std::exception& error) {
            failure = errorText(error);
            if (!passedOn)
                passedOn = std::current_exception();
        } catch (...) {
            if (!passedOn)
                passedOn = std::current_exception();
        }
        if (!failure.isEmpty())
            log(QStringLiteral("[MSG] uid=%1 not taken in, left for a later pass: ").arg(uid) + failure);
    }
    ahead.reset(); // waits for the mail it may still be preparing
    if (self) {
        // Named and never taken (the pass ended early): no attempt of theirs was cut short.
        try {
            for (const QString& key : std::exchange(_attemptsUnderWay, {}))
                StorageService::finishInboundAttempt(key);
        } catch (...) {
            if (!passedOn)
                passedOn = std::current_exception();
        }
    }
    mails.clear();
    // Whatever fails here, the turn is given back: a turn kept would stop every later pass.
    try {
        batch.commit();
        if (self)
            _records.announce(pass);
        // Stored first, filed after: a mail whose processing failed stays in the INBOX and is found
        // again on a later pass instead of being lost in the chat folder.
        for (const auto& [folder, uids] : std::as_const(pass.filings)) {
            if (!self || !_imap || accountLeft())
                break;
            co_await _imap->moveToChats(uids, folder);
        }
    } catch (...) {
        if (!passedOn)
            passedOn = std::current_exception();
    }
    // Once the rest of the pass that brought it is over too.
    if (large)
        QTimer::singleShot(std::chrono::seconds(2), [] {
            StorageService::releaseMemory();
            returnFreedMemoryToTheSystem();
        });
    if (self)
        _turns.release();
    if (passedOn)
        std::rethrow_exception(passedOn);
}

// Mails sent within one second may reach the mailbox out of order, and within a second the order
// of storing decides: the pass is stored in the order the senders wrote, server order breaking ties.
void InboundPipeline::_putInWritingOrder(QList<InboxMail>& mails)
{
    if (mails.size() < 2)
        return;
    QList<std::pair<qint64, qsizetype>> order;
    order.reserve(mails.size());
    for (qsizetype i = 0; i < mails.size(); ++i)
        order.append({MessengerMail::writtenAt(mails[i].content).value_or(std::numeric_limits<qint64>::max()), i});
    std::sort(order.begin(), order.end()); // by time, then by place in the pass
    QList<InboxMail> sorted;
    sorted.reserve(mails.size());
    for (const auto& [writtenAt, index] : std::as_const(order))
        sorted.append(std::move(mails[index]));
    mails = std::move(sorted);
}

bool InboundPipeline::_admit(const QString& key, const InboxMail& mail)
{
    if (!_mayProcess(key, mail))
        return false;
    StorageService::beginInboundAttempt(key);
    _attemptsUnderWay.append(key);
    return true;
}

bool InboundPipeline::_cutShortBefore(const QStringList& keys)
{
    return std::any_of(keys.begin(), keys.end(), [](const QString& key) {
        const StorageService::InboundAttempt attempt = StorageService::inboundAttempt(key);
        return attempt.started > 0 && !attempt.failed; // a mail left aside is not tried again
    });
}

QCoro::Task<> InboundPipeline::_take(InboxMail mail, QString key, PreparedMail prepared, InboundPass& pass)
{
    const QPointer<InboundPipeline> self(this);
    const qint64 uid = mail.uid.value_or(0);
    QString unusable;
    std::exception_ptr failure;
    try {
        co_await _process(std::move(mail), std::move(prepared), pass);
    } catch (const UnusableMailError& error) {
        unusable = error.message();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        _attemptsUnderWay.removeOne(key);
    if (unusable.isEmpty()) {
        // A failure of the machine is no fault of the mail's: the attempt does not count.
        StorageService::finishInboundAttempt(key);
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    StorageService::failInboundAttempt(key);
    log(QStringLiteral("[MSG] uid=%1 cannot be taken in and is left in INBOX (%2 so far): ")
            .arg(uid)
            .arg(StorageService::failedInboundCount()) +
        unusable);
}

// Under its INBOX UID and a digest of its first bytes (the headers, as a rule), read without
// parsing: the mail may be what cannot be parsed.
QString InboundPipeline::attemptKey(const InboxMail& mail)
{
    const QByteArray head = mail.content.left(4096);
    return QString::number(mail.uid.value_or(0)) + u' ' + QString::fromLatin1(sha256(head).toHex());
}

bool InboundPipeline::_mayProcess(const QString& attemptKey, const InboxMail& mail)
{
    const StorageService::InboundAttempt attempt = StorageService::inboundAttempt(attemptKey);
    if (attempt.failed)
        return false;
    if (attempt.started < maxUnfinishedAttempts)
        return true;
    StorageService::failInboundAttempt(attemptKey);
    log(QStringLiteral("[MSG] uid=%1 never finished processing in %2 attempts and is left in INBOX (%3 so far)")
            .arg(mail.uid.value_or(0))
            .arg(attempt.started)
            .arg(StorageService::failedInboundCount()));
    return false;
}

QCoro::Task<> InboundPipeline::_process(InboxMail fetch, PreparedMail prepared, InboundPass& pass)
{
    const QPointer<InboundPipeline> self(this);
    if (prepared.failure)
        std::rethrow_exception(prepared.failure);
    if (!prepared.content) // unparsable, or not the messenger's
        co_return;
    const std::optional<MimeMessage>& parsed = prepared.parsed;
    const MessengerMail::Received& content = *prepared.content;
    const QString sender = parsed->senderAddress().toLower();
    const std::optional<Account>& account = pass.account;
    if (content.kind == u"session") {
        // A ping counts only as the account's own: judged without an account it would be nobody's.
        if (account)
            co_await _judgeSessionPing(fetch, *parsed, account->email);
        co_return;
    }
    if (!account)
        co_return;
    if (!MessengerMail::isUsableAddress(sender))
        throw UnusableMailError(QStringLiteral("the mail names no usable sender address"));

    ReceivedMail mail{fetch,
                      *parsed,
                      content,
                      sender,
                      account->email,
                      ChatRecords::chatIdFor(sender, account->email),
                      _records.chatFolderFor(sender, ChatRecords::chatIdFor(sender, account->email)),
                      &pass};
    log(QStringLiteral("[MSG] type=") + content.type.value_or(QStringLiteral("null")) + QStringLiteral(" encrypted=") +
        flagText(content.encrypted) + QStringLiteral(" meta=") + flagText(content.metadata.has_value()));

    // A mail stored before the program stopped short of filing it comes back once more: filed,
    // not stored or counted again.
    const std::optional<QString> messageId = parsed->messageId();
    if (messageId && StorageService::getMessage(*messageId))
        log(QStringLiteral("[MSG] uid=%1 already stored").arg(fetch.uid.value_or(0)));
    else if (content.kind == u"key_exchange_request" || content.kind == u"key_exchange_acceptance")
        co_await _keys.receive(mail);
    else if (content.kind == u"message")
        co_await _receiveChatMessage(mail, std::move(prepared.opened));
    if (self && fetch.uid)
        pass.file(mail.folder, *fetch.uid);
}

QCoro::Task<> InboundPipeline::_judgeSessionPing(InboxMail mail, MimeMessage parsed, QString accountAddress)
{
    const QPointer<InboundPipeline> self(this);
    const QString ownDevice = co_await AppConfig::getDeviceId();
    if (!self || !_imap || !mail.uid)
        co_return;
    const SessionPing ping{.sender = parsed.senderAddress(),
                           .recipient = addressOf(parsed.header("To").value_or(QString())),
                           .passedTransferAgent = parsed.header("Received").has_value(),
                           .device = parsed.header("X-SC-Device-Id"),
                           .date = parsed.date()};
    const std::optional<QDateTime> connectTime = _imap->connectTime();
    const qint64 uid = *mail.uid;
    switch (judgeSessionPing(ping, accountAddress, ownDevice, connectTime, QDateTime::currentDateTime())) {
    case PingVerdict::notOurs:
        log(QStringLiteral("[Session] ping not appended by this account (from=") +
            DiagnosticLog::addressTag(ping.sender) + QStringLiteral(") — ignored"));
        break;
    case PingVerdict::stale:
        log(QStringLiteral("[Session] ping from device=") + ping.device.value_or(QStringLiteral("null")) +
            QStringLiteral(" own=") + ownDevice + QStringLiteral(" stale=true"));
        break;
    case PingVerdict::own:
        // Left in place for a while, so the other installation sees it; every scan meets it meanwhile.
        if (!_ownPingsLeaving.contains(uid)) {
            _ownPingsLeaving.insert(uid);
            const int session = _session;
            QTimer::singleShot(std::chrono::seconds(ownPingDisplaySeconds), this, [this, uid, session] {
                _ownPingsLeaving.remove(uid);
                if (_session == session && _imap)
                    _tasks.start(_imap->deleteFromInboxSafe(uid), QStringLiteral("removing an own session ping"));
            });
        }
        co_return;
    case PingVerdict::newer:
        log(QStringLiteral("[Session] kicked — newer/winning device connected (ping ") +
            ping.date->toString(Qt::ISODateWithMs) + QStringLiteral(", connected ") +
            (connectTime ? connectTime->toString(Qt::ISODateWithMs) : QStringLiteral("not yet")) + u')');
        co_await _imap->deleteFromInboxSafe(uid);
        if (self)
            Q_EMIT _records.signedOutElsewhere();
        co_return;
    case PingVerdict::older:
        log(QStringLiteral("[Session] ignoring — we are the winning session"));
        break;
    }
    co_await _imap->deleteFromInboxSafe(uid);
}

QCoro::Task<> InboundPipeline::_receiveChatMessage(ReceivedMail mail, std::optional<OpenedText> opened)
{
    const QPointer<InboundPipeline> self(this);
    const MessengerMail::Received& content = mail.content;
    // How long the body is, never its words: the log leaves the machine with support reports.
    log(QStringLiteral("[MSG] body len=%1 metaOk=").arg(content.payload.size()) +
        flagText(content.metadata.has_value()));
    std::optional<QString> text = content.payload;
    // Until decrypted, the text of an encrypted mail is nothing a person may read; one that cannot
    // be decrypted is kept without text.
    bool readable = !content.encrypted || content.payload.isEmpty();
    if (content.encrypted && !content.payload.isEmpty()) {
        if (!opened) { // not opened ahead: the pass had not read its keys yet
            const auto [privateKey, publicKey] = co_await _ownKeys(*mail.pass);
            if (!self)
                co_return;
            if (privateKey && publicKey)
                opened = OpenedText::of(content, *privateKey, *publicKey);
        }
        if (!opened) {
            log(QStringLiteral("[Decrypt] no private key available"));
        } else if (opened->text) {
            text = std::move(opened->text);
            readable = true;
            KeyExchange::takePushToken(mail);
            log(QStringLiteral("[Decrypt] OK len=%1").arg(text->size()));
        } else {
            log(QStringLiteral("[Decrypt] error: ") + opened->failure);
            text.reset();
        }
    }
    Message message;
    message.id = mail.parsed.messageId().value_or(newUuid());
    message.chatId = mail.chatId;
    message.fromEmail = mail.sender;
    message.toEmail = mail.accountAddress;
    message.type = content.messageType.value_or(MessageType::text);
    message.status = MessageStatus::delivered;
    message.sentAt = mail.storedTime();
    message.isEncrypted = content.encrypted;
    message.isOutgoing = mail.sender == mail.accountAddress.toLower();
    message.replyToMessageId = content.replyTo;
    // The mail names the message it answers; the quote is that message's text as kept here, and
    // only from this chat.
    if (content.replyTo) {
        const std::optional<Message> quoted = StorageService::getMessage(*content.replyTo);
        if (quoted && quoted->chatId == mail.chatId)
            message.replyToText = quoted->text;
    }
    message.imapUid = mail.fetch.uid;
    if (message.hasAttachment() && text && !text->isEmpty()) {
        const MessengerMail::FileDescriptor descriptor = MessengerMail::readFileDescriptor(*text);
        message.mediaUrl = descriptor.url;
        message.mediaThumbUrl = descriptor.keyBundle;
        message.mediaType = descriptor.mimeType;
        message.mediaSizeBytes = descriptor.fileSize;
        // The sender's name for the file is shown, never used as a local name.
        const QString shown = descriptor.fileName ? OwnFiles::displayName(*descriptor.fileName) : QString();
        if (!shown.isEmpty())
            text = shown;
        if (descriptor.error)
            log(QStringLiteral("[File] metadata parse error: ") + *descriptor.error);
        log(QStringLiteral("[File] received %1 bytes via=").arg(descriptor.fileSize.value_or(0)) +
            descriptor.via.value_or(QStringLiteral("null")) + QStringLiteral(" url=") +
            (descriptor.url ? QStringLiteral("set") : QStringLiteral("null")));
        if (descriptor.via == u"imap") {
            // Only a correspondent whose key is established has a file kept on receipt: anyone
            // else's waits in its mail until the user asks for it, and cannot fill the disk.
            const std::optional<Contact> contact = StorageService::getContact(mail.sender);
            if (contact && contact->publicKey)
                message.mediaLocalPath =
                    co_await ReceivedFiles::saveAttachment(mail.parsed, *text, descriptor.keyBundle);
            else
                log(QStringLiteral("[File] left in its mail until asked for: the sender's key is not established"));
        }
        if (!self)
            co_return;
    }
    message.text = text;
    _records.persistMessage(message, mail.sender, mail.accountAddress, mail.folder, mail.pass, readable);
}
