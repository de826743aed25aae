#include "chat_list_model.h"

#include "presentation/providers/app_scope.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/chat_list_notifier.h"

namespace {

const QList<Chat>& chatsOf(AppScope* scope)
{
    static const QList<Chat> none;
    const auto& value = scope->chatList()->value();
    return value.hasData() ? value.value() : none;
}

} // namespace

ChatListModel::ChatListModel(AppScope* scope, QString supportChatName, QObject* parent) :
    QAbstractListModel(parent), _scope(scope), _supportChatName(std::move(supportChatName))
{
    // Each change publishes a whole new list: the rows are taken anew.
    connect(scope->chatList(), &ChatListNotifier::valueChanged, this, [this] {
        beginResetModel();
        endResetModel();
        Q_EMIT countChanged();
    });
}

int ChatListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !_scope ? 0 : int(chatsOf(_scope).size());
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
    case TitleRole: {
        if (chat.isSystem)
            return _supportChatName;
        if (chat.type == ChatType::group)
            return chat.groupName.value_or(chat.id);
        const auto& account = _scope->auth()->value();
        const QString own = account.hasData() && account.value() ? account.value()->email : QString();
        return chat.partnerEmail(own).value_or(chat.id);
    }
    case PreviewRole:
        return chat.lastMessage ? chat.lastMessage->text.value_or(QString()) : QString();
    case UnreadCountRole:
        return chat.unreadCount;
    case IsSystemRole:
        return chat.isSystem;
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatListModel::roleNames() const
{
    return {{ChatIdRole, "chatId"},
            {TitleRole, "title"},
            {PreviewRole, "preview"},
            {UnreadCountRole, "unreadCount"},
            {IsSystemRole, "isSystem"}};
}
