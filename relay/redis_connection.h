#pragma once

#include <QByteArrayList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

struct redisAsyncContext;
struct redisReply;
class QSocketNotifier;

// Where the shared Redis is: redis://[:PASSWORD@]HOST[:PORT][/DB].
struct RedisAddress {
    QString host;
    quint16 port = 6379;
    int database = 0;
    QByteArray password;

    // Empty when `url` is not of that form.
    static std::optional<RedisAddress> parse(const QString& url);
    // host:port/db, never the password: for the log.
    QString display() const;
};

// One asynchronous hiredis connection run by Qt's event loop: commands go out as they come, each
// reply reaches its callback, and a lost connection is made again with back-off. A callback gets
// nullptr when the connection went away before the reply came; a SUBSCRIBE's callback gets every
// message of its channel until "unsubscribe" or nullptr. It is up once Redis has taken the
// password and the database.
class RedisConnection : public QObject {
    Q_OBJECT

public:
    using Reply = std::function<void(const redisReply*)>;

    explicit RedisConnection(RedisAddress address, QString role, QObject* parent = nullptr);
    ~RedisConnection() override;

    void start();
    bool isUp() const { return _up; }
    // Sends `arguments` as one command; without a connection `done` gets nullptr at once.
    void command(const QByteArrayList& arguments, Reply done = {});

    static constexpr int firstRetryMs = 250;
    static constexpr int lastRetryMs = 8000;

Q_SIGNALS:
    void up();

private:
    static void _onConnect(const redisAsyncContext* context, int status);
    static void _onDisconnect(const redisAsyncContext* context, int status);
    static void _onReply(redisAsyncContext* context, void* reply, void* handler);
    // hiredis's hooks for watching its socket: reading or writing, on or off.
    template <bool read, bool on>
    static void _watch(void* self);
    static void _cleanup(void* self);

    void _connect();
    void _ready();
    void _lost(const QString& reason);
    void _setNotifier(QSocketNotifier*& notifier, bool on, bool read);

    RedisAddress _address;
    QString _role; // which of a relay's connections, for the log
    redisAsyncContext* _context = nullptr;
    QSocketNotifier* _read = nullptr;
    QSocketNotifier* _write = nullptr;
    QTimer _retry;
    int _retryMs = firstRetryMs;
    bool _connected = false; // commands may be sent
    bool _up = false; // and Redis took the password and the database
    bool _closing = false;
    bool _loggedDown = false;
};
