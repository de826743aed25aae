#include "settings_model.h"

#include "screen_texts.h"

#include "core/app_version.h"
#include "core/config/app_config.h"
#include "core/config/deployment_config.h"
#include "core/config/preference_store.h"
#include "core/log/diagnostic_log.h"
#include "data/services/foreground_service_manager.h"
#include "data/services/storage_reads.h"
#include "l10n/app_localizations.h"
#include "messaging/account_setup.h"
#include "messaging/chat_repository.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/desktop.h"
#include "presentation/providers/chat_list_notifier.h"
#include "presentation/providers/connection_notifier.h"
#include "presentation/providers/flag_state.h"
#include "presentation/providers/preference_flag_notifier.h"

#include <QDate>
#include <QUrl>

const QList<int> SettingsModel::mediaTtlValues{0, 7, 30, 90, 36500};
const QList<int> SettingsModel::cacheMessagesValues{100, 500, 1000, 999999};

SettingsModel::SettingsModel(AppScope* scope, const AppLocalizations& texts, QObject* parent) :
    QObject(parent), _scope(scope), _texts(texts)
{
    connect(scope->auth(), &AuthNotifier::valueChanged, this, &SettingsModel::accountChanged);
    for (PreferenceFlagNotifier* flag : {scope->bgServiceEnabled(), scope->sendWithEnter(), scope->showLogBar(),
                                         scope->notificationsEnabled(), scope->notificationText()})
        connect(flag, &PreferenceFlagNotifier::valueChanged, this, &SettingsModel::switchesChanged);
    _loadSettings();
}

int SettingsModel::allowedOrDefault(int stored, const QList<int>& allowed, int fallback)
{
    return allowed.contains(stored) ? stored : fallback;
}

QString SettingsModel::cacheSizeText(qint64 bytes, const AppLocalizations& texts)
{
    if (bytes < 1)
        return texts.cacheEmpty();
    return texts.cacheSizeMb(texts.number(double(bytes) / 1024 / 1024, 1));
}

int SettingsModel::storedMediaTtl()
{
    return allowedOrDefault(PreferenceStore::value(Preferences::mediaTtl), mediaTtlValues,
                            Preferences::mediaTtl.defaultValue);
}

void SettingsModel::_loadSettings()
{
    _mediaTtl = storedMediaTtl();
    _cacheMessages = allowedOrDefault(PreferenceStore::value(Preferences::cacheMessages), cacheMessagesValues,
                                      Preferences::cacheMessages.defaultValue);
    _cacheSize = StorageReads::getMediaCacheSize();
    _autoPhoto = PreferenceStore::value(Preferences::autoPhoto);
    _autoVideo = PreferenceStore::value(Preferences::autoVideo);
    _wifiOnly = PreferenceStore::value(Preferences::wifiOnly);
    _deleteMediaFromServer = PreferenceStore::value(Preferences::deleteMediaFromServer);
}

void SettingsModel::_saveSettings()
{
    PreferenceStore::setValue(Preferences::autoPhoto, _autoPhoto);
    PreferenceStore::setValue(Preferences::autoVideo, _autoVideo);
    PreferenceStore::setValue(Preferences::wifiOnly, _wifiOnly);
    PreferenceStore::setValue(Preferences::mediaTtl, _mediaTtl);
    PreferenceStore::setValue(Preferences::deleteMediaFromServer, _deleteMediaFromServer);
    PreferenceStore::setValue(Preferences::cacheMessages, _cacheMessages);
    Q_EMIT preferencesChanged();
}

QString SettingsModel::accountName() const
{
    const std::optional<Account> account = _scope->auth()->account();
    return account ? account->displayName : QString();
}

QString SettingsModel::accountEmail() const
{
    return _scope->auth()->email();
}

QString SettingsModel::avatarLetter() const
{
    return ScreenTexts::avatarLetter(accountName());
}

void SettingsModel::setAutoPhoto(bool value)
{
    _autoPhoto = value;
    _saveSettings();
}

void SettingsModel::setAutoVideo(bool value)
{
    _autoVideo = value;
    _saveSettings();
}

void SettingsModel::setWifiOnly(bool value)
{
    _wifiOnly = value;
    _saveSettings();
}

void SettingsModel::setDeleteMediaFromServer(bool value)
{
    _deleteMediaFromServer = value;
    _saveSettings();
}

QStringList SettingsModel::mediaTtlChoices() const
{
    return {_texts.dropdownDaysImmediately(), _texts.dropdownDays7(), _texts.dropdownDays30(), _texts.dropdownDays90(),
            _texts.dropdownNever()};
}

void SettingsModel::setMediaTtlIndex(int index)
{
    if (index < 0 || index >= mediaTtlValues.size())
        return;
    _mediaTtl = mediaTtlValues[index];
    _saveSettings();
}

QStringList SettingsModel::cacheMessagesChoices() const
{
    return {QStringLiteral("100"), QStringLiteral("500"), QStringLiteral("1000"), _texts.dropdownMessagesAll()};
}

void SettingsModel::setCacheMessagesIndex(int index)
{
    if (index < 0 || index >= cacheMessagesValues.size())
        return;
    _cacheMessages = cacheMessagesValues[index];
    _saveSettings();
}

QString SettingsModel::aboutTitle() const
{
    return QStringLiteral("Brivolan v") + AppVersion::version() + QStringLiteral(" · ") +
           _texts.aboutBuild(AppVersion::buildNumber());
}

QString SettingsModel::contactsUrl() const
{
    return DeploymentConfig::contactsUrl();
}

QString SettingsModel::copyrightNotice() const
{
    return _texts.copyrightNotice(QDate::currentDate().year());
}

bool SettingsModel::bgService() const
{
    return _scope->bgServiceEnabled()->value();
}

void SettingsModel::setBgService(bool value)
{
    _scope->bgServiceEnabled()->toggle(value);
    _tasks.start(ForegroundServiceManager::setEnabled(value), QStringLiteral("background sync"));
}

bool SettingsModel::sendWithEnter() const
{
    return _scope->sendWithEnter()->value();
}

void SettingsModel::setSendWithEnter(bool value)
{
    _scope->sendWithEnter()->toggle(value);
}

bool SettingsModel::showLogBar() const
{
    return _scope->showLogBar()->value();
}

void SettingsModel::setShowLogBar(bool value)
{
    _scope->showLogBar()->toggle(value);
}

bool SettingsModel::notifications() const
{
    return _scope->notificationsEnabled()->value();
}

void SettingsModel::setNotifications(bool value)
{
    _scope->notificationsEnabled()->toggle(value);
}

bool SettingsModel::notificationText() const
{
    return _scope->notificationText()->value();
}

void SettingsModel::setNotificationText(bool value)
{
    _scope->notificationText()->toggle(value);
}

void SettingsModel::clearCache()
{
    if (!_clearingCache)
        _tasks.start(clearMediaCache(), QStringLiteral("clear cache"));
}

OwnedTask<> SettingsModel::clearMediaCache()
{
    _clearingCache = true;
    Q_EMIT cacheSizeChanged();
    try {
        co_await _scope->chatRepository()->cleanupOldMedia(0, _deleteMediaFromServer);
    } catch (const std::exception&) {
        // A failed clean-up keeps the size shown and says nothing of success.
        _clearingCache = false;
        Q_EMIT cacheSizeChanged();
        throw;
    }
    _cacheSize = StorageReads::getMediaCacheSize();
    _clearingCache = false;
    Q_EMIT cacheSizeChanged();
    Q_EMIT notice(_texts.cacheCleared());
}

void SettingsModel::openContacts()
{
    const QUrl url(contactsUrl());
    if (url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http"))
        Desktop::instance().openUrl(url);
}

void SettingsModel::signOut(bool removeLocalData)
{
    _tasks.start(leaveAccount(removeLocalData), QStringLiteral("sign out"));
}

OwnedTask<> SettingsModel::leaveAccount(bool removeLocalData)
{
    if (!_scope)
        co_return;
    co_await _scope->signOut(removeLocalData);
    Q_EMIT signedOut();
}
