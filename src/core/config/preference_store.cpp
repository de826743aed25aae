#include "preference_store.h"

#include "core/app_paths.h"

#include <QSettings>

#include <memory>

namespace {

QSettings& settings()
{
    // The place is chosen once, at the first access. Without BRIVOLAN_HOME, QSettings derives it
    // from the application's organisation and name, so these must be set earlier.
    static const std::unique_ptr<QSettings> store = [] {
        if (qEnvironmentVariableIsSet("BRIVOLAN_HOME"))
            return std::make_unique<QSettings>(AppPaths::file(QStringLiteral("preferences.ini")), QSettings::IniFormat);
        return std::make_unique<QSettings>();
    }();
    return *store;
}

QString keyOf(const char* key)
{
    return QString::fromLatin1(key);
}

// Every change reaches the file at once, so that the program may end at any moment. What is stored
// already is not written again: a write locks, rewrites and syncs the whole file, and most writes
// repeat the stored value (a peer's push token comes with each of its texts).
void store(const QString& key, const QVariant& value)
{
    if (settings().contains(key) && settings().value(key).toString() == value.toString())
        return;
    settings().setValue(key, value);
    settings().sync();
}

void forget(const QString& key)
{
    if (!settings().contains(key))
        return;
    settings().remove(key);
    settings().sync();
}

} // namespace

bool PreferenceStore::value(const Preference<bool>& preference)
{
    const QVariant stored = settings().value(keyOf(preference.key));
    if (!stored.isValid())
        return preference.defaultValue;
    // Comparing text treats a bool set in this process and one read back from an INI file alike.
    // Other text, such as "1", gives the default.
    const QString text = stored.toString();
    if (text == u"true")
        return true;
    if (text == u"false")
        return false;
    return preference.defaultValue;
}

int PreferenceStore::value(const Preference<int>& preference)
{
    bool ok = false;
    // A missing entry and text that is no number both leave ok false.
    const int stored = settings().value(keyOf(preference.key)).toInt(&ok);
    return ok ? stored : preference.defaultValue;
}

void PreferenceStore::setValue(const Preference<bool>& preference, bool value)
{
    store(keyOf(preference.key), value);
}

void PreferenceStore::setValue(const Preference<int>& preference, int value)
{
    store(keyOf(preference.key), value);
}

std::optional<QString> PreferenceStore::contactPushToken(const QString& address)
{
    const QVariant stored = settings().value(QStringLiteral("direct_push_contact_") + address);
    if (!stored.isValid())
        return std::nullopt;
    return stored.toString();
}

void PreferenceStore::setContactPushToken(const QString& address, const QString& token)
{
    store(QStringLiteral("direct_push_contact_") + address, token);
}

bool PreferenceStore::keyExchangeRequested(const QString& address)
{
    // A mark from before requests had a time ("true") counts as none: it could be years old.
    bool isTime = false;
    const qint64 at =
        settings().value(QStringLiteral("key_exchange_requested_") + address.toLower()).toLongLong(&isTime);
    // The 14 days are 1,209,600,000 ms: a mark 13 days old still counts, one exactly 14 days old
    // does not.
    const qint64 age = QDateTime::currentMSecsSinceEpoch() - at;
    return isTime && at > 0 && age < std::chrono::milliseconds(keyExchangeRequestLife).count();
}

void PreferenceStore::setKeyExchangeRequested(const QString& address, bool requested, const QDateTime& at)
{
    const QString key = QStringLiteral("key_exchange_requested_") + address.toLower();
    if (requested)
        store(key, at.toMSecsSinceEpoch());
    else
        forget(key);
}
