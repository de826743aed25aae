#include "object_store_model.h"

#include "error_texts.h"

#include "data/services/cloud_storage_service.h"
#include "l10n/app_localizations.h"

#include <QUrl>

ObjectStoreModel::ObjectStoreModel(const AppLocalizations& texts, QObject* parent) : QObject(parent), _texts(texts)
{
    _tasks.start(_load(), QStringLiteral("object store settings"));
}

OwnedTask<> ObjectStoreModel::_load()
{
    const CloudStorageService::Settings settings = co_await CloudStorageService::storedSettings();
    _endpoint = settings.endpoint;
    _bucket = settings.bucket;
    _region = settings.region;
    _accessKey = settings.accessKey;
    _secretStored = !settings.secretKey.isEmpty();
    Q_EMIT loaded();
}

void ObjectStoreModel::testAndSave(const QString& endpoint, const QString& bucket, const QString& region,
                                   const QString& accessKey, const QString& secretKey)
{
    if (!_testing)
        _tasks.start(probeAndKeep(endpoint, bucket, region, accessKey, secretKey), QStringLiteral("store test"));
}

OwnedTask<> ObjectStoreModel::probeAndKeep(QString endpoint, QString bucket, QString region, QString accessKey,
                                           QString secretKey)
{
    CloudStorageService::Settings settings{endpoint.trimmed(), bucket.trimmed(), region.trimmed(), accessKey.trimmed(),
                                           secretKey.trimmed()};
    _testing = true;
    _setResult(_texts.storageTesting(), false);
    if (settings.secretKey.isEmpty())
        settings.secretKey = (co_await CloudStorageService::storedSettings()).secretKey;
    const QUrl url(settings.endpoint);
    if (!settings.complete()) {
        _testing = false;
        _setResult(_texts.storageFieldsMissing(), false);
        co_return;
    }
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"https" && url.scheme() != u"http")) {
        _testing = false;
        _setResult(_texts.storageUnreachable(), false);
        co_return;
    }
    QString failure;
    try {
        co_await CloudStorageService::testSettings(settings);
        co_await CloudStorageService::saveSettings(settings);
    } catch (const std::exception& error) {
        failure = ErrorTexts::describe(error, _texts);
    }
    if (failure.isEmpty()) {
        _endpoint = settings.endpoint;
        _bucket = settings.bucket;
        _region = settings.region;
        _accessKey = settings.accessKey;
        _secretStored = true;
        Q_EMIT loaded();
    }
    _testing = false;
    _setResult(failure.isEmpty() ? _texts.storageWorks() : failure, failure.isEmpty());
}

void ObjectStoreModel::_setResult(QString text, bool ok)
{
    _resultText = std::move(text);
    _resultOk = ok;
    Q_EMIT resultChanged();
}
