#include "app_password_hints.h"

#include "setup_fields.h"

#include "l10n/app_localizations.h"

#include <QHash>
#include <QVariantMap>

namespace {

// A provider's steps, worded when the interface language is known.
using Guide = QList<ProviderStep> (*)(const AppLocalizations& texts);

QList<ProviderStep> yandex(const AppLocalizations& t)
{
    return {{t.guideYandexSignIn()}, {t.guideAllSettings()},     {t.guideYandexAppPasswords()},
            {t.guideYandexCreate()}, {t.guideCopyPasswordOnce(), true}, {t.guideYandexDelay()}};
}

QList<ProviderStep> mailRu(const AppLocalizations& t)
{
    return {{t.guideMailRuSignIn()}, {t.guideAllSettings()},   {t.guideMailRuSecurity()},
            {t.guideMailRuSignInMethods()}, {t.guideMailRuCreate()}, {t.guideCopyPasswordOnce(), true},
            {t.guideMailRuEnter()}};
}

QList<ProviderStep> icloud(const AppLocalizations& t)
{
    return {{t.guideIcloudSignIn()}, {t.guideIcloudTwoFactor()}, {t.guideIcloudAppPasswords()},
            {t.guideIcloudCreate()}, {t.guideIcloudCopy(), true}, {t.guideIcloudEnter()}};
}

// Yahoo and AOL share one account system and one way there.
QList<ProviderStep> yahooFamily(const AppLocalizations& t, const QString& loginHost)
{
    return {{t.guideSignInAt(loginHost)},
            {t.guideYahooSecurity()},
            {t.guideYahooGenerate()},
            {t.guideYahooCreate()},
            {t.guideCopyPasswordOnce(), true}};
}

QList<ProviderStep> yahoo(const AppLocalizations& t)
{
    return yahooFamily(t, QStringLiteral("login.yahoo.com"));
}

QList<ProviderStep> aol(const AppLocalizations& t)
{
    return yahooFamily(t, QStringLiteral("login.aol.com"));
}

QList<ProviderStep> zoho(const AppLocalizations& t)
{
    return {{t.guideSignInAt(QStringLiteral("accounts.zoho.com"))},
            {t.guideZohoAppPasswords()},
            {t.guideZohoCreate()},
            {t.guideCopyPasswordOnce(), true},
            {t.guideZohoImap()}};
}

} // namespace

QList<ProviderStep> AppPasswordHints::forAddress(const QString& address, const AppLocalizations& texts)
{
    static const QHash<QString, Guide> table = [] {
        QHash<QString, Guide> rows;
        for (const char* domain : {"yandex.ru", "ya.ru", "yandex.com"})
            rows.insert(QString::fromLatin1(domain), yandex);
        for (const char* domain : {"mail.ru", "inbox.ru", "list.ru", "bk.ru", "internet.ru"})
            rows.insert(QString::fromLatin1(domain), mailRu);
        for (const char* domain : {"icloud.com", "me.com", "mac.com"})
            rows.insert(QString::fromLatin1(domain), icloud);
        for (const char* domain : {"yahoo.com", "ymail.com", "rocketmail.com"})
            rows.insert(QString::fromLatin1(domain), yahoo);
        rows.insert(QStringLiteral("aol.com"), aol);
        for (const char* domain : {"zoho.com", "zohomail.com"})
            rows.insert(QString::fromLatin1(domain), zoho);
        return rows;
    }();
    const Guide guide = table.value(SetupFields::domainOf(address.trimmed()));
    return guide ? guide(texts) : QList<ProviderStep>();
}

QList<ProviderStep> AppPasswordHints::gmxSteps(const QString& domain, const AppLocalizations& texts)
{
    return {{texts.guideGmxRegister(domain)}, {texts.guideGmxPassword()}, {texts.guideGmxAddress(domain), true}};
}

QVariantList AppPasswordHints::toVariant(const QList<ProviderStep>& steps)
{
    QVariantList list;
    for (const ProviderStep& step : steps)
        list.append(QVariantMap{{QStringLiteral("text"), step.text}, {QStringLiteral("isWarning"), step.isWarning}});
    return list;
}
