#include "setup_fields.h"

#include "l10n/app_localizations.h"

QString SetupFields::addressError(const AppLocalizations& texts, const QString& address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return texts.errorEmptyEmail();
    return trimmed.contains(u'@') ? QString() : texts.errorInvalidEmail();
}

QString SetupFields::domainOf(const QString& address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    return at < 0 ? QString() : address.mid(at + 1).toLower();
}
