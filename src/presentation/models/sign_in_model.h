#pragma once

#include "core/config/app_config.h"
#include "core/owned_task.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <QCoroTask>

#include <functional>
#include <optional>

class AppLocalizations;
class AppScope;
struct MailServerConfig;

// Signing in with an address and a password on a known provider's servers: the login screen (the
// provider detected from the address as typed) and the guided app-password screen of one provider
// (its domain's servers when the address's domain is unknown). Only IMAP is tried; the account is
// stored with the provider's servers.
class SignInModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    // A known provider's row was found for the address as typed.
    Q_PROPERTY(bool providerDetected READ providerDetected NOTIFY providerChanged)
    // The detected provider signs in with OAuth2 elsewhere: here it takes an app password.
    Q_PROPERTY(bool needsAppPassword READ needsAppPassword NOTIFY providerChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(QString emailError READ emailError NOTIFY stateChanged)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY stateChanged)
    // The app-password screen's guide and sign-up page.
    Q_PROPERTY(QString providerName READ providerName CONSTANT)
    Q_PROPERTY(QString domain READ domain CONSTANT)
    Q_PROPERTY(QString emailPlaceholder READ emailPlaceholder CONSTANT)
    Q_PROPERTY(QVariantList steps READ steps CONSTANT)
    Q_PROPERTY(QString signupUrl READ signupUrl CONSTANT)

public:
    using Detect = std::function<std::optional<AppConfig::KnownProvider>(const QString&)>;

    // The login screen.
    static SignInModel* login(AppScope* scope, const AppLocalizations& texts, Detect detect = AppConfig::detectProvider,
                              QObject* parent = nullptr);
    // The GMX screen: its international domain and sign-up page (BRIVOLAN_GMX_SIGNUP_URL).
    static SignInModel* gmx(AppScope* scope, const AppLocalizations& texts, Detect detect = AppConfig::detectProvider,
                            QObject* parent = nullptr);

    const QString& email() const { return _email; }
    const QString& password() const { return _password; }
    void setEmail(const QString& email);
    void setPassword(const QString& password);
    bool providerDetected() const { return _provider.has_value(); }
    bool needsAppPassword() const { return _provider && _provider->oauth2; }
    bool busy() const { return _busy; }
    const QString& errorText() const { return _errorText; }
    const QString& emailError() const { return _emailError; }
    const QString& passwordError() const { return _passwordError; }
    const QString& providerName() const { return _guide.providerName; }
    const QString& domain() const { return _guide.domain; }
    QString emailPlaceholder() const;
    const QVariantList& steps() const { return _guide.steps; }
    const QString& signupUrl() const { return _guide.signupUrl; }

    // The main button: checks the fields and signs in; true once the account is stored (then
    // `signedIn` is emitted). On the login screen an address of no known provider asks for the
    // manual setup instead, with the address trimmed and the password as typed.
    OwnedTask<bool> signIn();
    Q_INVOKABLE void startSignIn();
    // The login screen's way to the manual setup: the address trimmed, the password as typed.
    Q_INVOKABLE void configureManually();

    const TaskOwner& taskOwner() const { return _tasks; }

Q_SIGNALS:
    void fieldsChanged();
    void providerChanged();
    void stateChanged();
    void manualSetupRequested(const QString& email, const QString& password);
    void signedIn();

private:
    // Present for the app-password screen only.
    struct Guide {
        QString providerName;
        QString domain;
        QVariantList steps;
        QString signupUrl;
    };

    SignInModel(AppScope* scope, const AppLocalizations& texts, Detect detect, std::optional<Guide> guide,
                QObject* parent);
    bool _checkFields();
    OwnedTask<bool> _run(QString email, QString password, AppConfig::KnownProvider provider);

    QPointer<AppScope> _scope;
    const AppLocalizations& _texts;
    Detect _detect;
    bool _isLogin;
    Guide _guide;
    QString _email;
    QString _password;
    std::optional<AppConfig::KnownProvider> _provider;
    bool _busy = false;
    QString _errorText;
    QString _emailError;
    QString _passwordError;
    TaskOwner _tasks{QStringLiteral("SignIn")};
};
