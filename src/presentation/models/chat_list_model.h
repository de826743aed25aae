#pragma once

#include <QAbstractListModel>
#include <QPointer>

class AppScope;

// The chat list's rows for QML, following the chat list holder.
// Roles: chatId, title (the partner, the group name or the support chat's name), preview (the last
// message of this run, if any), unreadCount, isSystem.
class ChatListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { ChatIdRole = Qt::UserRole + 1, TitleRole, PreviewRole, UnreadCountRole, IsSystemRole };

    ChatListModel(AppScope* scope, QString supportChatName, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QPointer<AppScope> _scope;
    QString _supportChatName;
};
