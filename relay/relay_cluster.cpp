#include "relay_cluster.h"

#include "relay_log.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUuid>

#include <hiredis/hiredis.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// The token's bucket as the relay keeps it alone, in Redis for all: refilled by the time passed,
// one notify taken when there is one, kept only until it would be full again. Publishes the
// notify (ARGV[3] = "1") once it is allowed; answers -1 when it is not, else the receivers.
const QByteArray rateScript = R"lua(
local burst = tonumber(ARGV[1])
local rate = tonumber(ARGV[2])
local time = redis.call('TIME')
local now = tonumber(time[1]) * 1000 + math.floor(tonumber(time[2]) / 1000)
local bucket = redis.call('HMGET', KEYS[1], 'level', 'at')
local level = tonumber(bucket[1]) or burst
local at = tonumber(bucket[2]) or now
level = math.min(burst, level + math.max(0, now - at) / 1000 * rate)
local allowed = level >= 1
if allowed then level = level - 1 end
redis.call('HSET', KEYS[1], 'level', tostring(level), 'at', tostring(now))
redis.call('PEXPIRE', KEYS[1], math.ceil((burst - level) / rate * 1000) + 100)
if not allowed then return -1 end
if ARGV[3] == '1' then return redis.call('PUBLISH', ARGV[4], ARGV[5]) end
return 0
)lua";

const QByteArray rateScriptSha = QCryptographicHash::hash(rateScript, QCryptographicHash::Sha1).toHex();

// A token's binding as TokenBindings::admit keeps it, here for all relays at once: an unbound
// token takes the digest given (ARGV[1], empty for no secret) for ARGV[2] ms, its owner renews
// it. Answers the digest the token is bound to afterwards, empty when unbound.
const QByteArray bindScript = R"lua(
local bound = redis.call('GET', KEYS[1]) or ARGV[1]
if bound ~= '' and bound == ARGV[1] then
  redis.call('SET', KEYS[1], bound, 'PX', ARGV[2])
end
return bound
)lua";

const QByteArray bindScriptSha = QCryptographicHash::hash(bindScript, QCryptographicHash::Sha1).toHex();

QByteArray message(const QByteArray& relayId, const char* key, const QJsonValue& value)
{
    return QJsonDocument(
               QJsonObject{{QStringLiteral("relay"), QString::fromLatin1(relayId)}, {QLatin1String(key), value}})
        .toJson(QJsonDocument::Compact);
}

QByteArray rateKeyOf(const QString& token)
{
    return "brivolan:rate:" + token.toLatin1();
}

QByteArray element(const redisReply* reply, size_t index)
{
    if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements <= index)
        return {};
    const redisReply* item = reply->element[index];
    return item->type == REDIS_REPLY_STRING ? QByteArray(item->str, qsizetype(item->len)) : QByteArray();
}

} // namespace

RelayCluster::RelayCluster(const RedisAddress& address, double burst, double perSecond, TokenBindings& bindings,
                           QObject* parent) :
    QObject(parent),
    _bindings(bindings), _commands(address, QStringLiteral("command")),
    _subscriptions(address, QStringLiteral("channel")), _relayId(QUuid::createUuid().toByteArray(QUuid::WithoutBraces)),
    _burst(QByteArray::number(burst, 'g', 17)), _perSecond(QByteArray::number(perSecond, 'g', 17))
{
    connect(&_subscriptions, &RedisConnection::up, this, &RelayCluster::_resubscribeAll);
    connect(&_commands, &RedisConnection::up, this, &RelayCluster::_restoreBindings);
    connect(&_commands, &RedisConnection::up, this, &RelayCluster::_makeOwedClaims);
    _clock.start();
    _deadlines.setInterval(answerWithinMs / 4);
    connect(&_deadlines, &QTimer::timeout, this, &RelayCluster::_expire);
}

template <typename Answer>
std::function<void(Answer)> RelayCluster::_answerWithin(std::function<void(Answer)> done, Answer unavailable)
{
    auto once = std::make_shared<std::function<void(Answer)>>(std::move(done));
    auto answer = [once](Answer value) {
        if (*once)
            std::exchange(*once, {})(std::move(value));
    };
    auto giveUp = std::make_shared<std::function<void()>>([answer, unavailable] { answer(unavailable); });
    _waiting.emplace_back(_clock.elapsed() + answerWithinMs, giveUp);
    if (!_deadlines.isActive())
        _deadlines.start();
    // Holding `giveUp` keeps the deadline in force for as long as Redis may still answer.
    return [answer, giveUp](Answer value) { answer(std::move(value)); };
}

// One timer for all requests waiting: their deadlines come in the order they were sent.
void RelayCluster::_expire()
{
    const qint64 now = _clock.elapsed();
    while (!_waiting.empty() && _waiting.front().first <= now) {
        if (const std::shared_ptr<std::function<void()>> giveUp = _waiting.front().second.lock())
            (*giveUp)();
        _waiting.pop_front();
    }
    if (_waiting.empty())
        _deadlines.stop();
}

void RelayCluster::start()
{
    _commands.start();
    _subscriptions.start();
}

QByteArray RelayCluster::channelOf(const QString& token)
{
    return "brivolan:push:" + token.toLatin1();
}

QByteArray RelayCluster::bindingKeyOf(const QString& token)
{
    return "brivolan:bind:" + token.toLatin1();
}

void RelayCluster::hold(const QString& token)
{
    auto found = _channels.find(token);
    if (found == _channels.end()) {
        found = _channels.insert(token, Channel{});
        return _subscribe(token, found.value());
    }
    Channel& channel = found.value();
    channel.held = true;
    channel.claimOwed = true;
    if (channel.state == State::Subscribed)
        _claim(token, channel);
}

void RelayCluster::release(const QString& token)
{
    auto found = _channels.find(token);
    if (found == _channels.end())
        return;
    found->held = false;
    // With the channel connection down nothing is on its way for the channel: it just goes.
    if (!_subscriptions.isUp())
        return void(_channels.erase(found));
    if (found->state == State::Subscribed) {
        found->state = State::Unsubscribing;
        _subscriptions.command({"UNSUBSCRIBE", channelOf(token)});
    }
}

void RelayCluster::notify(const QString& token, const QString& from, bool heldHere, Done done)
{
    auto answer = _answerWithin<Outcome>(std::move(done), Outcome::Unavailable);
    _runScript(rateScript, rateScriptSha,
               {"1", rateKeyOf(token), _burst, _perSecond, heldHere ? "0" : "1", channelOf(token),
                message(_relayId, "from", from)},
               [heldHere, answer](const redisReply* reply) {
                   if (!reply || reply->type != REDIS_REPLY_INTEGER)
                       return answer(Outcome::Unavailable);
                   if (reply->integer < 0)
                       return answer(Outcome::Limited);
                   if (heldHere)
                       return answer(Outcome::Allowed);
                   answer(reply->integer > 0 ? Outcome::Delivered : Outcome::Unknown);
               });
}

void RelayCluster::bind(const QString& token, const QByteArray& digest, Admitted admitted)
{
    // Without an answer from Redis `bound` is nothing, and the relay judges by its own bindings.
    auto answer = _answerWithin<std::optional<QByteArray>>(
        [this, token, digest, admitted = std::move(admitted)](std::optional<QByteArray> bound) {
            admitted(_bindings.admit(token, digest, std::move(bound)));
        },
        std::nullopt);
    _runScript(bindScript, bindScriptSha,
               {"1", bindingKeyOf(token), digest, QByteArray::number(_bindings.lifetimeMs())},
               [answer](const redisReply* reply) {
                   std::optional<QByteArray> bound;
                   if (reply && reply->type == REDIS_REPLY_STRING)
                       bound = QByteArray(reply->str, qsizetype(reply->len));
                   answer(std::move(bound));
               });
}

// A Redis that lost its keys (it restarted, or was away while tokens were bound here) gets back
// the bindings this relay knows; one Redis holds already stays as it is.
void RelayCluster::_restoreBindings()
{
    _bindings.forEach([this](const QString& token, const QByteArray& digest, qint64 leftMs) {
        _commands.command({"SET", bindingKeyOf(token), digest, "PX", QByteArray::number(leftMs), "NX"});
    });
}

void RelayCluster::_runScript(const QByteArray& script, const QByteArray& sha, const QByteArrayList& arguments,
                              RedisConnection::Reply done)
{
    auto answer = [done = std::move(done)](const redisReply* reply) {
        if (reply && reply->type == REDIS_REPLY_ERROR)
            qCWarning(relayLog).noquote()
                << "Redis refused a script:" << QString::fromUtf8(reply->str, qsizetype(reply->len));
        done(reply);
    };
    _commands.command(QByteArrayList{"EVALSHA", sha} + arguments,
                      [this, script, arguments, answer](const redisReply* reply) {
                          // A Redis that has not seen the script yet (or restarted) gets it in full once.
                          if (reply && reply->type == REDIS_REPLY_ERROR && qstrncmp(reply->str, "NOSCRIPT", 8) == 0)
                              return _commands.command(QByteArrayList{"EVAL", script} + arguments, answer);
                          answer(reply);
                      });
}

void RelayCluster::_subscribe(const QString& token, Channel& channel)
{
    channel.state = State::Subscribing;
    _subscriptions.command({"SUBSCRIBE", channelOf(token)},
                           [this, token](const redisReply* reply) { _onChannel(token, reply); });
}

void RelayCluster::_onChannel(const QString& token, const redisReply* reply)
{
    auto found = _channels.find(token);
    if (found == _channels.end())
        return;
    Channel& channel = found.value();
    if (!reply) {
        // The channel connection went: held tokens are subscribed again when it is back, without a
        // new claim, which could take a token from a newer socket registered meanwhile.
        if (!channel.held)
            return void(_channels.erase(found));
        channel.state = State::Subscribing;
        channel.claimsOnTheWay = 0;
        return;
    }
    const QByteArray kind = element(reply, 0);
    if (kind == "message")
        return _onMessage(token, channel, element(reply, 2));
    if (kind == "subscribe") {
        channel.state = State::Subscribed;
        if (!channel.held) {
            channel.state = State::Unsubscribing;
            return _subscriptions.command({"UNSUBSCRIBE", channelOf(token)});
        }
        if (channel.claimOwed)
            _claim(token, channel);
    } else if (kind == "unsubscribe") {
        if (!channel.held)
            return void(_channels.erase(found));
        _subscribe(token, channel);
    }
}

void RelayCluster::_onMessage(const QString& token, Channel& channel, const QByteArray& payload)
{
    const QJsonObject message = QJsonDocument::fromJson(payload).object();
    const bool own = message.value(QStringLiteral("relay")).toString().toLatin1() == _relayId;
    if (message.value(QStringLiteral("claim")).toBool()) {
        // Claims come back in the order Redis took them: one from elsewhere after all of ours
        // is newer than our socket; one before ours came back, or went out, is older.
        if (own) {
            channel.claimsOnTheWay = std::max(0, channel.claimsOnTheWay - 1);
        } else if (channel.held && !channel.claimOwed && channel.claimsOnTheWay == 0) {
            release(token);
            Q_EMIT claimedElsewhere(token);
        }
        return;
    }
    const QJsonValue from = message.value(QStringLiteral("from"));
    if (channel.held && from.isString())
        Q_EMIT arrived(token, from.toString());
}

void RelayCluster::_claim(const QString& token, Channel& channel)
{
    if (!_commands.isUp())
        return; // owed until the command connection is back
    channel.claimOwed = false;
    ++channel.claimsOnTheWay;
    _commands.command({"PUBLISH", channelOf(token), message(_relayId, "claim", true)},
                      [this, token](const redisReply* reply) {
                          auto found = _channels.find(token);
                          if (!reply && found != _channels.end())
                              found->claimsOnTheWay = std::max(0, found->claimsOnTheWay - 1);
                      });
}

void RelayCluster::_makeOwedClaims()
{
    for (auto it = _channels.begin(); it != _channels.end(); ++it) {
        if (it->held && it->claimOwed && it->state == State::Subscribed)
            _claim(it.key(), it.value());
    }
}

void RelayCluster::_resubscribeAll()
{
    for (auto it = _channels.begin(); it != _channels.end();) {
        if (!it->held) {
            it = _channels.erase(it);
            continue;
        }
        _subscribe(it.key(), it.value());
        ++it;
    }
}
