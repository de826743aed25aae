// brivolan-relay: the push relay installations register with and senders notify through.
#include "relay_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdio>
#include <sys/resource.h>

namespace {

// For errors at startup only: std::exit runs no destructors of main's locals, so neither the
// server nor the application is wound down.
[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "brivolan-relay: %s\n", qPrintable(message));
    std::exit(2);
}

// Comes back only when the file could be opened; otherwise the process ends in fail(). An empty
// file gives an empty array, which callers check for themselves.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

// One socket per installation: take every file descriptor the system allows.
void raiseDescriptorLimit()
{
    // Raising the soft limit up to the hard one needs no privilege. When either call fails the
    // relay goes on with the limit it has.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // GLib's loop walks every descriptor on each turn: with thousands of sockets open it costs the
    // relay three quarters of its time. Qt's own loop does far less per turn.
    qputenv("QT_NO_GLIB", "1");
    // This constructor chooses the event loop, so QT_NO_GLIB has to be set before it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brivolan-relay"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Push relay: WebSocket \"/ws\" and POST \"/push/notify\" on one port.\n"
                       "The shared secret comes from BRIVOLAN_RELAY_SECRET or --secret-file; there is no default.\n"
                       "Relays given one Redis (--redis or BRIVOLAN_RELAY_REDIS) serve as one."));
    parser.addHelpOption();
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address to listen on."),
                                    QStringLiteral("address"), QStringLiteral("0.0.0.0"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port (0 picks a free one)."),
                                  QStringLiteral("port"), QStringLiteral("443"));
    const QCommandLineOption cert(QStringLiteral("cert"), QStringLiteral("TLS certificate chain (PEM)."),
                                  QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("TLS private key (PEM)."),
                                 QStringLiteral("file"));
    const QCommandLineOption secretFile(QStringLiteral("secret-file"), QStringLiteral("File holding the push secret."),
                                        QStringLiteral("file"));
    const QCommandLineOption plain(QStringLiteral("plain"),
                                   QStringLiteral("No TLS; allowed only on a loopback address (tests)."));
    const QCommandLineOption pingSeconds(QStringLiteral("ping-seconds"),
                                         QStringLiteral("WebSocket ping interval in seconds."),
                                         QStringLiteral("seconds"), QStringLiteral("30"));
    const QCommandLineOption redis(
        QStringLiteral("redis"),
        QStringLiteral("Redis shared with the other relays: redis://HOST[:PORT][/DB]. A password belongs in "
                       "BRIVOLAN_RELAY_REDIS (redis://:PASSWORD@HOST...), where no process list shows it."),
        QStringLiteral("url"));
    parser.addOptions({listen, port, cert, key, secretFile, plain, pingSeconds, redis});
    // Ends the process itself on --help or an unknown option, so the code below sees only options
    // that parsed.
    parser.process(app);

    RelayServer::Settings settings;
    // --secret-file wins over the environment. Only the file's content is trimmed, since a text
    // file mostly ends in a newline that is no part of the secret; a file of nothing but white
    // space therefore counts as no secret.
    settings.secret =
        parser.isSet(secretFile) ? readFile(parser.value(secretFile)).trimmed() : qgetenv("BRIVOLAN_RELAY_SECRET");
    if (settings.secret.isEmpty())
        fail(QStringLiteral("no push secret: set BRIVOLAN_RELAY_SECRET or --secret-file"));
    // toInt() gives 0 for text that is no number, so "abc" is caught by the same check as 0 and
    // negative values. The default of 30 becomes 30000 ms.
    settings.pingIntervalMs = parser.value(pingSeconds).toInt() * 1000;
    if (settings.pingIntervalMs <= 0)
        fail(QStringLiteral("--ping-seconds must be a positive number"));

    // The option wins over the environment even when its value is empty, so --redis "" makes this
    // relay serve alone.
    const QString redisUrl = parser.isSet(redis) ? parser.value(redis) : qEnvironmentVariable("BRIVOLAN_RELAY_REDIS");
    if (!redisUrl.isEmpty()) {
        settings.redis = RedisAddress::parse(redisUrl);
        if (!settings.redis)
            fail(QStringLiteral("not a Redis address (redis://HOST[:PORT][/DB]): ") + redisUrl.section(u'@', -1));
    }

    const QHostAddress address(parser.value(listen));
    if (address.isNull())
        fail(QStringLiteral("not an address: ") + parser.value(listen));
    if (parser.isSet(plain)) {
        if (!address.isLoopback())
            fail(QStringLiteral("--plain is only allowed on a loopback address"));
    } else {
        if (!parser.isSet(cert) || !parser.isSet(key))
            fail(QStringLiteral("TLS needs --cert and --key (or --plain on loopback)"));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Neither the certificate nor the key reports a parse error by itself: bad PEM gives an
        // empty chain or a null key, which the check below turns into a failure. The key is read
        // as RSA.
        tls.setLocalCertificateChain(QSslCertificate::fromData(readFile(parser.value(cert)), QSsl::Pem));
        tls.setPrivateKey(QSslKey(readFile(parser.value(key)), QSsl::Rsa, QSsl::Pem));
        if (tls.localCertificateChain().isEmpty() || tls.privateKey().isNull())
            fail(QStringLiteral("the certificate or key cannot be read"));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients have no certificates
        settings.tls = tls;
    }
    raiseDescriptorLimit();

    // Noted here for the message at the end, because the next line moves the settings away.
    const bool tls = settings.tls.has_value();
    RelayServer server(std::move(settings));
    bool portOk = false;
    const int portNumber = parser.value(port).toInt(&portOk);
    // The range is checked before the cast to quint16, which would wrap: 70000 would become port
    // 4464.
    if (!portOk || portNumber < 0 || portNumber > 65535)
        fail(QStringLiteral("not a port: ") + parser.value(port));
    if (!server.listen(address, quint16(portNumber)))
        fail(QStringLiteral("cannot listen: ") + server.errorString());
    // Prints the port the server reports rather than the one asked for, so that --port 0 shows
    // which one was picked.
    std::printf("brivolan-relay listening on %s:%u (%s%s)\n", qPrintable(address.toString()), server.port(),
                tls ? "tls" : "plain", redisUrl.isEmpty() ? "" : ", shared through Redis");
    // Standard output is buffered when it goes to a pipe or file; without the flush, a program
    // waiting for this line might not see it while the relay runs.
    std::fflush(stdout);
    return app.exec();
}
