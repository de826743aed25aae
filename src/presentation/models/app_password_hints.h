#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

class AppLocalizations;

// One numbered instruction of a sign-in guide; a warning is shown bold in the error colour.
struct ProviderStep {
    QString text;
    bool isWarning = false;
};

// How to get an app password at the providers that refuse the account password to other programs,
// keyed by mail domain, worded in the interface language.
class AppPasswordHints {
public:
    // The steps for the address's domain (after the last at-sign, any case); none when the domain
    // has no entry and the universal hint applies.
    static QList<ProviderStep> forAddress(const QString& address, const AppLocalizations& texts);
    // The guided GMX sign-in's steps, naming its mail domain.
    static QList<ProviderStep> gmxSteps(const QString& domain, const AppLocalizations& texts);
    // The form the screens bind to: [{text, isWarning}, …].
    static QVariantList toVariant(const QList<ProviderStep>& steps);
};
