// The IMAP service's scans of the INBOX: the headers read and judged, the messenger's mails
// fetched whole and handed over, the offline pass and the clean-up of seen mails.
#include "imap_service.h"

#include "core/app_error.h"
#include "core/with_timeout.h"
#include "imap_steps.h"
#include "mail/mime/mime_message.h"

#include <limits>
#include <numeric>

using namespace std::chrono_literals;
using namespace ImapSteps;

namespace {

QString uidText(const ImapFetch& mail)
{
    return mail.uid ? QString::number(*mail.uid) : QStringLiteral("null");
}

QList<qint64> uidsOf(const QList<ImapFetch>& mails)
{
    QList<qint64> uids;
    for (const ImapFetch& mail : mails) {
        if (mail.uid)
            uids.append(*mail.uid);
    }
    return uids;
}

InboxMail inboxMail(const ImapFetch& mail)
{
    return {.uid = mail.uid, .content = mail.body.value_or(mail.header.value_or(QByteArray()))};
}

// The headers a scan reads: from BODY[HEADER], or the whole body when that is what was fetched.
std::optional<MimeMessage> headersOf(const ImapFetch& mail)
{
    const QByteArray raw = mail.header ? *mail.header : mail.body.value_or(QByteArray());
    return MimeMessage::parse(raw);
}

// Only whether a mail is the messenger's and how long its subject is: any other mail of the INBOX
// (a one-time code, the bank) is none of the log's business, and ours name the correspondents.
void logScannedMail(const ImapFetch& mail, const std::optional<MimeMessage>& headers, bool ours)
{
    DiagnosticLog::write(QStringLiteral("[IMAP] msg uid=") + uidText(mail) + QStringLiteral(" messenger=") +
                         (ours ? QStringLiteral("true") : QStringLiteral("false")) +
                         QStringLiteral(" subject=%1 chars").arg(headers ? headers->subject().size() : 0));
}

} // namespace

QCoro::Task<QList<ImapFetch>> ImapService::fetchLastInboxMessages()
{
    const QPointer<ImapService> self(this);
    if (!_client)
        co_return QList<ImapFetch>();
    co_await _line.waitForTurn();
    const auto held = _lineHeldBy(self);
    const QPointer<ImapClient> client = self ? _client : nullptr;
    if (!client)
        co_return QList<ImapFetch>();
    const auto present = [&] {
        if (!self || !client)
            throw AppError(QStringLiteral("IMAP connection gone"));
    };
    try {
        const qint64 count = co_await selectInbox(client, 15s);
        present();
        if (count == 0) {
            DiagnosticLog::write(QStringLiteral("[IMAP] IDLE scan: inbox empty"));
            co_return QList<ImapFetch>();
        }
        const qint64 first = std::max<qint64>(1, count - (scanWindow - 1));
        QList<ImapFetch> headers = co_await _fetchHeaders(
            client, QByteArray::number(first) + ':' + QByteArray::number(count), false, count - first + 1);
        present();
        // More mail than the window came since the last scan (a burst): the rest is read too.
        const qint64 windowStart = std::accumulate(
            headers.begin(), headers.end(), std::numeric_limits<qint64>::max(),
            [](qint64 low, const ImapFetch& mail) { return mail.uid ? std::min(low, *mail.uid) : low; });
        if (_scannedUpTo && windowStart != std::numeric_limits<qint64>::max() && windowStart > *_scannedUpTo + 1) {
            const QByteArray gap = QByteArray::number(*_scannedUpTo + 1) + ':' + QByteArray::number(windowStart - 1);
            // UIDs are sparse: the mails below the window number `first - 1` at most.
            const qint64 below = std::min(windowStart - 1 - *_scannedUpTo, first - 1);
            headers = co_await _fetchHeaders(client, gap, true, below) + headers;
            present();
        }
        qint64 highest = _scannedUpTo.value_or(0);
        for (const ImapFetch& mail : std::as_const(headers))
            highest = std::max(highest, mail.uid.value_or(0));
        const QList<qint64> kept = _judge(headers);
        DiagnosticLog::write(
            QStringLiteral("[IMAP] IDLE scan: last %1 msgs, %2 unread messenger").arg(scanWindow).arg(kept.size()));
        QList<ImapFetch> full = co_await _fetchWhole(client, kept, std::move(headers));
        present();
        if (!kept.isEmpty())
            DiagnosticLog::write(QStringLiteral("[IMAP] IDLE full-fetch: %1 msgs").arg(full.size()));
        // Read this far only once the mails are in hand: a fetch that failed, or a mail the server
        // did not answer for, is left to the next scan.
        const QList<qint64> taken = uidsOf(full);
        const QSet<qint64> answered(taken.begin(), taken.end());
        for (const qint64 uid : kept) {
            if (!answered.contains(uid) && !_leftAlone.contains(uid))
                highest = std::min(highest, uid - 1);
        }
        _scannedUpTo = highest;
        co_await _markSeenInbox(taken);
        co_return full;
    } catch (const std::exception& e) {
        DiagnosticLog::write(QStringLiteral("[IMAP] fetchLastInboxMessages error: ") + errorText(e));
        throw;
    }
}

QCoro::Task<QList<ImapFetch>> ImapService::_fetchHeaders(QPointer<ImapClient> client, QByteArray set, bool byUid,
                                                         qsizetype count)
{
    // The header fields judged, and at most their first 64 kB: a mail whose header is megabytes
    // long is judged by its start, and no answer of a scan grows with what a stranger wrote.
    QByteArray items = "(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER";
    if (!_selection.headerFields.isEmpty())
        items += ".FIELDS (" + _selection.headerFields.join(' ') + ')';
    items += "]<0." + QByteArray::number(scannedHeaderBytes) + ">)";
    const auto limit = 15s + count * 10ms;
    co_return co_await withTimeout(byUid ? client->uidFetch(set, items) : client->fetch(set, items), limit,
                                   byUid ? QStringLiteral("UID FETCH timeout") : QStringLiteral("FETCH timeout"));
}

QList<qint64> ImapService::_judge(const QList<ImapFetch>& headers)
{
    QList<qint64> kept;
    for (const ImapFetch& mail : headers) {
        if (!mail.uid || _leftAlone.contains(*mail.uid))
            continue;
        const auto parsed = headersOf(mail);
        const bool ours = parsed && _selection.isOurs && _selection.isOurs(*parsed);
        logScannedMail(mail, parsed, ours);
        if (!ours)
            _leftAlone.insert(*mail.uid);
        else if (!mail.hasFlag("\\Seen") || (_selection.rescanWhenRead && _selection.rescanWhenRead(*parsed)))
            kept.append(*mail.uid);
    }
    return kept;
}

QCoro::Task<QList<ImapFetch>> ImapService::_fetchWhole(QPointer<ImapClient> client, QList<qint64> uids,
                                                       QList<ImapFetch> headers)
{
    // A mail larger than a response may be would end the connection at every scan, and with it
    // every later text: it stays in INBOX, for the user to see in their mail.
    const qsizetype largest = ImapParser::Limits{}.literal;
    const QSet<qint64> asked(uids.begin(), uids.end());
    QList<qint64> wanted;
    qint64 bytes = 0;
    for (const ImapFetch& mail : std::as_const(headers)) {
        if (!mail.uid || !asked.contains(*mail.uid))
            continue;
        if (mail.size.value_or(0) > largest) {
            DiagnosticLog::write(QStringLiteral("[IMAP] msg uid=%1 left in INBOX: %2 bytes, larger than a mail may be")
                                     .arg(*mail.uid)
                                     .arg(*mail.size));
            _leftAlone.insert(*mail.uid);
            continue;
        }
        wanted.append(*mail.uid);
        bytes += mail.size.value_or(0);
    }
    if (wanted.isEmpty())
        co_return QList<ImapFetch>();
    // The limit follows what is to come, so that a server dripping a small mail is given up in
    // half a minute and a large one has its time.
    const auto limit = transferLimit(bytes) + wanted.size() * 100ms;
    QList<ImapFetch> full =
        co_await withTimeout(client->uidFetch(ImapClient::sequenceSet(wanted), "(UID FLAGS BODY.PEEK[])"), limit,
                             QStringLiteral("UID FETCH timeout"));
    // Only answers to what was asked are kept (ImapClient): a mail not answered stays for a later scan.
    if (full.size() < wanted.size())
        DiagnosticLog::write(QStringLiteral("[IMAP] %1 of %2 mails asked for were not answered")
                                 .arg(wanted.size() - full.size())
                                 .arg(wanted.size()));
    full.removeIf([](const ImapFetch& mail) { return !mail.body; });
    co_return full;
}

QCoro::Task<> ImapService::_handOver(QList<ImapFetch> mails, QString context)
{
    if (mails.isEmpty() || !_onNewMessages)
        co_return;
    QList<InboxMail> handed;
    handed.reserve(mails.size());
    for (const ImapFetch& mail : std::as_const(mails))
        handed.append(inboxMail(mail));
    mails.clear(); // each mail once in memory
    QString failure;
    try {
        co_await _onNewMessages(std::move(handed));
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!failure.isEmpty())
        DiagnosticLog::write(QStringLiteral("[IMAP] ") + context + QStringLiteral(" onNewMessages error: ") + failure);
}

QCoro::Task<> ImapService::_markSeenInbox(QList<qint64> uids)
{
    const QPointer<ImapService> self(this);
    const QPointer<ImapClient> client = _client;
    if (uids.isEmpty() || !client)
        co_return;
    try {
        co_await withTimeout(client->uidStore(ImapClient::sequenceSet(uids), "+FLAGS", seenFlag), 5s,
                             QStringLiteral("UID STORE timeout"));
        DiagnosticLog::write(QStringLiteral("[IMAP] marked %1 msg(s) as \\Seen in INBOX").arg(uids.size()));
    } catch (const std::exception& e) {
        DiagnosticLog::write(QStringLiteral("[IMAP] _markSeenInbox error: ") + errorText(e));
        _dropIfTimedOut(self, e);
    }
}

QCoro::Task<QList<InboxMail>> ImapService::fetchInboxUnread()
{
    const QPointer<ImapService> self(this);
    if (!_client)
        co_return QList<InboxMail>();
    co_await _line.waitForTurn();
    const auto held = _lineHeldBy(self);
    const QPointer<ImapClient> client = self ? _client : nullptr;
    if (!client)
        co_return QList<InboxMail>();
    // A mail arriving while these are taken in is owed as an event, taken once IDLE runs.
    _subscribeExists();
    try {
        DiagnosticLog::write(QStringLiteral("[IMAP] scanning inbox for unread..."));
        const qint64 count = co_await selectInbox(client, 10s);
        if (count > 0 && client) {
            // Later scans read everything above the newest mail now, however many come meanwhile.
            const QList<ImapFetch> newest = co_await withTimeout(client->fetch(QByteArray::number(count), "(UID)"), 10s,
                                                                 QStringLiteral("FETCH timeout"));
            if (self && !newest.isEmpty() && newest.first().uid)
                _scannedUpTo = *newest.first().uid;
        }
        if (!self || !client)
            co_return QList<InboxMail>();
        const QList<ImapArgument> criteria{ImapArgument::atom("UNSEEN")};
        const QList<qint64> unseen =
            co_await withTimeout(client->uidSearch(criteria), 15s, QStringLiteral("SEARCH timeout"));
        if (unseen.isEmpty()) {
            DiagnosticLog::write(QStringLiteral("[IMAP] inbox: nothing unread"));
            co_return QList<InboxMail>();
        }
        QList<ImapFetch> headers = co_await _fetchHeaders(client, ImapClient::sequenceSet(unseen), true, unseen.size());
        if (!self || !client)
            co_return QList<InboxMail>();
        const qsizetype total = headers.size();
        const QList<qint64> ours = _judge(headers);
        const QList<ImapFetch> fetched = co_await _fetchWhole(client, ours, std::move(headers));
        if (!self)
            co_return QList<InboxMail>();
        QList<InboxMail> kept;
        for (const ImapFetch& mail : fetched)
            kept.append(inboxMail(mail));
        DiagnosticLog::write(QStringLiteral("[IMAP] inbox: %1 total, %2 messenger").arg(total).arg(kept.size()));
        // The marking's command is written at once, while this holds the line, so it reaches the
        // server ahead of whatever the mails' processing asks next; it runs while they are processed.
        _tasks.start(_markSeenInbox(uidsOf(fetched)), QStringLiteral("marking the unread mails seen"));
        co_return kept;
    } catch (const std::exception& e) {
        DiagnosticLog::write(QStringLiteral("[IMAP] fetchInboxUnread error: ") + errorText(e));
        _dropIfTimedOut(self, e);
    }
    co_return QList<InboxMail>();
}

QCoro::Task<> ImapService::refreshIdlePrescan()
{
    if (!_isConnected || !_client)
        co_return;
    if (_idleState == IdleState::idling) {
        // Stopping IDLE and starting it again runs the scan before it.
        auto nothing = []() -> QCoro::Task<> { co_return; };
        co_await runWithoutIdle(nothing);
    } else {
        _eventOwed = true;
    }
}

QCoro::Task<> ImapService::cleanupSeenInbox(QString email)
{
    const QPointer<ImapService> self(this);
    auto found = std::make_shared<QList<ImapFetch>>();
    auto step = [this, email, found](QPointer<ImapClient> client) -> QCoro::Task<> {
        co_await selectInbox(client, 10s);
        if (!_selection.isLeftOver)
            co_return;
        const QList<ImapArgument> criteria{ImapArgument::atom("SEEN"), ImapArgument::atom("SUBJECT"),
                                           ImapArgument::string(_selection.leftOverSubjectWord)};
        const QList<qint64> seen =
            co_await withTimeout(client->uidSearch(criteria), 15s, QStringLiteral("SEARCH timeout"));
        if (seen.isEmpty())
            co_return;
        QList<ImapFetch> headers = co_await _fetchHeaders(client, ImapClient::sequenceSet(seen), true, seen.size());
        QList<qint64> leftOver;
        for (const ImapFetch& mail : std::as_const(headers)) {
            const auto parsed = headersOf(mail);
            if (mail.uid && parsed && _selection.isLeftOver(*parsed)) {
                const QString sender = parsed->senderAddress();
                if (!sender.isEmpty() && sender != email)
                    leftOver.append(*mail.uid);
            }
        }
        if (leftOver.isEmpty() || !client)
            co_return;
        DiagnosticLog::write(QStringLiteral("[IMAP] cleanup: %1 orphaned message(s) in INBOX").arg(leftOver.size()));
        *found = co_await _fetchWhole(client, leftOver, std::move(headers));
    };
    // Handed over once the line is free (taking them in files them, which needs the line), and
    // still inside the suspension: the filing's own suspension then ends without an IDLE restart,
    // whose scan would hand its mails to the pipeline this pass holds.
    auto operationThenHandOver = [this, self, found, step = std::move(step)]() mutable -> QCoro::Task<> {
        co_await _mailboxOperation(QStringLiteral("[IMAP] cleanupSeenInbox error: "), std::move(step));
        if (!self || found->isEmpty())
            co_return;
        co_await _handOver(std::move(*found), QStringLiteral("cleanup"));
        DiagnosticLog::write(QStringLiteral("[IMAP] cleanup: done"));
    };
    co_await runWithoutIdle(std::move(operationThenHandOver));
}
