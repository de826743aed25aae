/*
 * Tries mail servers with a user's credentials, and stores, renames or wipes the local account. A
 * trial signs in and out on a service made just for it, under one overall time limit; returning
 * means success, and failures come out as exceptions. Storing runs no trial itself, so a caller
 * that wants proven settings has to run both trials first.
 */
#include "account_setup.h"

#include "core/config/app_config.h"
#include "core/own_files.h"
#include "core/with_timeout.h"
#include "data/services/crypto_service.h"
#include "data/services/imap_service.h"
#include "data/services/smtp_service.h"
#include "data/services/storage_service.h"

#include <functional>
#include <memory>

namespace {

// The attempt owns its service: a connection given up at the limit may still be under way, and it
// ends with the service when the attempt does.
QCoro::Task<> signInAndOut(std::shared_ptr<ImapService> imap, QString email, QString password,
                           MailServerConfig servers)
{
    co_await imap->connect(email, servers.imapHost, password, quint16(servers.imapPort), servers.imapSsl);
    co_await imap->disconnect();
}

QCoro::Task<> signInAndOut(std::shared_ptr<SmtpService> smtp, QString email, QString password,
                           MailServerConfig servers)
{
    co_await smtp->connect(email, servers.smtpHost, password, quint16(servers.smtpPort), servers.smtpSsl);
    co_await smtp->disconnect();
}

// A server that stops answering is reported in the one time-out text, whichever limit ran out
// first: one of the service's own steps' or the attempt's, after which `close` drops the connection.
QCoro::Task<> attempt(QCoro::Task<> signInAndOut, std::function<void()> close, QString timeoutText)
{
    bool timedOut = false;
    // A time-out of either kind arrives as TimeoutError and has its text replaced; other errors,
    // such as a refused sign-in, pass through unchanged.
    try {
        co_await withTimeout(std::move(signInAndOut), AccountSetup::tryLimit, timeoutText, std::move(close));
    } catch (const TimeoutError&) {
        timedOut = true;
    }
    if (timedOut)
        throw TimeoutError(timeoutText);
}

} // namespace

QCoro::Task<> AccountSetup::tryImap(QString email, QString password, MailServerConfig servers, QString timeoutText)
{
    const auto imap = std::make_shared<ImapService>();
    // The sign-in and the closing callback each hold the service, so it still exists when the
    // limit runs out and the connection has to be dropped.
    co_await attempt(signInAndOut(imap, email, password, servers), [imap] { imap->dropConnection(); },
                     timeoutText);
}

QCoro::Task<> AccountSetup::trySmtp(QString email, QString password, MailServerConfig servers, QString timeoutText)
{
    const auto smtp = std::make_shared<SmtpService>();
    co_await attempt(signInAndOut(smtp, email, password, servers), [smtp] { smtp->dropConnection(); },
                     timeoutText);
}

// Works on its own copy and saves the whole record, so the caller's object keeps the old name.
void AccountSetup::rename(Account account, const QString& displayName)
{
    account.displayName = displayName;
    StorageService::saveAccount(account);
}

QCoro::Task<> AccountSetup::forgetLocalData()
{
    // The keys go first: if that throws, history and files are still untouched.
    co_await AppConfig::forgetKeys();
    StorageService::deleteHistory();
    OwnFiles::removeAll();
}

QCoro::Task<Account> AccountSetup::store(QString email, QString password, MailServerConfig servers)
{
    std::optional<QString> privateKey = co_await AppConfig::getPrivateKey();
    std::optional<QString> publicKey = co_await AppConfig::getPublicKey();
    // An existing pair is kept, so storing the account again does not change its keys. If either
    // half is missing both are replaced, since halves of different pairs do not fit together.
    if (!privateKey || !publicKey) {
        const CryptoService::KeyPair pair = CryptoService::generateKeyPair();
        privateKey = pair.privateKey;
        publicKey = pair.publicKey;
    }
    co_await AppConfig::saveCredentials(email, password, servers.imapHost, servers.imapPort, servers.smtpHost,
                                        servers.smtpPort, servers.imapSsl, servers.smtpSsl);
    co_await AppConfig::savePgpKeys(*privateKey, *publicKey);
    // The display name starts as the text before the "@", or the whole string if there is none.
    // The record is saved last, so an exception while saving credentials or keys leaves no new
    // account record behind.
    const Account account{.email = email,
                          .displayName = email.section(u'@', 0, 0),
                          .imapHost = servers.imapHost,
                          .imapPort = servers.imapPort,
                          .smtpHost = servers.smtpHost,
                          .smtpPort = servers.smtpPort,
                          .publicKey = publicKey,
                          .createdAt = DateTime::now()};
    StorageService::saveAccount(account);
    co_return account;
}
