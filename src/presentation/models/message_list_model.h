#pragma once

#include "data/models/message.h"

#include <QAbstractListModel>
#include <QDate>
#include <QPointer>
#include <QSet>

class AppLocalizations;
class MessagesNotifier;

// The messages of an open chat for QML, newest first (the list is laid out bottom to top, so a
// page of older messages is added at the end and the view keeps its place). Every decision a
// bubble shows is made here: the side, the body, the quoted reply, the time, the delivery mark,
// the date divider above it, the file row or photo and its size, and which actions it offers.
// A key-exchange request is not a row: the chat screen answers it through its banner.
class MessageListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        MessageIdRole = Qt::UserRole + 1,
        ContentRole, // "text", "file", "image" or "system"
        IsMineRole,
        BodyRole, // the text of a text or system message; "" for files
        ReplyToTextRole, // the quoted text of a reply, "" otherwise
        TimeRole, // hours and minutes
        StatusRole, // an own message's status name; "" for the partner's
        EncryptedRole,
        DividerRole, // the day above the message when it starts one, "" otherwise
        FileNameRole,
        SizeTextRole,
        FileIconRole, // "image", "video", "audio", "pdf" or "file"
        LocalUrlRole, // the local copy as a URL, "" without one
        BusyRole, // sending, or its attachment downloading
        CanRetryRole,
        CopyTextRole, // what Copy puts on the clipboard; "" offers no Copy
        AccessibleNameRole, // sender, text or file name, time, status
    };

    MessageListModel(MessagesNotifier* messages, QString ownEmail, const AppLocalizations& texts,
                     QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of a message shown, -1 when it is not.
    Q_INVOKABLE int rowOf(const QString& messageId) const;
    // A message shown, by identifier.
    const Message* message(const QString& messageId) const;
    // The attachment of this message is being fetched (its row shows it busy).
    void setDownloading(const QString& messageId, bool downloading);
    bool isDownloading(const QString& messageId) const { return _downloading.contains(messageId); }

    static QString fileIcon(const std::optional<QString>& mediaType);
    // The divider text for a day: today, yesterday, or the date in full in the language.
    static QString dayText(const QDate& day, const QDate& today, const AppLocalizations& texts);

Q_SIGNALS:
    void countChanged();

private:
    void _sync();
    QString _divider(int row) const;
    QString _accessibleName(const Message& message) const;

    QPointer<MessagesNotifier> _messages;
    QString _ownEmail;
    const AppLocalizations& _texts;
    QList<Message> _rows;
    QSet<QString> _downloading;
};
