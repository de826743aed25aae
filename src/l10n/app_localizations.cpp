/*
 * Fills the language tables, builds the texts that need values and picks the table for a locale. A
 * table's constructor copies its rows into slots numbered by key; the functions with parameters
 * hand a key and named values to _fill(), which inserts them into the stored template. Numbers
 * that should look native to the language pass through number() first and are then inserted as
 * text. The lookup cuts a locale down to its language code and returns the shared table, made on
 * the first request.
 */
#include "app_localizations.h"

#include "core/app_error.h"
#include "core/config/deployment_config.h"

#include <algorithm>
#include <array>

namespace {

// Expanded from the same lists in the same order as L10nKey, so that a key's number is also the
// index of its name.
const char* const keyNames[] = {
#define BRIVOLAN_L10N_NAME(name) #name,
    BRIVOLAN_L10N_TEXTS(BRIVOLAN_L10N_NAME) BRIVOLAN_L10N_FORMATS(BRIVOLAN_L10N_NAME)
#undef BRIVOLAN_L10N_NAME
};
// Compares lengths only; the order agrees because both expansions name the two lists in the same
// order.
static_assert(std::size(keyNames) == size_t(L10nKey::count));

} // namespace

AppLocalizations::AppLocalizations(QString languageCode, std::initializer_list<Entry> entries) :
    _languageCode(std::move(languageCode)), _locale(_languageCode)
{
    // Without this, 1234 would come out as "1,234" in English, against what number() promises.
    _locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // The slots must exist before the loop, which assigns by index in whatever order the rows
    // come.
    _texts.resize(int(L10nKey::count));
    for (const Entry& entry : entries)
        _texts[int(entry.key)] = QString::fromUtf16(entry.text);
}

QString AppLocalizations::keyName(L10nKey key)
{
    return QString::fromLatin1(keyNames[int(key)]);
}

QVariantMap AppLocalizations::textMap() const
{
    QVariantMap map;
// Only names with a generated accessor fit here, as name() is called without arguments.
#define BRIVOLAN_L10N_MAP(name) map.insert(QStringLiteral(#name), name());
    BRIVOLAN_L10N_TEXTS(BRIVOLAN_L10N_MAP)
#undef BRIVOLAN_L10N_MAP
    return map;
}

QString AppLocalizations::_fill(L10nKey key, std::initializer_list<std::pair<QStringView, QString>> values) const
{
    // One pass, so that a value that itself holds "{...}" is never filled again.
    const QString& text = rawText(key);
    QString result;
    qsizetype at = 0;
    while (at < text.size()) {
        // With "Hi {name}!" open is 3 and close is 8: "Hi " is copied, the name is the 4
        // characters from 4 on, and the scan goes on at 9 with "!".
        const qsizetype open = text.indexOf(u'{', at);
        const qsizetype close = open < 0 ? -1 : text.indexOf(u'}', open);
        // No complete placeholder is left, so the rest, a lone "{" included, is copied as it
        // stands.
        if (close < 0) {
            result += QStringView(text).mid(at);
            break;
        }
        result += QStringView(text).mid(at, open - at);
        const QStringView name = QStringView(text).mid(open + 1, close - open - 1);
        const auto value =
            std::find_if(values.begin(), values.end(), [name](const auto& v) { return v.first == name; });
        result += value != values.end() ? value->second : QStringView(text).mid(open, close - open + 1).toString();
        at = close + 1;
    }
    return result;
}

QString AppLocalizations::errorConnection(const QString& error) const
{
    return _fill(L10nKey::errorConnection, {{u"error", error}});
}

QString AppLocalizations::errorProviderDetection(const QString& domain) const
{
    return _fill(L10nKey::errorProviderDetection, {{u"domain", domain}});
}

QString AppLocalizations::deleteChatTitle(const QString& partnerName) const
{
    return _fill(L10nKey::deleteChatTitle, {{u"partnerName", partnerName}});
}

QString AppLocalizations::errorDownload(const QString& error) const
{
    return _fill(L10nKey::errorDownload, {{u"error", error}});
}

QString AppLocalizations::statsMessages(const QString& count) const
{
    return _fill(L10nKey::statsMessages, {{u"count", count}});
}

QString AppLocalizations::statsFiles(const QString& count) const
{
    return _fill(L10nKey::statsFiles, {{u"count", count}});
}

QString AppLocalizations::statsDiskUsage(const QString& size) const
{
    return _fill(L10nKey::statsDiskUsage, {{u"size", size}});
}

QString AppLocalizations::supportAttachLogSize(const QString& size) const
{
    return _fill(L10nKey::supportAttachLogSize, {{u"size", size}});
}

QString AppLocalizations::inviteEmailBody(const QString& senderName, const QString& senderEmail) const
{
    return _fill(L10nKey::inviteEmailBody, {{u"senderName", senderName},
                                            {u"senderEmail", senderEmail},
                                            {u"downloadUrl", DeploymentConfig::downloadUrl()}});
}

QString AppLocalizations::cacheSizeMb(const QString& size) const
{
    return _fill(L10nKey::cacheSizeMb, {{u"size", size}});
}

QString AppLocalizations::copyrightNotice(int year) const
{
    return _fill(L10nKey::copyrightNotice, {{u"year", QString::number(year)}});
}

QString AppLocalizations::updateAvailableVersion(const QString& version) const
{
    return _fill(L10nKey::updateAvailableVersion, {{u"version", version}});
}

QString AppLocalizations::aboutBuild(const QString& build) const
{
    return _fill(L10nKey::aboutBuild, {{u"build", build}});
}

namespace {

// One static for each language class, made at the first call; C++ runs its initialisation once
// even when threads arrive together. The reference stays good until the program ends.
template <typename Table>
const AppLocalizations& madeOnce()
{
    static const Table table;
    return table;
}

} // namespace

const AppLocalizations& lookupAppLocalizations(const QString& locale)
{
    // Each language's table is made when first asked for: a run reads one or two of the six.
    static const std::array<std::pair<QStringView, const AppLocalizations& (*)()>, 6> tables{{
        {u"en", &madeOnce<AppLocalizationsEn>},
        {u"ru", &madeOnce<AppLocalizationsRu>},
        {u"de", &madeOnce<AppLocalizationsDe>},
        {u"es", &madeOnce<AppLocalizationsEs>},
        {u"fr", &madeOnce<AppLocalizationsFr>},
        {u"pt", &madeOnce<AppLocalizationsPt>},
    }};
    // "pt-BR" is cut to "pt" at the hyphen, "de_AT" to "de" at the underscore. An empty locale
    // gives an empty code, which matches no table and ends in the exception.
    const QString code = locale.section(u'-', 0, 0).section(u'_', 0, 0).toLower();
    for (const auto& [language, table] : tables) {
        if (language == code)
            return table();
    }
    throw AppError(QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". This is "
                                  "likely a fault of the program; please report it to its developers.")
                       .arg(locale));
}

QString resolveInterfaceLanguage(const std::optional<QLocale>& deviceLocale)
{
    if (!deviceLocale)
        return QStringLiteral("en");
    // QLocale::name() gives forms such as "de_AT"; for the C locale it gives "C", which is not a
    // supported code and so leads to English.
    const QString code = deviceLocale->name().section(u'_', 0, 0);
    return supportedLanguageCodes.contains(code) ? code : QStringLiteral("en");
}

const AppLocalizations& deviceAppLocalizations()
{
    // An unknown device language does not throw here: the resolved code is one of the six, and
    // each of them has a table.
    return lookupAppLocalizations(resolveInterfaceLanguage(QLocale::system()));
}

QString AppLocalizations::notificationNewMessages(int count) const
{
    return _fill(L10nKey::notificationNewMessages, {{u"count", QString::number(count)}});
}

QString AppLocalizations::trayUnread(int count) const
{
    return _fill(L10nKey::trayUnread, {{u"count", QString::number(count)}});
}

QString AppLocalizations::number(double value, int decimals) const
{
    return _locale.toString(value, 'f', decimals);
}

QString AppLocalizations::fileSize(std::optional<qint64> bytes) const
{
    if (!bytes)
        return {};
    if (*bytes < 1024)
        return _fill(L10nKey::sizeBytes, {{u"size", number(double(*bytes), 0)}});
    // Dividing as double keeps the fraction: 1572864 bytes give 1.5 here, while 1536 bytes fall
    // through to the kilobytes below and give 1.5 there.
    if (*bytes >= 1048576)
        return _fill(L10nKey::sizeMegabytes, {{u"size", number(double(*bytes) / 1048576, 1)}});
    return _fill(L10nKey::sizeKilobytes, {{u"size", number(double(*bytes) / 1024, 1)}});
}

QString AppLocalizations::guideSignInAt(const QString& host) const
{
    return _fill(L10nKey::guideSignInAt, {{u"host", host}});
}

QString AppLocalizations::guideGmxRegister(const QString& domain) const
{
    return _fill(L10nKey::guideGmxRegister, {{u"domain", domain}});
}

QString AppLocalizations::guideGmxAddress(const QString& domain) const
{
    return _fill(L10nKey::guideGmxAddress, {{u"domain", domain}});
}

QString AppLocalizations::errorUnexpected(const QString& detail) const
{
    return _fill(L10nKey::errorUnexpected, {{u"detail", detail}});
}

QString AppLocalizations::emailPlaceholder(const QString& domain) const
{
    return _fill(L10nKey::emailPlaceholder, {{u"domain", domain}});
}

QString AppLocalizations::fileFailure(const QString& name, const QString& error) const
{
    return _fill(L10nKey::fileFailure, {{u"name", name}, {u"error", error}});
}

QString AppLocalizations::percent(int value) const
{
    // The int becomes a double without loss, and with 0 decimals 45 stays "45".
    return _fill(L10nKey::percent, {{u"value", number(value, 0)}});
}
