#include "http_fetch.h"

#include "core/with_timeout.h"
#include "tls_trust.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

QCoro::Task<std::optional<QByteArray>> fetchOk(QUrl url, std::chrono::milliseconds limit)
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(trustedTlsConfiguration());
    const QPointer<QNetworkReply> reply = network.get(request);
    try {
        co_await withTimeout(qCoro(reply.get()).waitForFinished(), limit, QStringLiteral("HTTP timeout"));
    } catch (const AppError&) {
        if (reply)
            reply->abort();
        co_return std::nullopt;
    }
    std::unique_ptr<QNetworkReply> finished(reply.get());
    if (finished->error() != QNetworkReply::NoError ||
        finished->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return std::nullopt;
    co_return finished->readAll();
}
