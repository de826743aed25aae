/*
 * Asks an https server for version.json and turns the reply into an offer when its build is above
 * the local one. check() builds the address and awaits the download, then _offerFrom() judges the
 * bytes without any network access. Failures along the way end as an empty optional.
 */
#include "update_service.h"

#include "core/net/http_fetch.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cmath>

namespace {

bool isHttps(const QUrl& url)
{
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

} // namespace

qint64 UpdateService::_buildNumber(const QJsonValue& build)
{
    if (build.isDouble()) {
        const double number = build.toDouble();
        // The bound stays below 2^53, up to which a double holds whole numbers exactly. 12.0 gives
        // 12, while 12.5 and 1e16 give 0.
        return std::trunc(number) == number && std::abs(number) < 9e15 ? qint64(number) : 0;
    }
    bool ok = false;
    const qint64 number = build.toString().toLongLong(&ok, 10);
    return ok ? number : 0;
}

std::optional<UpdateService::Offer> UpdateService::_offerFrom(const QByteArray& manifest, const QString& localBuild,
                                                              const QString& languageCode)
{
    const QJsonDocument document = QJsonDocument::fromJson(manifest);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // A present member of the wrong type ends the check; an absent one is the empty text.
    auto text = [&object](const char* name) -> std::optional<QString> {
        // A JSON null counts as present, so it ends the check like a number would.
        const QJsonValue value = object.value(QLatin1String(name));
        if (value.isUndefined())
            return QString();
        if (!value.isString())
            return std::nullopt;
        return value.toString();
    };
    bool localOk = false;
    qint64 local = localBuild.toLongLong(&localOk, 10);
    if (!localOk)
        local = 0;
    // An absent or unreadable build counts as 0, so it is never above a local build of 0 or more.
    if (local >= _buildNumber(object.value(QLatin1String("build"))))
        return std::nullopt;
    const auto version = text("version");
    const auto url = text("url");
    const auto notes = text(languageCode.startsWith(u"ru") ? "notes_ru" : "notes_en");
    if (!version || !url || !notes)
        return std::nullopt;
    return Offer{*version, *notes, isHttps(QUrl(*url)) ? *url : QString()};
}

QCoro::Task<std::optional<UpdateService::Offer>>
UpdateService::check(QString baseUrl, QString localBuild, QString languageCode, std::chrono::milliseconds limit)
{
    const QUrl base(baseUrl);
    if (!isHttps(base))
        co_return std::nullopt;
    QUrl url = base;
    url.setPath(base.path().endsWith(u'/') ? base.path() + QStringLiteral("version.json")
                                           : base.path() + QStringLiteral("/version.json"));
    const std::optional<QByteArray> manifest = co_await fetchOk(url, limit);
    if (!manifest)
        co_return std::nullopt;
    co_return _offerFrom(*manifest, localBuild, languageCode);
}
