#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QTimer>

class AppLocalizations;
class AppScope;
struct Chat;
struct Message;

// The chat list's rows for QML, following the chat list holder and the contacts of the partners.
// Every decision a row shows is made here: the name, the avatar letter, the lock mark, the
// preview by message type, the relative time (advanced every minute), the delivery mark of an
// own last message and the unread badge.
class ChatListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        ChatIdRole = Qt::UserRole + 1,
        NameRole, // the partner's address before the at-sign, the support chat's name, "" for a group
        AvatarRole, // the name's first letter in upper case, "?" without a name, "" for the support chat
        IsSupportRole,
        SecuredRole, // the partner's key is known (never for the support chat)
        PreviewRole,
        TimeRole, // how long ago the last message was written, "" without one
        StatusRole, // an own last message's status name, "" otherwise
        UnreadCountRole,
        DeletableRole, // every chat but the support chat
        PartnerRole, // the partner's address, "" for a group
    };

    ChatListModel(AppScope* scope, QString languageCode, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The delete question's title for the chat ("Delete chat with anna?"); "" for no such chat.
    Q_INVOKABLE QString deleteQuestion(const QString& chatId) const;
    // The chat of that identifier, when listed.
    const Chat* chat(const QString& chatId) const;
    // The name its row shows; "" for a chat not listed.
    QString nameOf(const QString& chatId) const;

    // What a row (or a notification) shows of a message: the words for its type, or its own text.
    static QString messagePreview(const Message& message, const AppLocalizations& texts);

    static constexpr std::chrono::seconds timeRefresh{60};

Q_SIGNALS:
    void countChanged();

private:
    QString _ownEmail() const;
    QString _partner(const Chat& chat) const;
    bool _isSupport(const Chat& chat) const;
    QString _name(const Chat& chat) const;
    QString _preview(const Chat& chat) const;
    bool _secured(const QString& partner) const;
    // Follows the contacts of the partners listed, so that a key arriving sets the lock.
    void _followContacts();

    QPointer<AppScope> _scope;
    QString _languageCode;
    const AppLocalizations& _texts;
    QTimer _clock;
    QSet<QString> _followed;
};
