#include "account_model.h"

#include "screen_texts.h"

#include "core/config/app_config.h"
#include "l10n/app_localizations.h"
#include "messaging/account_setup.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/flag_state.h"

namespace {

std::optional<Account> currentAccount(AppScope* scope)
{
    return scope->auth()->account();
}

// "host:port", the host alone without a port, "" while no host is named.
QString server(const std::optional<QString>& host, const std::optional<QString>& port)
{
    if (host.value_or(QString()).isEmpty())
        return {};
    return port.value_or(QString()).isEmpty() ? *host : *host + u':' + *port;
}

} // namespace

AccountModel::AccountModel(AppScope* scope, const AppLocalizations& texts, QObject* parent) :
    QObject(parent), _scope(scope), _texts(texts)
{
    // Signed in anew, perhaps with other servers.
    connect(scope->auth(), &AuthNotifier::valueChanged, this, [this] {
        _imapServer.clear();
        _smtpServer.clear();
        Q_EMIT accountChanged();
        _tasks.start(load(), QStringLiteral("account settings"));
    });
    _tasks.start(load(), QStringLiteral("account settings"));
}

OwnedTask<> AccountModel::load()
{
    const std::optional<QString> key = co_await AppConfig::getPublicKey();
    _publicKey = key;
    Q_EMIT keyChanged();
    const std::optional<AppConfig::Credentials> settings = co_await AppConfig::loadCredentials();
    // Only the settings of the account signed in now.
    const bool current = settings && settings->email == email();
    _imapServer = current ? server(settings->imapHost, settings->imapPort) : QString();
    _smtpServer = current ? server(settings->smtpHost, settings->smtpPort) : QString();
    Q_EMIT accountChanged();
}

bool AccountModel::hasAccount() const
{
    return currentAccount(_scope).has_value();
}

QString AccountModel::displayName() const
{
    const auto account = currentAccount(_scope);
    return account ? account->displayName : QString();
}

QString AccountModel::avatarLetter() const
{
    return ScreenTexts::avatarLetter(displayName());
}

QString AccountModel::email() const
{
    const auto account = currentAccount(_scope);
    return account ? account->email : QString();
}

QString AccountModel::imapServer() const
{
    const auto account = currentAccount(_scope);
    if (!account)
        return {};
    return _imapServer.isEmpty() ? server(account->imapHost, QString::number(account->imapPort)) : _imapServer;
}

QString AccountModel::smtpServer() const
{
    const auto account = currentAccount(_scope);
    if (!account)
        return {};
    return _smtpServer.isEmpty() ? server(account->smtpHost, QString::number(account->smtpPort)) : _smtpServer;
}

QString AccountModel::keyDisplay(const QString& key)
{
    if (key.size() <= 120)
        return key;
    return key.left(60) + u'…' + key.right(40);
}

void AccountModel::saveName(const QString& text)
{
    _tasks.start(storeName(text), QStringLiteral("display name"));
}

OwnedTask<> AccountModel::storeName(QString text)
{
    const QString name = text.trimmed();
    std::optional<Account> account = currentAccount(_scope);
    // The demo account is not stored: nothing to save it to.
    if (!account || name.isEmpty() || name == account->displayName || _saving || _scope->demoMode()->value())
        co_return;
    _saving = true;
    Q_EMIT savingChanged();
    // A failed write keeps the ring: the stored name is unchanged and nothing claims success.
    AccountSetup::rename(*account, name);
    _scope->auth()->invalidate();
    _saving = false;
    Q_EMIT savingChanged();
    Q_EMIT notice(_texts.nameSaved());
}

void AccountModel::copyAddress()
{
    ScreenTexts::copyToClipboard(email());
    Q_EMIT notice(_texts.copied());
}

void AccountModel::copyKey()
{
    if (!_publicKey)
        return;
    ScreenTexts::copyToClipboard(*_publicKey);
    Q_EMIT notice(_texts.keyCopied());
}
