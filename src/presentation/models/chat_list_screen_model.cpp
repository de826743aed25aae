/*
 * Carries out the chat list screen's actions as coroutines: the methods called from the screen
 * hand them to `_tasks` and return at once, while other code can await the same coroutines
 * directly. start() opens a showing by raising `_showing` and arming the update check,
 * firstFrameShown() uses that up, and stop() ends the showing. Steps that finish later compare the
 * count they took with the current one, so start() has to come before firstFrameShown(). The scope
 * is held weakly and is tested before use.
 */
#include "chat_list_screen_model.h"

#include "chat_list_model.h"
#include "core/app_version.h"
#include "core/config/deployment_config.h"
#include "core/config/preference_store.h"
#include "core/log/diagnostic_log.h"
#include "data/models/enums.h"
#include "data/services/update_service.h"
#include "l10n/app_localizations.h"
#include "messaging/chat_repository.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/chat_list_notifier.h"
#include "presentation/providers/connection_notifier.h"
#include "presentation/providers/desktop.h"
#include "presentation/providers/flag_state.h"
#include "search_model.h"
#include "settings_model.h"

#include <QTimer>
#include <QUrl>

// The search model is given `_rows`, so `_rows` must stay declared before `_search`. Both are
// children of this object and are deleted with it.
ChatListScreenModel::ChatListScreenModel(AppScope* scope, QString languageCode, QObject* parent) :
    QObject(parent), _scope(scope), _languageCode(languageCode), _rows(new ChatListModel(scope, languageCode, this)),
    _search(new SearchModel(_rows, languageCode, this))
{
    // One signal serves both `connection` and `kickedOut`, as both are read from the same state.
    connect(scope->connection(), &ConnectionNotifier::stateChanged, this, &ChatListScreenModel::connectionChanged);
    connect(scope->manualOffline(), &FlagState::valueChanged, this, &ChatListScreenModel::offlineChanged);
}

QObject* ChatListScreenModel::rows() const
{
    return _rows;
}

QObject* ChatListScreenModel::search() const
{
    return _search;
}

QString ChatListScreenModel::connection() const
{
    return _scope ? enumName(_scope->connection()->state()) : QString();
}

bool ChatListScreenModel::kickedOut() const
{
    return _scope && _scope->connection()->state() == ConnectionStatus::kickedOut;
}

bool ChatListScreenModel::offline() const
{
    return _scope && _scope->manualOffline()->value();
}

// A switch for testing, named in English in every language.
QString ChatListScreenModel::offlineSwitchText() const
{
    return offline() ? QStringLiteral("Go online (test)") : QStringLiteral("Go offline (test)");
}

void ChatListScreenModel::start()
{
    if (!_scope)
        return;
    // The showing is marked before any task starts, so work begun below already belongs to it.
    _shown = true;
    ++_showing;
    _updateCheckDue = true;
    refresh();
    DiagnosticLog::write(QStringLiteral("[App] connect() from ChatListScreen.initState"));
    _tasks.start(_scope->connection()->connect(), QStringLiteral("connecting"));
    _tasks.start(cleanUpMedia(), QStringLiteral("cleaning up media"));
}

OwnedTask<> ChatListScreenModel::cleanUpMedia()
{
    if (_scope)
        co_await _scope->chatRepository()->cleanupOldMedia(SettingsModel::storedMediaTtl(),
                                                           PreferenceStore::value(Preferences::deleteMediaFromServer));
}

void ChatListScreenModel::refresh()
{
    _tasks.start(reload(), QStringLiteral("refreshing"));
}

// A call made while a refresh is running returns at once; it neither waits for that refresh nor
// learns of its failure.
OwnedTask<> ChatListScreenModel::reload()
{
    if (!_scope || _refreshing)
        co_return;
    _refreshing = true;
    Q_EMIT refreshingChanged();
    std::exception_ptr failure;
    try {
        co_await _scope->chatList()->refresh();
    } catch (const std::exception&) {
        // The failure is held back so that the flag is cleared and announced first; thrown
        // straight on, it would leave `_refreshing` set and block every later refresh. Whoever
        // awaits the task still receives it.
        failure = std::current_exception();
    }
    _refreshing = false;
    Q_EMIT refreshingChanged();
    if (failure)
        std::rethrow_exception(failure);
}

void ChatListScreenModel::toggleOffline()
{
    _tasks.start(switchOffline(), QStringLiteral("the offline switch"));
}

// Not stored: every start of the program begins online.
OwnedTask<> ChatListScreenModel::switchOffline()
{
    if (!_scope)
        co_return;
    // The direction is read once, before the flag is turned over. The flag changes ahead of the
    // connection work, so the switch shows its new name without waiting for it.
    const bool goingOffline = !_scope->manualOffline()->value();
    _scope->manualOffline()->setValue(goingOffline);
    if (goingOffline)
        co_await _scope->connection()->suspendForBackground();
    else
        co_await _scope->connection()->resumeFromBackground();
}

void ChatListScreenModel::reconnectHere()
{
    if (_scope)
        _tasks.start(_scope->connection()->reconnectAfterKick(), QStringLiteral("signing in here again"));
}

void ChatListScreenModel::deleteChat(const QString& chatId, bool fromServer)
{
    _tasks.start(removeChat(chatId, fromServer), QStringLiteral("deleting a chat"));
}

// The identifier is taken by value because a coroutine can outlive the caller's string. The system
// flag is tested here again, so a call that ignores the row's deletable role still deletes
// nothing.
OwnedTask<bool> ChatListScreenModel::removeChat(QString chatId, bool fromServer)
{
    const Chat* chat = _rows->chat(chatId);
    if (!_scope || !chat || chat->isSystem)
        co_return false;
    co_await _scope->chatList()->deleteChat(*chat, _scope->auth()->email(), fromServer);
    // Reached only once the deletion has ended without throwing.
    co_return true;
}

void ChatListScreenModel::firstFrameShown()
{
    if (!_updateCheckDue)
        return;
    // Cleared before the timer starts, so a redraw within the three seconds does not queue a
    // second check.
    _updateCheckDue = false;
    // The timer keeps the number of its showing. If showing 1 ends and showing 2 starts within
    // three seconds, the timer finds 1 against 2 and does nothing; showing 2 has its own check
    // armed.
    QTimer::singleShot(std::chrono::seconds(3), this, [this, showing = _showing] {
        if (_shown && showing == _showing)
            _tasks.start(checkForUpdate(), QStringLiteral("update check"));
    });
}

OwnedTask<> ChatListScreenModel::checkForUpdate()
{
    const int showing = _showing;
    const std::optional<UpdateService::Offer> offer =
        co_await UpdateService::check(DeploymentConfig::updateUrl(), AppVersion::buildNumber(), _languageCode);
    // The list may have been left, or left and shown again, while the answer was on its way, so
    // the showing is compared once more after the wait.
    if (!offer || !_shown || showing != _showing)
        co_return;
    Q_EMIT updateAvailable(lookupAppLocalizations(_languageCode).updateAvailableVersion(offer->version), offer->notes,
                           offer->url);
}

void ChatListScreenModel::openUpdatePage(const QString& url)
{
    const QUrl page(url);
    if (page.isValid() && page.scheme() == u"https")
        Desktop::instance().openUrl(page);
}
