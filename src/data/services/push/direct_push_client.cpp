/*
 * Keeps a web socket open to the push relay and turns its messages into a signal. initialize must
 * come first: it loads the token and secret that every registration sends, then connects and
 * starts the renewal timer. Each new connection registers once open, and an error or a closed
 * socket leads through the reconnect timer back to a fresh socket. notifyRecipient stands apart:
 * it posts over HTTPS with its own network manager and needs no open socket.
 */
#include "direct_push_client.h"

#include "core/app_error.h"
#include "core/config/app_config.h"
#include "core/config/deployment_config.h"
#include "core/config/preference_store.h"
#include "core/log/diagnostic_log.h"
#include "core/net/tls_trust.h"
#include "core/with_timeout.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QWebSocket>

#include <memory>

namespace {

QUrl relayUrl(const char* scheme, const char* path)
{
    return QUrl(QString::fromLatin1(scheme) + QStringLiteral("://") + DeploymentConfig::pushHost() +
                QString::fromLatin1(path));
}

} // namespace

DirectPushClient::DirectPushClient(QObject* parent) : QObject(parent)
{
    // An error followed by the end of the socket restarts one timer: one reconnect, not two.
    _reconnectTimer.setSingleShot(true);
    connect(&_reconnectTimer, &QTimer::timeout, this, &DirectPushClient::_connect);
    // Repeats, unlike the reconnect timer, so a connection that stays up registers again at each
    // interval.
    connect(&_renewTimer, &QTimer::timeout, this, &DirectPushClient::_register);
}

DirectPushClient::~DirectPushClient()
{
    if (_channel) {
        // Detached before the abort, so that no signal of the closing socket reaches an object
        // being destroyed.
        QObject::disconnect(_channel, nullptr, this, nullptr);
        _channel->abort();
        delete _channel;
    }
}

QCoro::Task<> DirectPushClient::initialize()
{
    // The object may be deleted during either await, so members are touched only after the check
    // below.
    const QPointer<DirectPushClient> self(this);
    const QString token = co_await _getOrCreateToken();
    const QString secret = co_await AppConfig::getOrCreateIdentifier(QStringLiteral("direct_push_token_secret"));
    if (!self)
        co_return;
    _ownToken = token;
    _tokenSecret = secret;
    // Only the first eight characters of the token are logged.
    DiagnosticLog::write(QStringLiteral("[Push] own token=") + token.left(8) + QStringLiteral("…"));
    _connect();
    _renewTimer.start(renewInterval);
}

QCoro::Task<QString> DirectPushClient::_getOrCreateToken()
{
    co_return co_await AppConfig::getOrCreateIdentifier(QStringLiteral("direct_push_own_token"));
}

void DirectPushClient::_connect()
{
    if (_channel) {
        // Without this, aborting the old socket could signal its end and schedule another
        // reconnect, which would tear down the new connection.
        QObject::disconnect(_channel, nullptr, this, nullptr);
        _channel->abort();
        _channel->deleteLater();
    }
    auto* channel = new QWebSocket;
    _channel = channel;
    channel->setSslConfiguration(trustedTlsConfiguration());
    // The register message waits for the open socket: sent earlier, it would be lost.
    connect(channel, &QWebSocket::connected, this, &DirectPushClient::_register);
    connect(channel, &QWebSocket::textMessageReceived, this, &DirectPushClient::onMessage);
    connect(channel, &QWebSocket::disconnected, this, &DirectPushClient::_scheduleReconnect);
    // The captured socket is still valid here: _connect and the destructor cut this connection
    // before they delete it.
    connect(channel, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, channel] {
        DiagnosticLog::write(QStringLiteral("[Push] connect error: ") + channel->errorString());
        _scheduleReconnect();
    });
    channel->open(relayUrl("wss", "/ws"));
}

void DirectPushClient::_register()
{
    // Reached by the renewal timer too, which may fire between two connections.
    if (!_channel || _channel->state() != QAbstractSocket::ConnectedState)
        return; // the next connection registers
    const QJsonObject registration{{QStringLiteral("type"), QStringLiteral("register")},
                                   {QStringLiteral("token"), _ownToken.value_or(QString())},
                                   {QStringLiteral("secret"), _tokenSecret}};
    _channel->sendTextMessage(QString::fromUtf8(QJsonDocument(registration).toJson(QJsonDocument::Compact)));
}

void DirectPushClient::_scheduleReconnect()
{
    // The failed socket is left as it is until the timer fires and _connect replaces it. A further
    // call starts the delay anew.
    _reconnectTimer.start(reconnectDelay);
    DiagnosticLog::write(QStringLiteral("[Push] WS reconnecting in 15s…"));
}

void DirectPushClient::onMessage(const QString& data)
{
    // Text that is not JSON gives a null document with an empty object, so the check below drops
    // it, as it does an array or a type that is no string. Unknown types pass without effect.
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8());
    const QJsonValue type = document.object().value(QStringLiteral("type"));
    if (!document.isObject() || !type.isString())
        return;
    if (type.toString() == u"registered") {
        DiagnosticLog::write(QStringLiteral("[Push] WS registered ✓"));
    } else if (type.toString() == u"new_message") {
        DiagnosticLog::write(
            QStringLiteral("[Push] WS new_message from=") +
            DiagnosticLog::addressTag(document.object().value(QStringLiteral("from")).toVariant().toString()));
        // The signal carries no data: the sender goes only to the log, as a tag.
        Q_EMIT newMessage();
    } else if (type.toString() == u"error") {
        DiagnosticLog::write(QStringLiteral("[Push] WS refused: ") +
                             document.object().value(QStringLiteral("error")).toVariant().toString());
    }
}

QCoro::Task<> DirectPushClient::notifyRecipient(QString from, QString token)
{
    // Lives in the coroutine's frame across the await and owns the reply, so an unfinished reply
    // is deleted with it on return.
    QNetworkAccessManager network;
    QNetworkRequest request(relayUrl("https", "/push/notify"));
    request.setSslConfiguration(trustedTlsConfiguration());
    // Redirects are not followed, so the secret header stays with the relay's host; a 302 is just
    // logged as the status.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-Push-Secret", DeploymentConfig::pushSecret().toUtf8());
    const QJsonObject body{{QStringLiteral("token"), token}, {QStringLiteral("from"), from}};
    const QPointer<QNetworkReply> reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    try {
        co_await withTimeout(qCoro(reply.get()).waitForFinished(), notifyLimit,
                             QStringLiteral("notify timed out after 5 s"));
    } catch (const AppError& error) {
        // The error is only logged here; what follows goes by the state of the reply, not by the
        // exception.
        DiagnosticLog::write(QStringLiteral("[Push] notify error: ") + error.message());
    }
    if (!reply || !reply->isFinished()) {
        if (reply)
            reply->abort();
        co_return;
    }
    // Declared after the manager, so the reply is deleted first and not a second time by its
    // parent.
    std::unique_ptr<QNetworkReply> finished(reply.get());
    const QVariant status = finished->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status exists whenever the server answered, so a 403 is logged as a number; a refused
    // connection has none and logs its error text.
    if (status.isValid())
        DiagnosticLog::write(QStringLiteral("[Push] notify → ") + QString::number(status.toInt()));
    else
        DiagnosticLog::write(QStringLiteral("[Push] notify error: ") + finished->errorString());
}

void DirectPushClient::saveContactToken(const QString& email, const QString& token)
{
    PreferenceStore::setContactPushToken(email, token);
}

std::optional<QString> DirectPushClient::getContactToken(const QString& email)
{
    // Nothing is cached here: each call asks the store.
    return PreferenceStore::contactPushToken(email);
}
