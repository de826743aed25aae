#include "app_config.h"

#include "core/completion.h"
#include "core/uuid.h"
#include "keychain_credential_store.h"

#include <QCoroSignal>
#include <QHash>

#include <exception>

namespace {

const QString accountEmailKey = QStringLiteral("account_email");
const QStringList credentialKeys = {
    accountEmailKey,           QStringLiteral("account_password"), QStringLiteral("imap_host"),
    QStringLiteral("imap_port"), QStringLiteral("imap_ssl"),       QStringLiteral("smtp_host"),
    QStringLiteral("smtp_port"), QStringLiteral("smtp_ssl"),
};

std::shared_ptr<SecureCredentialStore>& sharedStore()
{
    static std::shared_ptr<SecureCredentialStore> store;
    return store;
}

QString flagText(bool set)
{
    return set ? QStringLiteral("true") : QStringLiteral("false");
}

// A first generation in progress; later callers wait for its end instead of making their own.
struct Generation {
    Completion finished;
    std::optional<QString> value;
    std::exception_ptr error;
};

QHash<QString, std::shared_ptr<Generation>>& generations()
{
    static QHash<QString, std::shared_ptr<Generation>> running;
    return running;
}

} // namespace

std::shared_ptr<SecureCredentialStore> AppConfig::store()
{
    if (!sharedStore())
        sharedStore() = std::make_shared<KeychainCredentialStore>();
    return sharedStore();
}

void AppConfig::setStore(std::shared_ptr<SecureCredentialStore> store)
{
    sharedStore() = std::move(store);
}

QCoro::Task<std::optional<AppConfig::Credentials>> AppConfig::loadCredentials()
{
    const auto email = co_await accountEmail();
    if (!email)
        co_return std::nullopt;
    const auto secure = store();
    Credentials credentials{.email = *email};
    credentials.password = co_await secure->read(credentialKeys[1]);
    credentials.imapHost = co_await secure->read(credentialKeys[2]);
    credentials.imapPort = co_await secure->read(credentialKeys[3]);
    credentials.imapSsl = co_await secure->read(credentialKeys[4]);
    credentials.smtpHost = co_await secure->read(credentialKeys[5]);
    credentials.smtpPort = co_await secure->read(credentialKeys[6]);
    credentials.smtpSsl = co_await secure->read(credentialKeys[7]);
    co_return credentials;
}

namespace {

quint64& generationCounter()
{
    static quint64 counter = 0;
    return counter;
}

} // namespace

quint64 AppConfig::accountGeneration()
{
    return generationCounter();
}

QCoro::Task<std::optional<QString>> AppConfig::accountEmail()
{
    co_return co_await store()->read(accountEmailKey);
}

QCoro::Task<> AppConfig::saveCredentials(QString email, QString password, QString imapHost, int imapPort,
                                         QString smtpHost, int smtpPort, bool imapSsl, bool smtpSsl)
{
    ++generationCounter();
    const QStringList values = {email,    password, imapHost, QString::number(imapPort), flagText(imapSsl),
                                smtpHost, QString::number(smtpPort), flagText(smtpSsl)};
    const auto secure = store();
    for (qsizetype i = 0; i < credentialKeys.size(); ++i)
        co_await secure->write(credentialKeys[i], values[i]);
}

QCoro::Task<> AppConfig::logout()
{
    ++generationCounter();
    const auto secure = store();
    for (const QString& key : credentialKeys)
        co_await secure->remove(key);
}

QCoro::Task<> AppConfig::forgetKeys()
{
    const auto secure = store();
    co_await secure->remove(QStringLiteral("pgp_private_key"));
    co_await secure->remove(QStringLiteral("pgp_public_key"));
}

QCoro::Task<QString> AppConfig::getDeviceId()
{
    co_return co_await getOrCreateIdentifier(QStringLiteral("device_id"));
}

QCoro::Task<QString> AppConfig::getOrCreateIdentifier(QString key)
{
    if (const auto running = generations().value(key)) {
        co_await qCoro(&running->finished, &Completion::done);
        if (running->error)
            std::rethrow_exception(running->error);
        co_return QString(*running->value);
    }
    const auto generation = std::make_shared<Generation>();
    generations().insert(key, generation);
    try {
        const auto secure = store();
        auto value = co_await secure->read(key);
        if (!value) {
            value = newUuid();
            co_await secure->write(key, *value);
        }
        generation->value = value;
    } catch (...) {
        generation->error = std::current_exception();
    }
    generations().remove(key);
    generation->finished.finish();
    if (generation->error)
        std::rethrow_exception(generation->error);
    // A copy: QCoro moves from a non-const lvalue given to co_return, and the waiters read it still.
    co_return QString(*generation->value);
}

QCoro::Task<> AppConfig::savePgpKeys(QString privateKey, QString publicKey)
{
    const auto secure = store();
    co_await secure->write(QStringLiteral("pgp_private_key"), privateKey);
    co_await secure->write(QStringLiteral("pgp_public_key"), publicKey);
}

QCoro::Task<std::optional<QString>> AppConfig::getPublicKey()
{
    co_return co_await store()->read(QStringLiteral("pgp_public_key"));
}

QCoro::Task<std::optional<QString>> AppConfig::getPrivateKey()
{
    co_return co_await store()->read(QStringLiteral("pgp_private_key"));
}

std::optional<AppConfig::KnownProvider> AppConfig::detectProvider(const QString& email)
{
    static const QHash<QString, KnownProvider> providers = [] {
        const KnownProvider gmail{QStringLiteral("imap.gmail.com"), 993, QStringLiteral("smtp.gmail.com"), 587, true};
        const KnownProvider yandex{QStringLiteral("imap.yandex.ru"), 993, QStringLiteral("smtp.yandex.ru"), 587, false};
        const KnownProvider gmxNet{QStringLiteral("imap.gmx.net"), 993, QStringLiteral("mail.gmx.net"), 587, false};
        const KnownProvider outlook{QStringLiteral("outlook.office365.com"), 993, QStringLiteral("smtp.office365.com"),
                                    587, true};
        const KnownProvider icloud{QStringLiteral("imap.mail.me.com"), 993, QStringLiteral("smtp.mail.me.com"), 587, false};
        return QHash<QString, KnownProvider>{
            {QStringLiteral("gmail.com"), gmail},
            {QStringLiteral("googlemail.com"), gmail},
            {QStringLiteral("yandex.ru"), yandex},
            {QStringLiteral("ya.ru"), yandex},
            {QStringLiteral("mail.ru"), {QStringLiteral("imap.mail.ru"), 993, QStringLiteral("smtp.mail.ru"), 587, false}},
            {QStringLiteral("gmx.com"), {QStringLiteral("imap.gmx.com"), 993, QStringLiteral("mail.gmx.com"), 587, false}},
            {QStringLiteral("gmx.net"), gmxNet},
            {QStringLiteral("gmx.de"), gmxNet},
            {QStringLiteral("outlook.com"), outlook},
            {QStringLiteral("hotmail.com"), outlook},
            // The product's own mail domain, served by a hosted mail provider.
            {QStringLiteral("brivolan.app"), {QStringLiteral("imap.migadu.com"), 993, QStringLiteral("smtp.migadu.com"), 465, false}},
            {QStringLiteral("icloud.com"), icloud},
            {QStringLiteral("me.com"), icloud},
            {QStringLiteral("mac.com"), icloud},
        };
    }();
    const auto found = providers.constFind(email.section(u'@', -1).toLower());
    if (found == providers.constEnd())
        return std::nullopt;
    return *found;
}
