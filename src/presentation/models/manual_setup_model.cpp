/*
 * Holds the fields of the manual server form, fills them by detection from the address's domain,
 * and tests them by signing in. Ports are kept as text beside _servers, and the text is what
 * counts: _checkFields() validates it and testAndSave() converts it. A test runs IMAP and then
 * SMTP inside the scope's signIn(), and ends in signedIn() or in failed() with a report that
 * includes the log.
 */
#include "manual_setup_model.h"

#include "app_password_hints.h"
#include "core/log/diagnostic_log.h"
#include "core/with_timeout.h"
#include "error_texts.h"
#include "l10n/app_localizations.h"
#include "messaging/account_setup.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/auth_notifier.h"
#include "setup_fields.h"

#include <QMetaEnum>

namespace {

void log(const QString& line)
{
    DiagnosticLog::write(line);
}

// IMAP, then SMTP; past its limit a step fails with its own text.
QCoro::Task<> tryBoth(QString email, QString password, MailServerConfig servers, QString imapTimeout,
                      QString smtpTimeout)
{
    // An exception here skips SMTP, so the last step in the log shows how far the test came.
    co_await AccountSetup::tryImap(email, password, servers, std::move(imapTimeout));
    log(QStringLiteral("connect() OK, disconnecting..."));
    log(QStringLiteral("testing SMTP connect()..."));
    co_await AccountSetup::trySmtp(email, password, servers, std::move(smtpTimeout));
    log(QStringLiteral("SMTP connect() OK, disconnecting..."));
}

} // namespace

ManualSetupModel::ManualSetupModel(AppScope* scope, const AppLocalizations& texts, QString email, QString password,
                                   QObject* parent) :
    QObject(parent),
    _scope(scope), _texts(texts), _password(std::move(password))
{
    // Goes through the setter so that the password hints match the address from the start.
    setEmail(email);
}

void ManualSetupModel::setEmail(const QString& email)
{
    _email = email;
    _hintSteps = AppPasswordHints::toVariant(AppPasswordHints::forAddress(email, _texts));
    Q_EMIT fieldsChanged();
    Q_EMIT stateChanged();
}

void ManualSetupModel::setPassword(const QString& password)
{
    _password = password;
    Q_EMIT fieldsChanged();
    Q_EMIT stateChanged();
}

void ManualSetupModel::_edit(QString& field, const QString& value)
{
    field = value;
    Q_EMIT fieldsChanged();
}

void ManualSetupModel::setImapSsl(bool ssl)
{
    _servers.imapSsl = ssl;
    // The port follows the switch, 993 with SSL and 143 without, and replaces a port typed by
    // hand. Set the switch before a custom port.
    _imapPort = ssl ? QStringLiteral("993") : QStringLiteral("143");
    Q_EMIT fieldsChanged();
}

void ManualSetupModel::setSmtpSsl(bool ssl)
{
    _servers.smtpSsl = ssl;
    _smtpPort = ssl ? QStringLiteral("465") : QStringLiteral("587");
    Q_EMIT fieldsChanged();
}

bool ManualSetupModel::canAutoDetect() const
{
    const QString address = _email.trimmed();
    const QString domain = SetupFields::domainOf(address);
    return _detectState != DetectState::Detecting && address.contains(u'@') && domain.contains(u'.') &&
           !_password.isEmpty();
}

void ManualSetupModel::_setServers(const MailServerConfig& servers)
{
    _servers = servers;
    // The port texts must follow the new servers, because testAndSave() takes the ports from them
    // and would otherwise test the old ones.
    _imapPort = QString::number(servers.imapPort);
    _smtpPort = QString::number(servers.smtpPort);
    Q_EMIT fieldsChanged();
}

OwnedTask<> ManualSetupModel::autoDetect()
{
    const QString domain = SetupFields::domainOf(_email);
    if (domain.isEmpty() || !domain.contains(u'.'))
        co_return;
    _detectState = DetectState::Detecting;
    _errorText.clear();
    Q_EMIT stateChanged();
    const std::optional<MailServerConfig> found = co_await IspdbService::autoDetect(domain);
    // When nothing is found the fields keep what the user had entered.
    if (found)
        _setServers(*found);
    _detectState = found ? DetectState::Found : DetectState::Failed;
    Q_EMIT stateChanged();
}

std::optional<int> ManualSetupModel::_port(const QString& text)
{
    bool ok = false;
    // Surrounding spaces are accepted: " 993 " gives 993, while "0", "70000" and "imap" give none.
    const int port = text.trimmed().toInt(&ok);
    // Out of range is as wrong as letters: it would wrap into some other port.
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

bool ManualSetupModel::_checkFields()
{
    // Every field is checked before the result is decided, so all the errors show together. A
    // wrong port is only marked with "!".
    _emailError = SetupFields::addressError(_texts, _email);
    _passwordError = _password.isEmpty() ? _texts.errorEmptyPassword() : QString();
    _imapHostError = _servers.imapHost.trimmed().isEmpty() ? _texts.errorEmptyImapHost() : QString();
    _smtpHostError = _servers.smtpHost.trimmed().isEmpty() ? _texts.errorEmptySmtpHost() : QString();
    _imapPortError = _port(_imapPort) ? QString() : QStringLiteral("!");
    _smtpPortError = _port(_smtpPort) ? QString() : QStringLiteral("!");
    Q_EMIT stateChanged();
    for (const QString* error :
         {&_emailError, &_passwordError, &_imapHostError, &_imapPortError, &_smtpHostError, &_smtpPortError}) {
        if (!error->isEmpty())
            return false;
    }
    return true;
}

OwnedTask<bool> ManualSetupModel::testAndSave()
{
    // The busy test comes first, so a second call during a test neither rechecks the fields nor
    // starts another sign-in.
    if (_busy || !_scope || !_checkFields())
        co_return false;
    _busy = true;
    _errorText.clear();
    _logText.clear();
    Q_EMIT stateChanged();
    // The log of this test alone is what a failure shows; the log file keeps every line.
    DiagnosticLog::clearLog();
    log(QStringLiteral("[START _testAndSave]"));
    log(QStringLiteral("parsing fields..."));
    const QString email = _email.trimmed();
    const QString password = _password;
    // The test works on copies, so edits made while it waits do not change what is being tried.
    MailServerConfig servers = _servers;
    servers.imapHost = servers.imapHost.trimmed();
    servers.smtpHost = servers.smtpHost.trimmed();
    // Dereferencing relies on _checkFields() having accepted both texts above, with no suspension
    // in between that could let them change.
    servers.imapPort = *_port(_imapPort);
    servers.smtpPort = *_port(_smtpPort);
    log(QStringLiteral("fields OK, calling connect()..."));
    QString failure;
    try {
        co_await _scope->signIn(
            tryBoth(email, password, servers, _texts.errorImapTimedOut(), _texts.errorSmtpTimedOut()), email, password,
            servers);
    } catch (const TimeoutError& error) {
        failure = error.message(); // the step that ran out of time, in this screen's words
    } catch (const std::exception& error) {
        failure = ErrorTexts::describe(error, _texts);
        // The server's own words end the log the report carries, addresses tagged as in every line.
        log(QStringLiteral("failed: ") + ::errorText(error).section(u'\n', 0, 0));
    }
    if (failure.isEmpty()) {
        Q_EMIT signedIn();
        co_return true;
    }
    // Read after the handlers, so that the "failed:" line written there is part of the trail.
    const QString trail = DiagnosticLog::debugLog().trimmed();
    // Only the first line of the failure heads the report; the log follows below the marker.
    const QString report = failure.section(u'\n', 0, 0) + QStringLiteral("\n\n--- log ---\n") + trail;
    _errorText = report;
    _logText = trail;
    _busy = false;
    Q_EMIT stateChanged();
    Q_EMIT failed(report);
    co_return false;
}

void ManualSetupModel::startAutoDetect()
{
    _tasks.start(autoDetect(), QStringLiteral("detecting the servers"));
}

void ManualSetupModel::startTestAndSave()
{
    // The model is passed as a parameter and not captured: a coroutine keeps its parameters, but
    // captures would vanish with the lambda when this method returns.
    auto run = [](ManualSetupModel* model) -> QCoro::Task<> { co_await model->testAndSave(); };
    _tasks.start(run(this), QStringLiteral("testing the servers"));
}
