#pragma once

#include "core/owned_task.h"
#include "data/services/ispdb_service.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <QCoroTask>

class AppLocalizations;
class AppScope;

// The manual account setup: the six fields with their checks, the TLS switches that rewrite their
// port, detection of the servers from the address, and the test of both servers that stores the
// account. The window's screen and the headless installation's "setup" both drive it.
class ManualSetupModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString imapHost READ imapHost WRITE setImapHost NOTIFY fieldsChanged)
    Q_PROPERTY(QString imapPort READ imapPort WRITE setImapPort NOTIFY fieldsChanged)
    Q_PROPERTY(bool imapSsl READ imapSsl WRITE setImapSsl NOTIFY fieldsChanged)
    Q_PROPERTY(QString smtpHost READ smtpHost WRITE setSmtpHost NOTIFY fieldsChanged)
    Q_PROPERTY(QString smtpPort READ smtpPort WRITE setSmtpPort NOTIFY fieldsChanged)
    Q_PROPERTY(bool smtpSsl READ smtpSsl WRITE setSmtpSsl NOTIFY fieldsChanged)
    // The app-password steps for the address's domain; empty: the universal hint applies.
    Q_PROPERTY(QVariantList hintSteps READ hintSteps NOTIFY fieldsChanged)
    Q_PROPERTY(bool canAutoDetect READ canAutoDetect NOTIFY stateChanged)
    // "idle", "detecting", "found" or "failed".
    Q_PROPERTY(DetectState detectState READ detectState NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(QString logText READ logText NOTIFY stateChanged)
    Q_PROPERTY(QString emailError READ emailError NOTIFY stateChanged)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY stateChanged)
    Q_PROPERTY(QString imapHostError READ imapHostError NOTIFY stateChanged)
    Q_PROPERTY(QString imapPortError READ imapPortError NOTIFY stateChanged)
    Q_PROPERTY(QString smtpHostError READ smtpHostError NOTIFY stateChanged)
    Q_PROPERTY(QString smtpPortError READ smtpPortError NOTIFY stateChanged)

public:
    enum class DetectState { Idle, Detecting, Found, Failed };
    Q_ENUM(DetectState)

    ManualSetupModel(AppScope* scope, const AppLocalizations& texts, QString email = {}, QString password = {},
                     QObject* parent = nullptr);

    const QString& email() const { return _email; }
    const QString& password() const { return _password; }
    const QString& imapHost() const { return _servers.imapHost; }
    const QString& imapPort() const { return _imapPort; }
    bool imapSsl() const { return _servers.imapSsl; }
    const QString& smtpHost() const { return _servers.smtpHost; }
    const QString& smtpPort() const { return _smtpPort; }
    bool smtpSsl() const { return _servers.smtpSsl; }
    const QVariantList& hintSteps() const { return _hintSteps; }
    void setEmail(const QString& email);
    void setPassword(const QString& password);
    void setImapHost(const QString& host) { _edit(_servers.imapHost, host); }
    void setImapPort(const QString& port) { _edit(_imapPort, port); }
    // The switches put the standard port of their choice into the port field: 993 or 143, 465 or 587.
    void setImapSsl(bool ssl);
    void setSmtpSsl(bool ssl);
    void setSmtpHost(const QString& host) { _edit(_servers.smtpHost, host); }
    void setSmtpPort(const QString& port) { _edit(_smtpPort, port); }

    // Detection may start: not running, a password given, and an address whose domain has a dot.
    bool canAutoDetect() const;
    DetectState detectState() const { return _detectState; }
    bool busy() const { return _busy; }
    const QString& errorText() const { return _errorText; }
    const QString& logText() const { return _logText; }
    const QString& emailError() const { return _emailError; }
    const QString& passwordError() const { return _passwordError; }
    const QString& imapHostError() const { return _imapHostError; }
    const QString& imapPortError() const { return _imapPortError; }
    const QString& smtpHostError() const { return _smtpHostError; }
    const QString& smtpPortError() const { return _smtpPortError; }

    // Fills the server fields from what detection finds for the address's domain; found or failed.
    OwnedTask<> autoDetect();
    // Checks the fields, tests both servers and stores the account; true once it is stored (then
    // `signedIn` is emitted). A failure leaves its report in errorText and the test's log in logText.
    OwnedTask<bool> testAndSave();

    Q_INVOKABLE void startAutoDetect();
    Q_INVOKABLE void startTestAndSave();

    const TaskOwner& taskOwner() const { return _tasks; }

Q_SIGNALS:
    void fieldsChanged();
    void stateChanged();
    // The test failed: the report to show in a dialog (the error's first line, then the log).
    void failed(const QString& report);
    void signedIn();

private:
    void _edit(QString& field, const QString& value);
    // Runs the field checks; true when all pass.
    bool _checkFields();
    // The port typed in `text`, or nothing when it is not a port number.
    static std::optional<int> _port(const QString& text);
    void _setServers(const MailServerConfig& servers);

    QPointer<AppScope> _scope;
    const AppLocalizations& _texts;
    QString _email;
    QVariantList _hintSteps;
    QString _password;
    MailServerConfig _servers{
        .imapHost = {}, .imapPort = 993, .imapSsl = true, .smtpHost = {}, .smtpPort = 587, .smtpSsl = false};
    QString _imapPort = QStringLiteral("993");
    QString _smtpPort = QStringLiteral("587");
    DetectState _detectState = DetectState::Idle;
    bool _busy = false;
    QString _errorText;
    QString _logText;
    QString _emailError;
    QString _passwordError;
    QString _imapHostError;
    QString _imapPortError;
    QString _smtpHostError;
    QString _smtpPortError;
    TaskOwner _tasks{QStringLiteral("Setup")};
};
