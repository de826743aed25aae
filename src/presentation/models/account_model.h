#pragma once

#include "core/owned_task.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <optional>

class AppLocalizations;
class AppScope;

// The account screen: the display name and its saving, the address and servers, and the own
// public key shown and copied to share it out of band.
class AccountModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY accountChanged)
    // The name as the account holds it (the field starts with it).
    Q_PROPERTY(QString displayName READ displayName NOTIFY accountChanged)
    Q_PROPERTY(QString avatarLetter READ avatarLetter NOTIFY accountChanged)
    Q_PROPERTY(QString email READ email NOTIFY accountChanged)
    Q_PROPERTY(QString imapServer READ imapServer NOTIFY accountChanged)
    Q_PROPERTY(QString smtpServer READ smtpServer NOTIFY accountChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY keyChanged)
    // The key as shown: whole up to 120 characters, else its first 60, "…" and its last 40.
    Q_PROPERTY(QString keyText READ keyText NOTIFY keyChanged)

public:
    AccountModel(AppScope* scope, const AppLocalizations& texts, QObject* parent = nullptr);

    bool hasAccount() const;
    QString displayName() const;
    QString avatarLetter() const;
    QString email() const;
    // "host:port" as the connection uses them: from the stored mail settings, which the account
    // record's copy may lack; the record's copy where there are none (the demo).
    QString imapServer() const;
    QString smtpServer() const;
    bool saving() const { return _saving; }
    bool hasKey() const { return _publicKey.has_value(); }
    QString publicKey() const { return _publicKey.value_or(QString()); }
    QString keyText() const { return keyDisplay(publicKey()); }

    // Stores the name, blanks around it removed; nothing when it is empty or unchanged.
    Q_INVOKABLE void saveName(const QString& text);
    OwnedTask<> storeName(QString text);
    Q_INVOKABLE void copyAddress();
    // The whole key, never the shortened form.
    Q_INVOKABLE void copyKey();
    // Reads the own key and the mail servers again.
    OwnedTask<> load();

    static QString keyDisplay(const QString& key);

    const TaskOwner& taskOwner() const { return _tasks; }

Q_SIGNALS:
    void accountChanged();
    void savingChanged();
    void keyChanged();
    void notice(const QString& text);

private:
    QPointer<AppScope> _scope;
    const AppLocalizations& _texts;
    bool _saving = false;
    std::optional<QString> _publicKey;
    // From the stored mail settings; "" before they are read and where they name no host.
    QString _imapServer;
    QString _smtpServer;
    TaskOwner _tasks{QStringLiteral("Account")};
};
