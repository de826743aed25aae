/*
 * Lets hiredis run on Qt's event loop: hiredis asks through its hooks for its socket to be
 * watched, and the socket notifiers call it back when there is something to read or write. A
 * connection goes from _connect through _onConnect, which queues the login commands, to _ready;
 * each failure ends in _lost, which starts the timer that leads back to _connect. `_context`
 * belongs to hiredis once the connection is under way and is cleared whenever hiredis is about to
 * free it.
 */
#include "redis_connection.h"

#include "relay_log.h"

#include <QSocketNotifier>
#include <QUrl>

#include <hiredis/async.h>

#include <algorithm>
#include <vector>

namespace {

// Travels through hiredis as the private data of one command. _onReply deletes it, or command()
// when hiredis did not take the command.
struct Handler {
    RedisConnection::Reply done;
    bool subscription;
    const bool* closing; // the connection is being destroyed: nobody is left to tell
};

bool isUnsubscribed(const redisReply* reply)
{
    return reply && reply->type == REDIS_REPLY_ARRAY && reply->elements > 0 &&
           reply->element[0]->type == REDIS_REPLY_STRING && qstrcmp(reply->element[0]->str, "unsubscribe") == 0;
}

} // namespace

std::optional<RedisAddress> RedisAddress::parse(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != u"redis" || parsed.host().isEmpty() || parsed.hasQuery() ||
        parsed.hasFragment())
        return std::nullopt;
    RedisAddress address;
    address.host = parsed.host();
    // 6379 stands in only for a missing port; an explicit 0 is refused.
    const int port = parsed.port(6379);
    if (port <= 0)
        return std::nullopt;
    address.port = quint16(port);
    const QString path = parsed.path();
    if (!path.isEmpty() && path != u"/") {
        bool ok = false;
        // "/2" selects database 2; "/1/2" and "/x" are no numbers and are refused. No path, or "/"
        // alone, leaves database 0.
        address.database = path.mid(1).toInt(&ok);
        if (!ok || address.database < 0)
            return std::nullopt;
    }
    address.password = parsed.password(QUrl::FullyDecoded).toUtf8();
    return address;
}

QString RedisAddress::display() const
{
    return QStringLiteral("%1:%2/%3").arg(host).arg(port).arg(database);
}

RedisConnection::RedisConnection(RedisAddress address, QString role, QObject* parent) :
    QObject(parent), _address(std::move(address)), _role(std::move(role))
{
    _retry.setSingleShot(true);
    connect(&_retry, &QTimer::timeout, this, &RedisConnection::_connect);
}

RedisConnection::~RedisConnection()
{
    // Has to be set before the free, which calls the outstanding reply callbacks, and the
    // disconnect callback of a live connection, from inside. With it set, they neither reach their
    // owners nor start a retry.
    _closing = true;
    if (_context)
        redisAsyncFree(_context);
}

void RedisConnection::start()
{
    _connect();
}

void RedisConnection::_connect()
{
    // Does not wait for the connection: `err` holds only a failure known at once, and later ones
    // come to _onConnect. No hooks are set yet, so the early free calls nothing back.
    _context = redisAsyncConnect(qPrintable(_address.host), _address.port);
    if (!_context)
        return _lost(QStringLiteral("out of memory"));
    if (_context->err) {
        const QString reason = QString::fromLocal8Bit(_context->errstr);
        redisAsyncFree(_context);
        _context = nullptr;
        return _lost(reason);
    }
    // A Redis that vanished without a word is noticed by the system, not only on the next command.
    redisEnableKeepAlive(&_context->c);
    _context->data = this;
    _context->ev.data = this;
    _context->ev.addRead = &RedisConnection::_watch<true, true>;
    _context->ev.delRead = &RedisConnection::_watch<true, false>;
    _context->ev.addWrite = &RedisConnection::_watch<false, true>;
    _context->ev.delWrite = &RedisConnection::_watch<false, false>;
    _context->ev.cleanup = &RedisConnection::_cleanup;
    // Needs the hooks above in place: hiredis learns that the connection stands from the first
    // write event, and asks for it in this call.
    redisAsyncSetConnectCallback(_context, &RedisConnection::_onConnect);
    redisAsyncSetDisconnectCallback(_context, &RedisConnection::_onDisconnect);
}

void RedisConnection::_onConnect(const redisAsyncContext* context, int status)
{
    auto* self = static_cast<RedisConnection*>(context->data);
    if (status != REDIS_OK) {
        // hiredis frees the context after this call.
        const QString reason = QString::fromLocal8Bit(context->errstr);
        self->_context = nullptr;
        return self->_lost(reason);
    }
    // AUTH and SELECT go first; commands may queue behind them at once, and the connection counts
    // as up once Redis has answered all of them.
    self->_connected = true;
    auto refused = [self](const char* what) {
        return [self, what](const redisReply* reply) {
            if (reply && reply->type == REDIS_REPLY_ERROR) {
                qCWarning(relayLog).noquote() << "Redis" << self->_role << "connection: Redis refused" << what << "-"
                                              << QString::fromUtf8(reply->str, qsizetype(reply->len));
                // Closes through _onDisconnect and _lost, so a refused login is tried again with
                // back-off.
                redisAsyncDisconnect(self->_context);
            }
        };
    };
    if (!self->_address.password.isEmpty())
        self->command({"AUTH", self->_address.password}, refused("the password"));
    if (self->_address.database != 0)
        self->command({"SELECT", QByteArray::number(self->_address.database)}, refused("the database"));
    // Redis answers in order, so this reply comes after those to AUTH and SELECT.
    self->command({"PING"}, [self](const redisReply* reply) {
        if (reply && reply->type != REDIS_REPLY_ERROR)
            self->_ready();
    });
}

void RedisConnection::_ready()
{
    _up = true;
    // The wait goes back to its shortest only here, not when the socket connects, so a Redis that
    // accepts connections but never answers is still tried ever more rarely.
    _retryMs = firstRetryMs;
    if (_loggedDown)
        qCInfo(relayLog).noquote() << "Redis" << _role << "connection is back:" << _address.display();
    _loggedDown = false;
    Q_EMIT up();
}

void RedisConnection::_onDisconnect(const redisAsyncContext* context, int)
{
    auto* self = static_cast<RedisConnection*>(context->data);
    const QString reason = context->err ? QString::fromLocal8Bit(context->errstr) : QStringLiteral("closed");
    self->_context = nullptr; // freed by hiredis after this call
    if (!self->_closing)
        self->_lost(reason);
}

void RedisConnection::_lost(const QString& reason)
{
    _up = false;
    _connected = false;
    // One warning per outage: failed retries stay silent until _ready clears the flag.
    if (!_loggedDown) {
        qCWarning(relayLog).noquote() << "Redis" << _role << "connection to" << _address.display()
                                      << "is down:" << reason << "- retrying";
        _loggedDown = true;
    }
    // The waits run 250, 500, 1000, 2000, 4000 and then 8000 ms each time.
    _retry.start(_retryMs);
    _retryMs = std::min(_retryMs * 2, lastRetryMs);
}

void RedisConnection::command(const QByteArrayList& arguments, Reply done)
{
    // Nothing is kept for later: while the connection is still being made, a command fails too.
    // `done` then runs before this function returns, so callers must be ready for that.
    if (!_connected || !_context) {
        if (done)
            done(nullptr);
        return;
    }
    // Lengths go along with the pointers, so arguments may hold zero bytes. hiredis copies them
    // into its own buffer during the call.
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const QByteArray& argument : arguments) {
        argv.push_back(argument.constData());
        lengths.push_back(size_t(argument.size()));
    }
    const bool subscription = arguments.value(0) == "SUBSCRIBE";
    // hiredis answers an UNSUBSCRIBE through the SUBSCRIBE's callback; it takes none of its own.
    if (arguments.value(0) == "UNSUBSCRIBE") {
        redisAsyncCommandArgv(_context, nullptr, nullptr, int(argv.size()), argv.data(), lengths.data());
        return;
    }
    auto* handler = new Handler{std::move(done), subscription, &_closing};
    // hiredis refuses new commands once it is disconnecting. It then never calls _onReply, so the
    // handler is answered and deleted here.
    if (redisAsyncCommandArgv(_context, &RedisConnection::_onReply, handler, int(argv.size()), argv.data(),
                              lengths.data()) != REDIS_OK) {
        if (handler->done)
            handler->done(nullptr);
        delete handler;
    }
}

void RedisConnection::_onReply(redisAsyncContext*, void* reply, void* data)
{
    auto* handler = static_cast<Handler*>(data);
    const auto* answer = static_cast<const redisReply*>(reply);
    if (handler->done && !*handler->closing)
        handler->done(answer);
    // A plain command is done after one reply, but a subscription's handler must outlive each
    // message. `done` has run by now, so it sees the final "unsubscribe" as well.
    if (!handler->subscription || !answer || isUnsubscribed(answer))
        delete handler;
}

void RedisConnection::_setNotifier(QSocketNotifier*& notifier, bool on, bool read)
{
    // hiredis may ask for the same watch repeatedly; a second "on" or "off" changes nothing.
    if (on && !notifier) {
        notifier = new QSocketNotifier(_context->c.fd, read ? QSocketNotifier::Read : QSocketNotifier::Write, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, read] {
            if (_context)
                read ? redisAsyncHandleRead(_context) : redisAsyncHandleWrite(_context);
        });
    } else if (!on && notifier) {
        // hiredis may let go of the socket from inside the notifier's own signal.
        notifier->setEnabled(false);
        notifier->deleteLater();
        // Cleared at once, so the next "on" makes a new notifier instead of keeping one about to
        // be deleted.
        notifier = nullptr;
    }
}

// hiredis's hooks take nothing but a pointer, so direction and state are template arguments,
// giving each hook a function of its own.
template <bool read, bool on>
void RedisConnection::_watch(void* self)
{
    auto* connection = static_cast<RedisConnection*>(self);
    connection->_setNotifier(read ? connection->_read : connection->_write, on, read);
}

// Runs while hiredis frees the context, before the socket is closed, so that no notifier is left
// on a descriptor number the system may give out again.
void RedisConnection::_cleanup(void* self)
{
    _watch<true, false>(self);
    _watch<false, false>(self);
}
