#include "sign_in_model.h"

#include "app_password_hints.h"
#include "core/app_error.h"
#include "core/log/diagnostic_log.h"
#include "core/with_timeout.h"
#include "error_texts.h"
#include "data/services/ispdb_service.h"
#include "l10n/app_localizations.h"
#include "messaging/account_setup.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/auth_notifier.h"
#include "setup_fields.h"

namespace {

QString gmxSignupUrl()
{
    const QString configured = qEnvironmentVariable("BRIVOLAN_GMX_SIGNUP_URL");
    return configured.isEmpty() ? QStringLiteral("https://signup.gmx.com/") : configured;
}

} // namespace

SignInModel::SignInModel(AppScope* scope, const AppLocalizations& texts, Detect detect, std::optional<Guide> guide,
                         QObject* parent) :
    QObject(parent),
    _scope(scope), _texts(texts), _detect(std::move(detect)), _isLogin(!guide), _guide(guide.value_or(Guide{}))
{
}

SignInModel* SignInModel::login(AppScope* scope, const AppLocalizations& texts, Detect detect, QObject* parent)
{
    return new SignInModel(scope, texts, std::move(detect), std::nullopt, parent);
}

SignInModel* SignInModel::gmx(AppScope* scope, const AppLocalizations& texts, Detect detect, QObject* parent)
{
    const QString domain = QStringLiteral("gmx.com");
    return new SignInModel(scope, texts, std::move(detect),
                           Guide{.providerName = QStringLiteral("GMX"),
                                 .domain = domain,
                                 .steps = AppPasswordHints::toVariant(AppPasswordHints::gmxSteps(domain, texts)),
                                 .signupUrl = gmxSignupUrl()},
                           parent);
}

QString SignInModel::emailPlaceholder() const
{
    return _texts.emailPlaceholder(_guide.domain);
}

void SignInModel::setEmail(const QString& email)
{
    _email = email;
    Q_EMIT fieldsChanged();
    // Detection reads the address as typed: a trailing blank is no known domain.
    const std::optional<AppConfig::KnownProvider> provider = _detect(email);
    const bool same =
        provider.has_value() == _provider.has_value() &&
        (!provider || (provider->imapHost == _provider->imapHost && provider->oauth2 == _provider->oauth2));
    if (same)
        return;
    _provider = provider;
    Q_EMIT providerChanged();
}

void SignInModel::setPassword(const QString& password)
{
    _password = password;
    Q_EMIT fieldsChanged();
}

bool SignInModel::_checkFields()
{
    _emailError = SetupFields::addressError(_texts, _email);
    _passwordError.clear();
    if (_password.isEmpty())
        _passwordError = _isLogin ? _texts.errorEmptyPassword() : _texts.errorEmptyAppPassword();
    Q_EMIT stateChanged();
    return _emailError.isEmpty() && _passwordError.isEmpty();
}

OwnedTask<bool> SignInModel::signIn()
{
    if (_busy || !_checkFields())
        co_return false;
    const QString email = _email.trimmed();
    if (_isLogin) {
        if (!_provider) {
            configureManually();
            co_return false;
        }
        co_return co_await _run(email, _password, *_provider);
    }
    std::optional<AppConfig::KnownProvider> provider = _detect(email);
    if (!provider)
        provider = _detect(_guide.domain);
    if (!provider) {
        _errorText = _texts.errorProviderDetection(_guide.domain);
        Q_EMIT stateChanged();
        co_return false;
    }
    co_return co_await _run(email, _password.trimmed(), *provider);
}

OwnedTask<bool> SignInModel::_run(QString email, QString password, AppConfig::KnownProvider provider)
{
    if (!_scope)
        co_return false;
    _busy = true;
    _errorText.clear();
    Q_EMIT stateChanged();
    // Implicit TLS for IMAP; SMTP's flag follows its port, as the provider rows give no flag.
    const MailServerConfig servers{.imapHost = provider.imapHost,
                                   .imapPort = provider.imapPort,
                                   .imapSsl = true,
                                   .smtpHost = provider.smtpHost,
                                   .smtpPort = provider.smtpPort,
                                   .smtpSsl = provider.smtpPort == 465};
    const QString timeoutText = _isLogin ? _texts.errorLoginTimedOut() : _texts.errorAppPasswordTimedOut();
    QString failure;
    try {
        co_await _scope->signIn(AccountSetup::tryImap(email, password, servers, timeoutText), email, password, servers);
    } catch (const TimeoutError&) {
        failure = timeoutText;
    } catch (const std::exception& error) {
        DiagnosticLog::write(QStringLiteral("[Login] failed: ") + ::errorText(error));
        failure = ErrorTexts::describe(error, _texts);
    }
    if (failure.isEmpty()) {
        Q_EMIT signedIn();
        co_return true;
    }
    _errorText = _texts.errorConnection(failure.section(u'\n', 0, 0));
    _busy = false;
    Q_EMIT stateChanged();
    co_return false;
}

void SignInModel::startSignIn()
{
    _tasks.start(signIn(), QStringLiteral("signing in"));
}

void SignInModel::configureManually()
{
    Q_EMIT manualSetupRequested(_email.trimmed(), _password);
}
