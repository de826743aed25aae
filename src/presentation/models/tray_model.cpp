#include "tray_model.h"

#include "l10n/app_localizations.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/chat_list_notifier.h"
#include "presentation/providers/preference_flag_notifier.h"
#include "shell_model.h"

TrayModel::TrayModel(ShellModel* shell, AppScope* scope, const AppLocalizations& texts, QObject* parent) :
    QObject(parent), _shell(shell), _scope(scope), _texts(texts)
{
    connect(scope->bgServiceEnabled(), &PreferenceFlagNotifier::valueChanged, this, &TrayModel::changed);
    connect(shell, &ShellModel::homeChanged, this, [this] {
        _followChats();
        Q_EMIT changed();
    });
    _followChats();
}

// The chat list is made once there is a home of chats to list (the demo's, too), never before.
void TrayModel::_followChats()
{
    if (_followingChats || _shell->home() != ShellModel::Home::Chats)
        return;
    _followingChats = true;
    connect(_scope->chatList(), &ChatListNotifier::valueChanged, this, &TrayModel::changed);
}

int TrayModel::unreadTotal() const
{
    return _followingChats && _shell->home() == ShellModel::Home::Chats ? _scope->chatList()->unreadTotal() : 0;
}

QString TrayModel::badge(int unread)
{
    if (unread <= 0)
        return {};
    return unread > 99 ? QStringLiteral("99+") : QString::number(unread);
}

QString TrayModel::toolTip() const
{
    const int unread = unreadTotal();
    return unread > 0 ? QStringLiteral("Brivolan — ") + _texts.trayUnread(unread) : QStringLiteral("Brivolan");
}

QString TrayModel::showText() const
{
    return _texts.trayShow();
}

QString TrayModel::quitText() const
{
    return _texts.trayQuit();
}

void TrayModel::setTrayShown(bool shown)
{
    _trayShown = shown;
    Q_EMIT changed();
}

bool TrayModel::keepsRunningOnClose() const
{
    return _trayShown && _scope->bgServiceEnabled()->value() && _shell->home() == ShellModel::Home::Chats;
}
