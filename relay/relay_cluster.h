#pragma once

#include "redis_connection.h"
#include "token_bindings.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

// The relays that share one Redis, seen from one of them. Each relay subscribes to a channel per
// token it holds a socket for; a notify for a token held elsewhere is published on that channel,
// and the number of relays that got it says whether it was delivered. Registering a token claims
// it on its channel, so that a relay holding an older socket of the token lets go: the newest
// socket wins across relays. The rate limit of a token is one bucket in Redis that expires once
// full again; channels vanish with their last subscriber, so nothing stays for a closed socket but
// a token's binding, which one script sets and compares so that all relays agree, and which
// expires as on a relay alone. The relay's own bindings follow what Redis answers; while Redis is
// out of reach they decide alone, and a Redis that comes back (perhaps empty) gets them again.
class RelayCluster : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        Limited, // over the token's rate
        Allowed, // within the rate; not published, since the token is held here
        Delivered, // published to the relay holding the token
        Unknown, // published, and no relay holds the token
        Unavailable, // Redis is out of reach: the caller decides alone
    };
    using Done = std::function<void(Outcome)>;
    using Admitted = std::function<void(bool)>;

    RelayCluster(const RedisAddress& address, double burst, double perSecond, TokenBindings& bindings,
                 QObject* parent = nullptr);

    void start();
    bool isUp() const { return _commands.isUp() && _subscriptions.isUp(); }

    // This relay now holds the newest socket of `token`, or no longer holds one.
    void hold(const QString& token);
    void release(const QString& token);
    // Counts a notify against the token's rate and, unless the token is held here, publishes it.
    void notify(const QString& token, const QString& from, bool heldHere, Done done);
    // Whether a registration of `token` with the secret's `digest` (empty: none) goes through,
    // binding or renewing in Redis as TokenBindings::admit does here.
    void bind(const QString& token, const QByteArray& digest, Admitted admitted);

    static QByteArray channelOf(const QString& token);
    static QByteArray bindingKeyOf(const QString& token);
    // How long a notify or a registration waits for Redis before the relay decides alone.
    static constexpr int answerWithinMs = 1000;

Q_SIGNALS:
    // A notify published by another relay for a token held here.
    void arrived(const QString& token, const QString& from);
    // Another relay registered a newer socket of a token held here.
    void claimedElsewhere(const QString& token);

private:
    enum class State { Subscribing, Subscribed, Unsubscribing };
    struct Channel {
        State state = State::Subscribing;
        bool held = true;
        bool claimOwed = true; // made once subscribed with the command connection up
        int claimsOnTheWay = 0; // own claims not yet seen back on the channel
    };

    void _subscribe(const QString& token, Channel& channel);
    void _onChannel(const QString& token, const redisReply* reply);
    void _onMessage(const QString& token, Channel& channel, const QByteArray& payload);
    void _claim(const QString& token, Channel& channel);
    void _resubscribeAll();
    void _makeOwedClaims();
    void _restoreBindings();
    void _runScript(const QByteArray& script, const QByteArray& sha, const QByteArrayList& arguments,
                    RedisConnection::Reply done);
    // `done`, made to be called once: with Redis's answer, or with `unavailable` past the deadline.
    template <typename Answer>
    std::function<void(Answer)> _answerWithin(std::function<void(Answer)> done, Answer unavailable);
    void _expire();

    TokenBindings& _bindings;
    RedisConnection _commands;
    RedisConnection _subscriptions;
    QByteArray _relayId; // tells this relay's own messages apart on a channel
    QByteArray _burst;
    QByteArray _perSecond;
    QHash<QString, Channel> _channels;
    QElapsedTimer _clock;
    QTimer _deadlines;
    // Deadline, and what answers a request as unavailable unless Redis has answered it.
    std::deque<std::pair<qint64, std::weak_ptr<std::function<void()>>>> _waiting;
};
