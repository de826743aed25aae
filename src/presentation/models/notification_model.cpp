/*
 * Decides which message notices become desktop notifications and when these are taken back. A
 * notice that passes the setting and the in-front check adds to its chat's count in _told and goes
 * out through shown. Withdrawals look the chat up in that same hash, so withdrawn is emitted only
 * for chats that have an entry.
 */
#include "notification_model.h"

#include "chat_list_model.h"
#include "chat_list_screen_model.h"
#include "l10n/app_localizations.h"
#include "messaging/chat_repository.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/preference_flag_notifier.h"
#include "screen_texts.h"
#include "shell_model.h"

NotificationModel::NotificationModel(ShellModel* shell, AppScope* scope, const AppLocalizations& texts,
                                     QObject* parent) :
    QObject(parent),
    _shell(shell), _scope(scope), _texts(texts)
{
    connect(scope->chatRepository(), &ChatRepository::messageNoticed, this, &NotificationModel::onNotice);
    connect(scope->chatRepository(), &ChatRepository::chatRemoved, this, &NotificationModel::_withdraw);
    connect(shell, &ShellModel::chatChanged, this, &NotificationModel::_withdrawInFront);
    // Signed out: nothing of the account stays on the desktop.
    connect(shell, &ShellModel::homeChanged, this, [this] {
        if (_shell->home() != ShellModel::Home::Chats)
            _withdrawAll();
    });
    connect(scope->notificationsEnabled(), &PreferenceFlagNotifier::valueChanged, this, [this](bool on) {
        if (!on)
            _withdrawAll();
    });
}

void NotificationModel::setWindowActive(bool active)
{
    _windowActive = active;
    _withdrawInFront();
}

void NotificationModel::activate(const QString& chatId)
{
    // Forgotten before the request goes out, so opening the chat finds nothing left to withdraw.
    // The next notice starts a new count.
    _told.remove(chatId);
    Q_EMIT chatRequested(chatId);
}

void NotificationModel::onNotice(const MessageNotice& notice)
{
    const QString& chatId = notice.message.chatId;
    // A notice dropped here is not counted either.
    if (!_scope->notificationsEnabled()->value() || _inFront(chatId))
        return;
    // An unknown chat counts as 0. With 2 told and a notice of 3, the new notification tells of 5
    // and its title ends in "(5)".
    const int count = _told.value(chatId) + notice.count;
    _told.insert(chatId, count);
    Q_EMIT shown({chatId, _title(notice, count), _body(notice, count)});
}

bool NotificationModel::_inFront(const QString& chatId) const
{
    // With no chat open, the empty optional equals no identifier.
    return _windowActive && _scope->chatRepository()->openChat() == chatId;
}

QString NotificationModel::_title(const MessageNotice& notice, int count) const
{
    QString name = _shell->chatListScreen()->chatRows()->nameOf(notice.message.chatId);
    // A chat without a name in the list is titled after its sender's address.
    if (name.isEmpty())
        name = ScreenTexts::addressName(notice.message.fromEmail);
    return count > 1 ? QStringLiteral("%1 (%2)").arg(name).arg(count) : name;
}

// The newest message's preview as the chat list shows it; without its text, how many there are.
QString NotificationModel::_body(const MessageNotice& notice, int count) const
{
    if (notice.readable && _scope->notificationText()->value()) {
        // The words the chat list shows, cut to what a notification holds.
        const QString preview = ChatListModel::messagePreview(notice.message, _texts);
        if (preview.isEmpty())
            return QStringLiteral("...");
        // A preview of 140 characters is cut to 100 plus the ellipsis; one of exactly 100 stays
        // whole.
        return preview.size() > previewLength ? preview.left(previewLength) + u'…' : preview;
    }
    return count > 1 ? _texts.notificationNewMessages(count) : _texts.notificationNewMessage();
}

void NotificationModel::_withdraw(const QString& chatId)
{
    if (_told.remove(chatId))
        Q_EMIT withdrawn(chatId);
}

void NotificationModel::_withdrawInFront()
{
    if (const std::optional<QString>& open = _scope->chatRepository()->openChat(); open && _windowActive)
        _withdraw(*open);
}

void NotificationModel::_withdrawAll()
{
    // keys() returns a copy, which lets _withdraw() remove entries while the loop runs.
    for (const QString& chatId : _told.keys())
        _withdraw(chatId);
}
