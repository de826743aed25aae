#pragma once

#include "secure_credential_store.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

// The named secure values: mail credentials, the own key pair and the device identity.
class AppConfig {
public:
    // The mail settings as stored, all texts; readers parse the ports and flags.
    struct Credentials {
        QString email;
        std::optional<QString> password;
        std::optional<QString> imapHost;
        std::optional<QString> imapPort;
        std::optional<QString> imapSsl;
        std::optional<QString> smtpHost;
        std::optional<QString> smtpPort;
        std::optional<QString> smtpSsl;

        // Exactly "true" counts as set.
        bool imapSslEnabled() const { return imapSsl == QStringLiteral("true"); }
        bool smtpSslEnabled() const { return smtpSsl == QStringLiteral("true"); }
    };

    // The shared store; the system keychain unless one was set (tests, demo mode).
    static std::shared_ptr<SecureCredentialStore> store();
    static void setStore(std::shared_ptr<SecureCredentialStore> store);

    // Nothing when no account is set up ("account_email" absent).
    static QCoro::Task<std::optional<Credentials>> loadCredentials();
    // The signed-in account's address alone: one read of the store instead of all credentials.
    static QCoro::Task<std::optional<QString>> accountEmail();
    // Changes when an account signs in or out: what was read of the account before is stale.
    static quint64 accountGeneration();
    static QCoro::Task<> saveCredentials(QString email, QString password, QString imapHost, int imapPort,
                                         QString smtpHost, int smtpPort, bool imapSsl = true, bool smtpSsl = false);
    // Forgets the mail credentials; the key pair, device identity and everything else stay.
    static QCoro::Task<> logout();
    // Forgets the key pair: messages encrypted to it can no longer be read here.
    static QCoro::Task<> forgetKeys();

    static QCoro::Task<QString> getDeviceId();
    // A random identifier stored under `key`, made and stored on first use; overlapping first
    // calls get the same one.
    static QCoro::Task<QString> getOrCreateIdentifier(QString key);

    static QCoro::Task<> savePgpKeys(QString privateKey, QString publicKey);
    static QCoro::Task<std::optional<QString>> getPublicKey();

    // A known provider's servers, keyed by the lower-case mail domain.
    struct KnownProvider {
        QString imapHost;
        int imapPort;
        QString smtpHost;
        int smtpPort;
        bool oauth2;

        bool operator==(const KnownProvider&) const = default;
    };
    // The row for the domain after the last at-sign (the whole text without one), in any case.
    static std::optional<KnownProvider> detectProvider(const QString& email);
    static QCoro::Task<std::optional<QString>> getPrivateKey();
};
