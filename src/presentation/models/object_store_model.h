#pragma once

#include "core/owned_task.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <exception>

class AppLocalizations;

// The settings screen's object store section: the five settings files travel through, tested by
// storing, reading back and deleting a small object before they are kept, and what failed said
// plainly (the keys, the bucket, the network, the certificate). The secret key is never shown.
class ObjectStoreModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString endpoint READ endpoint NOTIFY loaded)
    Q_PROPERTY(QString bucket READ bucket NOTIFY loaded)
    Q_PROPERTY(QString region READ region NOTIFY loaded)
    Q_PROPERTY(QString accessKey READ accessKey NOTIFY loaded)
    // A secret key is stored: an empty field keeps it.
    Q_PROPERTY(bool secretStored READ secretStored NOTIFY loaded)
    Q_PROPERTY(bool testing READ testing NOTIFY resultChanged)
    Q_PROPERTY(QString resultText READ resultText NOTIFY resultChanged)
    Q_PROPERTY(bool resultOk READ resultOk NOTIFY resultChanged)

public:
    explicit ObjectStoreModel(const AppLocalizations& texts, QObject* parent = nullptr);

    const QString& endpoint() const { return _endpoint; }
    const QString& bucket() const { return _bucket; }
    const QString& region() const { return _region; }
    const QString& accessKey() const { return _accessKey; }
    bool secretStored() const { return _secretStored; }
    bool testing() const { return _testing; }
    const QString& resultText() const { return _resultText; }
    bool resultOk() const { return _resultOk; }

    // Blanks around each field are dropped; an empty secret key keeps the stored one. The
    // settings are kept only once the test passed.
    Q_INVOKABLE void testAndSave(const QString& endpoint, const QString& bucket, const QString& region,
                                 const QString& accessKey, const QString& secretKey);
    OwnedTask<> probeAndKeep(QString endpoint, QString bucket, QString region, QString accessKey, QString secretKey);
    OwnedTask<> _load();

    const TaskOwner& taskOwner() const { return _tasks; }

Q_SIGNALS:
    void loaded();
    void resultChanged();

private:
    void _setResult(QString text, bool ok);

    const AppLocalizations& _texts;
    QString _endpoint;
    QString _bucket;
    QString _region;
    QString _accessKey;
    bool _secretStored = false;
    bool _testing = false;
    QString _resultText;
    bool _resultOk = false;
    TaskOwner _tasks{QStringLiteral("ObjectStore")};
};
