// The commands of the IMAP client, each one exchange over the session's turn.
#include "imap_client.h"

#include "core/app_error.h"
#include "imap_parser.h"

#include <QCoroSignal>

// Sends both arguments as mailbox names, so other alphabets arrive encoded. The first mailbox
// listed also teaches the separator, which select wants known. Answers the parser cannot read as a
// mailbox are skipped.
QCoro::Task<QList<ImapMailbox>> ImapClient::list(QString reference, QString pattern)
{
    _requireSession("LIST");
    auto pending =
        co_await _command(ImapArgument::atom("LIST"), ImapArgument::mailbox(reference), ImapArgument::mailbox(pattern));
    _check(*pending, QStringLiteral("LIST"));
    QList<ImapMailbox> mailboxes;
    for (const ImapResponse& response : pending->listed) {
        if (auto mailbox = ImapParser::mailbox(response))
            mailboxes.append(*mailbox);
    }
    if (!mailboxes.isEmpty()) {
        _separator = mailboxes.first().separator;
        _separatorKnown = true;
    } else if (!_separatorKnown) {
        // No children to learn it from: an empty pattern asks for the separator alone.
        pending = co_await _command(ImapArgument::atom("LIST"), ImapArgument::string(QByteArray()),
                                    ImapArgument::string(QByteArray()));
        for (const ImapResponse& response : pending->listed) {
            // The three values are attributes, separator and name. One byte is taken as the
            // separator; anything else means there is none, which also counts as known. Without
            // such an answer it stays unknown and the next select lists again.
            if (response.keyword == "LIST" && response.values.size() == 3) {
                const QByteArray separator = response.values[1].bytes();
                _separator =
                    separator.size() == 1 ? std::optional<QChar>(QChar::fromLatin1(separator[0])) : std::nullopt;
                _separatorKnown = true;
            }
        }
    }
    co_return mailboxes;
}

QCoro::Task<qint64> ImapClient::select(QString path)
{
    _requireSession("SELECT");
    if (!_separatorKnown)
        co_await list(QStringLiteral("INBOX"), QStringLiteral("%"));
    // Cleared before the command is sent: the count arrives as an untagged EXISTS, which _dispatch
    // stores while SELECT runs. A refusal throws at _check and leaves _selected empty; a server
    // that sends no EXISTS gives 0.
    _exists.reset();
    _selected.clear();
    const auto pending = co_await _command(ImapArgument::atom("SELECT"), ImapArgument::mailbox(path));
    _check(*pending, QStringLiteral("SELECT"));
    _selected = path;
    co_return _exists.value_or(0);
}

QCoro::Task<QList<qint64>> ImapClient::search(QList<ImapArgument> criteria)
{
    criteria.prepend(ImapArgument::atom("SEARCH"));
    co_return co_await _search(std::move(criteria), "SEARCH");
}

QCoro::Task<QList<qint64>> ImapClient::uidSearch(QList<ImapArgument> criteria)
{
    // Put in front in reverse order, so the command begins with UID SEARCH, the name by which
    // _send decides to keep the answers.
    criteria.prepend(ImapArgument::atom("SEARCH"));
    criteria.prepend(ImapArgument::atom("UID"));
    co_return co_await _search(std::move(criteria), "UID SEARCH");
}

// The pointer what is used again after the suspension, so pass a string literal. The numbers come
// in the server's order, gathered over however many SEARCH answers it sent.
QCoro::Task<QList<qint64>> ImapClient::_search(QList<ImapArgument> command, const char* what)
{
    _requireSession(what);
    const auto pending = co_await _run(std::move(command));
    _check(*pending, QString::fromLatin1(what));
    co_return std::move(pending->found);
}

QCoro::Task<QList<ImapFetch>> ImapClient::fetch(QByteArray sequenceSet, QByteArray items)
{
    const QList<ImapArgument> arguments{ImapArgument::atom("FETCH"), ImapArgument::atom(sequenceSet),
                                        ImapArgument::atom(items)};
    co_return co_await _fetch(arguments, "FETCH");
}

QCoro::Task<QList<ImapFetch>> ImapClient::uidFetch(QByteArray uidSet, QByteArray items)
{
    const QList<ImapArgument> arguments{ImapArgument::atom("UID"), ImapArgument::atom("FETCH"),
                                        ImapArgument::atom(uidSet), ImapArgument::atom(items)};
    co_return co_await _fetch(arguments, "UID FETCH");
}

// A number the server does not answer, such as that of a mail already gone, has no entry, so the
// result can be shorter than the set. A refusal throws and gives no partial result.
QCoro::Task<QList<ImapFetch>> ImapClient::_fetch(QList<ImapArgument> arguments, const char* what)
{
    _requireSession(what);
    const auto pending = co_await _run(std::move(arguments));
    _check(*pending, QString::fromLatin1(what));
    co_return std::move(pending->fetched);
}

// FETCH answers that report the new flags are not kept, because _send keeps them for FETCH
// commands alone. The caller learns only that the change was accepted.
QCoro::Task<> ImapClient::store(QByteArray sequenceSet, QByteArray change, QList<QByteArray> flags)
{
    _requireSession("STORE");
    const auto pending = co_await _command(ImapArgument::atom("STORE"), ImapArgument::atom(sequenceSet),
                                           ImapArgument::atom(change), ImapArgument::atom(_flagList(flags)));
    _check(*pending, QStringLiteral("STORE"));
}

QCoro::Task<> ImapClient::uidStore(QByteArray uidSet, QByteArray change, QList<QByteArray> flags)
{
    _requireSession("UID STORE");
    const auto pending =
        co_await _command(ImapArgument::atom("UID"), ImapArgument::atom("STORE"), ImapArgument::atom(uidSet),
                          ImapArgument::atom(change), ImapArgument::atom(_flagList(flags)));
    _check(*pending, QStringLiteral("UID STORE"));
}

QCoro::Task<> ImapClient::uidCopy(QByteArray uidSet, QString path)
{
    _requireSession("UID COPY");
    const auto copied = co_await _command(ImapArgument::atom("UID"), ImapArgument::atom("COPY"),
                                          ImapArgument::atom(uidSet), ImapArgument::mailbox(path));
    _check(*copied, QStringLiteral("UID COPY"));
}

QCoro::Task<> ImapClient::uidMove(QByteArray uidSet, QString path)
{
    _requireSession("UID MOVE");
    // The order matters: each step throws on a refusal, so nothing is flagged unless the copy
    // succeeded. Each step takes its own turn, so other commands may run in between.
    if (!hasCapability("MOVE")) {
        // Without MOVE: copy, flag deleted and expunge just those.
        co_await uidCopy(uidSet, path);
        const QList<QByteArray> deleted{QByteArrayLiteral("\\Deleted")};
        co_await uidStore(uidSet, "+FLAGS", deleted);
        co_await expungeUids(uidSet);
        co_return;
    }
    const auto pending = co_await _command(ImapArgument::atom("UID"), ImapArgument::atom("MOVE"),
                                           ImapArgument::atom(uidSet), ImapArgument::mailbox(path));
    _check(*pending, QStringLiteral("UID MOVE"));
}

// The server reports each removed mail with an untagged EXPUNGE, and _dispatch lowers the count
// each time: 10 mails less 3 leave 7.
QCoro::Task<> ImapClient::expunge()
{
    _requireSession("EXPUNGE");
    const auto pending = co_await _command(ImapArgument::atom("EXPUNGE"));
    _check(*pending, QStringLiteral("EXPUNGE"));
}

QCoro::Task<> ImapClient::expungeUids(QByteArray uidSet)
{
    if (!hasCapability("UIDPLUS")) {
        co_await expunge();
        co_return;
    }
    // UID EXPUNGE removes a mail only when it is in the set and also flagged \Deleted, so the flag
    // must be set first.
    _requireSession("UID EXPUNGE");
    const auto pending =
        co_await _command(ImapArgument::atom("UID"), ImapArgument::atom("EXPUNGE"), ImapArgument::atom(uidSet));
    _check(*pending, QStringLiteral("UID EXPUNGE"));
}

QCoro::Task<std::optional<qint64>> ImapClient::append(QString path, QList<QByteArray> flags, QByteArray message)
{
    _requireSession("APPEND");
    QList<ImapArgument> arguments{ImapArgument::atom("APPEND"),
                                  ImapArgument::mailbox(path.isEmpty() ? _selected : path)};
    if (!flags.isEmpty())
        arguments.append(ImapArgument::atom(_flagList(flags)));
    // Always a literal: a mail holds line breaks.
    arguments.append({ImapArgument::Kind::string, message});
    const auto pending = co_await _run(arguments);
    _check(*pending, QStringLiteral("APPEND"));
    if (pending->tagged->code == "APPENDUID") {
        // The code carries the mailbox's UIDVALIDITY and then the UID: 17 4392 gives 4392. Without
        // a second part value(1) is empty, the conversion fails and no UID is given, although the
        // mail was appended.
        const QList<QByteArray> parts = pending->tagged->codeArguments.split(' ');
        bool ok = false;
        const qint64 uid = parts.value(1).toLongLong(&ok);
        if (ok)
            co_return uid;
    }
    co_return std::nullopt;
}

QCoro::Task<> ImapClient::create(QString path)
{
    _requireSession("CREATE");
    const auto pending = co_await _command(ImapArgument::atom("CREATE"), ImapArgument::mailbox(path));
    _check(*pending, QStringLiteral("CREATE"));
    co_await _command(ImapArgument::atom("LIST"), ImapArgument::string(QByteArray()), ImapArgument::mailbox(path));
}

QCoro::Task<> ImapClient::deleteMailbox(QString path)
{
    _requireSession("DELETE");
    const auto pending = co_await _command(ImapArgument::atom("DELETE"), ImapArgument::mailbox(path));
    _check(*pending, QStringLiteral("DELETE"));
}

QCoro::Task<> ImapClient::idle()
{
    _requireSession("IDLE");
    // Takes the turn itself instead of using _run, which would hold it until the tagged answer,
    // and for IDLE that normally comes only after DONE.
    co_await _waitTurn();
    std::shared_ptr<Pending> pending;
    try {
        const QList<ImapArgument> command{ImapArgument::atom("IDLE")};
        pending = co_await _send(command);
        co_await _awaitContinuation(pending);
    } catch (const ImapClientGone&) {
        throw;
    } catch (...) {
        _current.reset();
        _releaseTurn();
        throw;
    }
    if (pending->tagged) {
        _current.reset();
        _releaseTurn();
        _check(*pending, QStringLiteral("IDLE"));
    }
    // IDLE runs: later commands wait for DONE, not for this turn.
    _idle = pending;
    _idling = true;
    _current.reset();
    // Not _releaseTurn: a command woken now would find _idling set and queue again, at the end.
    // The release in done wakes the first one.
    _busy = false;
}

QCoro::Task<> ImapClient::done()
{
    _requireSession("DONE");
    if (!_idling)
        co_return;
    // Kept here because _idle is cleared before the final _check reads the answer.
    const auto pending = _idle;
    // DONE carries no tag and is no command of its own, so it bypasses _send; the server answers
    // with the tag of the IDLE.
    _socket->write("DONE\r\n");
    try {
        co_await _await(pending, QStringLiteral("IMAP DONE failed"));
    } catch (const ImapClientGone&) {
        throw;
    } catch (...) {
        _idling = false;
        _idle.reset();
        _releaseTurn();
        throw;
    }
    // _idling must be off before the turn is released, or the woken command would queue again with
    // nobody left to wake it.
    _idling = false;
    _idle.reset();
    _releaseTurn();
    _check(*pending, QStringLiteral("IDLE"));
}
