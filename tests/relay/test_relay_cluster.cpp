// Two relays in process sharing one real Redis: a notify sent to either reaches the socket held by
// the other, the newest socket of a token wins across them, a token bound to its installation's
// secret on one is bound on both, the rate of a token is counted over both, nothing is left in
// Redis for a closed socket but a binding, and a Redis that goes away and comes back never stops
// local delivery, lets remote delivery resume and gets back the bindings it lost.
#include "redis_process.h"
#include "relay_server.h"
#include "relay_test_client.h"

#include <QCryptographicHash>

#include <memory>

using namespace relaytest;

class TestRelayCluster : public QObject {
    Q_OBJECT

    RedisProcess _redis;
    std::unique_ptr<RelayServer> _a;
    std::unique_ptr<RelayServer> _b;

    // A relay on `redis`, its buckets refilled at `perSecond` after a burst of 5.
    static std::unique_ptr<RelayServer> relay(const QString& redis, double perSecond = 2)
    {
        RelayServer::Settings settings;
        settings.secret = secret;
        settings.notifyBurst = 5;
        settings.notifyPerSecond = perSecond;
        settings.redis = RedisAddress::parse(redis);
        auto server = std::make_unique<RelayServer>(settings);
        if (!server->listen(QHostAddress::LocalHost, 0))
            qFatal("the relay cannot listen");
        return server;
    }
    static bool up(const RelayServer& relay) { return relay.metrics().contains("brivolan_relay_redis_up 1\n"); }
    // The binding Redis holds for `token`, in Redis's own protocol.
    QByteArray binding(const QString& token) const { return _redis.ask({"GET", RelayCluster::bindingKeyOf(token)}); }
    // Its milliseconds left.
    qint64 bindingLeftMs(const QString& token) const
    {
        return _redis.ask({"PTTL", RelayCluster::bindingKeyOf(token)}).mid(1).trimmed().toLongLong();
    }
    static QByteArray boundTo(const QByteArray& tokenSecret)
    {
        return "$64\r\n" + QCryptographicHash::hash(tokenSecret, QCryptographicHash::Sha256).toHex() + "\r\n";
    }
    // How many relays listen for `token`; -1 when Redis does not say.
    int holders(const QString& token) const
    {
        const QByteArray reply = _redis.ask({"PUBSUB", "NUMSUB", RelayCluster::channelOf(token)});
        return reply.isEmpty() ? -1 : reply.mid(reply.lastIndexOf(':') + 1).trimmed().toInt();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_redis.start(), qPrintable(_redis.failure())); }
    void init()
    {
        _redis.ask({"FLUSHALL"});
        _a = relay(_redis.url());
        _b = relay(_redis.url());
        QTRY_VERIFY(up(*_a) && up(*_b));
    }
    void cleanup()
    {
        _redis.ask({"CLIENT", "UNPAUSE"});
        _a.reset();
        _b.reset();
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("display"); // empty: refused
        QTest::newRow("host only") << "redis://10.0.0.5"
                                   << "10.0.0.5:6379/0";
        QTest::newRow("port and database") << "redis://127.0.0.1:7000/3"
                                           << "127.0.0.1:7000/3";
        QTest::newRow("password") << "redis://:s%40cret@db.example:6380"
                                  << "db.example:6380/0";
        QTest::newRow("another scheme") << "http://127.0.0.1:6379"
                                        << "";
        QTest::newRow("no host") << "redis://:6379"
                                 << "";
        QTest::newRow("database not a number") << "redis://127.0.0.1/x"
                                               << "";
    }
    void addresses()
    {
        QFETCH(QString, url);
        QFETCH(QString, display);
        const std::optional<RedisAddress> address = RedisAddress::parse(url);
        QCOMPARE(address ? address->display() : QString(), display);
        if (url.contains(u"s%40cret"))
            QCOMPARE(address->password, QByteArray("s@cret"));
    }

    void wokenThroughTheOtherRelay()
    {
        Client onA(_a->port(), tokenA);
        QTRY_COMPARE(holders(tokenA), 1);
        const HttpAnswer answer = post(_b->port(), notifyBody(tokenA));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, QByteArray(R"({"delivered":true})"));
        QTRY_COMPARE(onA.received, QStringList{QStringLiteral(R"({"from":"anna@x.test","type":"new_message"})")});
        QCOMPARE(post(_b->port(), notifyBody(tokenB)).status, 404);
        QVERIFY(_b->metrics().contains("brivolan_relay_notifies_delivered_total 1\n"));
    }

    void theNewestSocketWinsAcrossRelays()
    {
        Client older(_a->port(), tokenA);
        QTRY_COMPARE(holders(tokenA), 1);
        Client newer(_b->port(), tokenA);
        QTRY_COMPARE(_a->registeredCount(), 0);
        QTRY_COMPARE(holders(tokenA), 1);
        QCOMPARE(post(_a->port(), notifyBody(tokenA)).status, 200);
        QCOMPARE(post(_b->port(), notifyBody(tokenA)).status, 200);
        QTRY_COMPARE(newer.received.size(), 2);
        QTest::qWait(100);
        QVERIFY(older.received.isEmpty());

        // The token moves back: the older relay holds it again, and only it.
        Client newest(_a->port(), tokenA);
        QTRY_COMPARE(_b->registeredCount(), 0);
        QCOMPARE(post(_b->port(), notifyBody(tokenA)).status, 200);
        QTRY_COMPARE(newest.received.size(), 1);
        QCOMPARE(newer.received.size(), 2);
    }

    // The owner's secret on one relay holds on the other: a stranger there is refused, the owner takes over.
    void registeringATokenAgain_data() { secondRegistrationRows(); }
    void registeringATokenAgain()
    {
        secondRegistration(*_a, *_b, [this] { return holders(tokenA) == 1; });
    }

    // Redis keeps the digest of the owner's secret, never the secret, for the binding's lifetime
    // from the owner's last registration, on whichever relay; a refused registration renews nothing.
    void theBindingLivesInRedis()
    {
        const qint64 lifetime = TokenBindings::defaultLifetimeMs;
        Client owner(_a->port(), tokenA, QStringLiteral("owner"));
        QCOMPARE(binding(tokenA), boundTo("owner"));
        QVERIFY(bindingLeftMs(tokenA) > lifetime - 60000);
        QTest::qWait(1000);
        Client stranger(_b->port(), tokenA, QStringLiteral("stranger"), refusedAsBound);
        QVERIFY(bindingLeftMs(tokenA) <= lifetime - 1000);
        Client again(_b->port(), tokenA, QStringLiteral("owner"));
        QVERIFY(bindingLeftMs(tokenA) > lifetime - 1000);
        QCOMPARE(binding(tokenA), boundTo("owner"));
    }

    void theRateCountsOnBothRelays()
    {
        // Refilled too slowly to matter while the test runs, however slow the machine.
        _a = relay(_redis.url(), 0.01);
        _b = relay(_redis.url(), 0.01);
        QTRY_VERIFY(up(*_a) && up(*_b));
        Client onA(_a->port(), tokenA);
        QTRY_COMPARE(holders(tokenA), 1);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(post((i % 2 ? _a : _b)->port(), notifyBody(tokenA)).status, 200);
        QCOMPARE(post(_a->port(), notifyBody(tokenA)).status, 429);
        QCOMPARE(post(_b->port(), notifyBody(tokenA)).status, 429);
        QTRY_COMPARE(onA.received.size(), 5);
    }

    void nothingIsLeftForAClosedSocket()
    {
        {
            Client onA(_a->port(), tokenA);
            QTRY_COMPARE(holders(tokenA), 1);
            QCOMPARE(post(_b->port(), notifyBody(tokenA)).status, 200);
        }
        QTRY_COMPARE(holders(tokenA), 0);
        QCOMPARE(post(_b->port(), notifyBody(tokenA)).status, 404);
        QTRY_COMPARE_WITH_TIMEOUT(_redis.ask({"DBSIZE"}), QByteArray(":0\r\n"), 10000);
    }

    // A Redis with a password, in a database of its own: both relays give them and serve as one.
    void passwordAndDatabase()
    {
        RedisProcess guarded("pass word");
        QVERIFY2(guarded.start(), qPrintable(guarded.failure()));
        const QString url = QStringLiteral("redis://:pass%20word@127.0.0.1:%1/3").arg(guarded.port());
        _a = relay(url);
        _b = relay(url);
        QTRY_VERIFY(up(*_a) && up(*_b));
        Client onA(_a->port(), tokenA);
        QTRY_COMPARE(guarded.ask({"PUBSUB", "NUMSUB", RelayCluster::channelOf(tokenA)}).count("\r\n:1\r\n"), 1);
        QCOMPARE(post(_b->port(), notifyBody(tokenA)).status, 200);
        QTRY_COMPARE(onA.received.size(), 1);
        QCOMPARE(guarded.ask({"DBSIZE"}, 3), QByteArray(":1\r\n")); // the token's rate bucket
        QCOMPARE(guarded.ask({"DBSIZE"}), QByteArray(":0\r\n"));
    }

    // A Redis that takes commands and keeps silent is not waited for past the deadline.
    void aSilentRedisIsNotWaitedFor()
    {
        Client onA(_a->port(), tokenA);
        Client onB(_b->port(), tokenB);
        QTRY_VERIFY(holders(tokenA) == 1 && holders(tokenB) == 1);
        QCOMPARE(_redis.ask({"CLIENT", "PAUSE", "10000", "ALL"}), QByteArray("+OK\r\n"));
        QElapsedTimer waited;
        waited.start();
        QCOMPARE(post(_a->port(), notifyBody(tokenA)).status, 200); // held here: delivered alone
        QCOMPARE(post(_a->port(), notifyBody(tokenB)).status, 503);
        QVERIFY2(waited.elapsed() < 8000, qPrintable(QString::number(waited.elapsed()))); // well before the pause ends
        QTRY_COMPARE(onA.received.size(), 1);
    }

    // Without Redis a relay judges by the bindings it knows, those it saw made before and those
    // made on it meanwhile, and a Redis that comes back empty gets them again from it.
    void bindingsWhileRedisIsAway()
    {
        const QString owner = QStringLiteral("owner");
        const QString stranger = QStringLiteral("stranger");
        Client boundBefore(_a->port(), tokenA, owner);
        _redis.stop();
        QTRY_VERIFY(!up(*_a) && !up(*_b));
        Client refused(_a->port(), tokenA, stranger, refusedAsBound);
        Client boundMeanwhile(_a->port(), tokenB, owner);

        QVERIFY2(_redis.start(), qPrintable(_redis.failure()));
        QTRY_VERIFY_WITH_TIMEOUT(up(*_a) && up(*_b), 15000);
        QTRY_COMPARE(binding(tokenA), boundTo("owner"));
        QTRY_COMPARE(binding(tokenB), boundTo("owner"));
        for (const QString& token : {tokenA, tokenB}) {
            Client refusedElsewhere(_b->port(), token, stranger, refusedAsBound);
        }
        QTRY_VERIFY(holders(tokenA) == 1 && holders(tokenB) == 1);
        QCOMPARE(post(_b->port(), notifyBody(tokenA)).status, 200);
        QCOMPARE(post(_b->port(), notifyBody(tokenB)).status, 200);
        QTRY_COMPARE(boundBefore.received.size(), 1);
        QTRY_COMPARE(boundMeanwhile.received.size(), 1);
    }

    void redisGoesAwayAndComesBack()
    {
        Client onA(_a->port(), tokenA);
        Client onB(_b->port(), tokenB);
        QTRY_VERIFY(holders(tokenA) == 1 && holders(tokenB) == 1);

        _redis.stop();
        QTRY_VERIFY(!up(*_a) && !up(*_b));
        // Held here: delivered as ever. Held elsewhere, perhaps: the sender hears the relay is unavailable.
        QCOMPARE(post(_a->port(), notifyBody(tokenA)).status, 200);
        QTRY_COMPARE(onA.received.size(), 1);
        QCOMPARE(post(_a->port(), notifyBody(tokenB)).status, 503);
        Client meanwhile(_b->port(), tokenB); // a socket registered while Redis is away
        QCOMPARE(post(_b->port(), notifyBody(tokenB)).status, 200);
        QTRY_COMPARE(meanwhile.received.size(), 1);

        QVERIFY2(_redis.start(), qPrintable(_redis.failure()));
        QTRY_VERIFY_WITH_TIMEOUT(up(*_a) && up(*_b), 15000);
        QTRY_VERIFY(holders(tokenA) == 1 && holders(tokenB) == 1);
        QCOMPARE(post(_a->port(), notifyBody(tokenB)).status, 200);
        QCOMPARE(post(_b->port(), notifyBody(tokenA)).status, 200);
        QTRY_COMPARE(meanwhile.received.size(), 2);
        QTRY_COMPARE(onA.received.size(), 2);
        QVERIFY(onB.received.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRelayCluster)
#include "test_relay_cluster.moc"
