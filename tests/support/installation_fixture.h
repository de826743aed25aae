#pragma once

#include "core/config/app_config.h"
#include "core/config/memory_credential_store.h"
#include "data/services/crypto_service.h"
#include "data/services/storage_service.h"
#include "test_support.h"

#include <QTemporaryDir>

#include <memory>

// A signed-in installation in a scratch folder: database, preferences, credentials held in
// memory (the servers unreachable unless given), the account row and a key pair.
struct InstallationFixture {
    QTemporaryDir home;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    CryptoService::KeyPair keys = CryptoService::generateKeyPair();

    explicit InstallationFixture(const QString& email, const QString& password = QStringLiteral("p"),
                                 const QString& host = QStringLiteral("127.0.0.1"), int imapPort = 1, int smtpPort = 1)
    {
        qputenv("BRIVOLAN_HOME", home.path().toUtf8());
        StorageService::setDatabasesDirectory(home.path());
        AppConfig::setStore(store);
        runTask(AppConfig::saveCredentials(email, password, host, imapPort, host, smtpPort, true, true));
        Account account;
        account.email = email;
        account.displayName = email.section(u'@', 0, 0);
        account.createdAt = DateTime::now();
        StorageService::saveAccount(account);
        runTask(AppConfig::savePgpKeys(keys.privateKey, keys.publicKey));
    }
};
