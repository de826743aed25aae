#include "chat_list_model.h"

#include "screen_texts.h"

#include "core/config/deployment_config.h"
#include "l10n/app_localizations.h"
#include "l10n/time_format.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/chat_list_notifier.h"
#include "presentation/providers/contact_notifier.h"

namespace {

const QList<Chat>& chatsOf(AppScope* scope)
{
    static const QList<Chat> none;
    const auto& value = scope->chatList()->value();
    return value.hasData() ? value.value() : none;
}

} // namespace

ChatListModel::ChatListModel(AppScope* scope, QString languageCode, QObject* parent) :
    QAbstractListModel(parent), _scope(scope), _languageCode(std::move(languageCode)),
    _texts(lookupAppLocalizations(_languageCode))
{
    // Each change publishes a whole new list: the rows are taken anew.
    connect(scope->chatList(), &ChatListNotifier::valueChanged, this, [this] {
        beginResetModel();
        endResetModel();
        _followContacts();
        Q_EMIT countChanged();
    });
    connect(scope->auth(), &AuthNotifier::valueChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
    _clock.setInterval(timeRefresh);
    connect(&_clock, &QTimer::timeout, this, [this] {
        if (rowCount() > 0)
            Q_EMIT dataChanged(index(0), index(rowCount() - 1), {TimeRole});
    });
    _clock.start();
    _followContacts();
}

int ChatListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !_scope ? 0 : int(chatsOf(_scope).size());
}

QString ChatListModel::_ownEmail() const
{
    return _scope->auth()->email();
}

QString ChatListModel::_partner(const Chat& chat) const
{
    return chat.partnerEmail(_ownEmail()).value_or(QString());
}

bool ChatListModel::_isSupport(const Chat& chat) const
{
    return chat.isSystem && chat.memberEmails.contains(DeploymentConfig::supportAddress(), Qt::CaseInsensitive);
}

QString ChatListModel::_name(const Chat& chat) const
{
    return _isSupport(chat) ? _texts.supportChatName() : ScreenTexts::addressName(_partner(chat));
}

QString ChatListModel::_preview(const Chat& chat) const
{
    return chat.lastMessage ? messagePreview(*chat.lastMessage, _texts) : _texts.startConversation();
}

QString ChatListModel::messagePreview(const Message& message, const AppLocalizations& texts)
{
    switch (message.type) {
    case MessageType::image:
        return texts.mediaPhoto();
    case MessageType::video:
        return texts.mediaVideo();
    case MessageType::file:
        return texts.mediaFile();
    case MessageType::audio:
        return texts.mediaAudio();
    case MessageType::keyExchangeRequest:
        return texts.keyExchangeRequestText();
    case MessageType::keyExchange:
        return texts.awaitingKeys();
    case MessageType::text:
    case MessageType::invite:
    case MessageType::system:
        break;
    }
    return ScreenTexts::messageText(message, texts);
}

bool ChatListModel::_secured(const QString& partner) const
{
    if (partner.isEmpty())
        return false;
    const auto& contact = _scope->contact(partner)->value();
    return contact && contact->publicKey;
}

void ChatListModel::_followContacts()
{
    for (const Chat& chat : chatsOf(_scope)) {
        const QString partner = _partner(chat);
        if (partner.isEmpty() || _followed.contains(partner))
            continue;
        _followed.insert(partner);
        connect(_scope->contact(partner), &ContactNotifier::valueChanged, this, [this] {
            if (rowCount() > 0)
                Q_EMIT dataChanged(index(0), index(rowCount() - 1), {SecuredRole});
        });
    }
}

QVariant ChatListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || !_scope)
        return {};
    const Chat& chat = chatsOf(_scope).at(index.row());
    switch (role) {
    case ChatIdRole:
        return chat.id;
    case Qt::DisplayRole:
    case NameRole:
        return _name(chat);
    case AvatarRole: {
        if (_isSupport(chat))
            return QString();
        return ScreenTexts::avatarLetter(_name(chat));
    }
    case IsSupportRole:
        return _isSupport(chat);
    case SecuredRole:
        return !_isSupport(chat) && _secured(_partner(chat));
    case PreviewRole:
        return _preview(chat);
    case TimeRole:
        return chat.lastMessage ? TimeFormat::relative(QDateTime::fromMSecsSinceEpoch(
                                                           chat.lastMessage->sentAt.toMicrosecondsSinceEpoch() / 1000),
                                                       QDateTime::currentDateTime(), _languageCode)
                                : QString();
    case StatusRole:
        return chat.lastMessage && chat.lastMessage->isOutgoing ? enumName(chat.lastMessage->status) : QString();
    case UnreadCountRole:
        return chat.unreadCount;
    case DeletableRole:
        return !chat.isSystem;
    case PartnerRole:
        return _partner(chat);
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatListModel::roleNames() const
{
    return {{ChatIdRole, "chatId"},       {NameRole, "name"},       {AvatarRole, "avatar"},
            {IsSupportRole, "isSupport"}, {SecuredRole, "secured"}, {PreviewRole, "preview"},
            {TimeRole, "time"},           {StatusRole, "status"},   {UnreadCountRole, "unreadCount"},
            {DeletableRole, "deletable"}, {PartnerRole, "partner"}};
}

const Chat* ChatListModel::chat(const QString& chatId) const
{
    if (!_scope)
        return nullptr;
    const QList<Chat>& chats = chatsOf(_scope);
    const auto found =
        std::find_if(chats.begin(), chats.end(), [&chatId](const Chat& chat) { return chat.id == chatId; });
    return found == chats.end() ? nullptr : &*found;
}

QString ChatListModel::nameOf(const QString& chatId) const
{
    const Chat* found = chat(chatId);
    return found ? _name(*found) : QString();
}

QString ChatListModel::deleteQuestion(const QString& chatId) const
{
    const Chat* found = chat(chatId);
    if (!found)
        return {};
    const QString partner = _partner(*found);
    return _texts.deleteChatTitle(partner.isEmpty() ? _texts.groupChatName() : ScreenTexts::addressName(partner));
}
