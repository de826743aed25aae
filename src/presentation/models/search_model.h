#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

class ChatListModel;

// Search from the chat list: chats by name or address, and every stored message by the beginnings
// of its words (in any case, with or without diacritics), newest first.
class SearchModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY resultsChanged)
    // {chatId, name} of each chat found.
    Q_PROPERTY(QVariantList chats READ chats NOTIFY resultsChanged)
    // {chatId, messageId, name, text, time} of each message found.
    Q_PROPERTY(QVariantList messages READ messages NOTIFY resultsChanged)
    // Something was asked and nothing found.
    Q_PROPERTY(bool nothingFound READ nothingFound NOTIFY resultsChanged)

public:
    static constexpr int messageLimit = 50;

    SearchModel(ChatListModel* chats, QString languageCode, QObject* parent = nullptr);

    const QString& query() const { return _query; }
    void setQuery(const QString& query);
    const QVariantList& chats() const { return _chats; }
    const QVariantList& messages() const { return _messages; }
    bool nothingFound() const { return !_query.trimmed().isEmpty() && _chats.isEmpty() && _messages.isEmpty(); }

Q_SIGNALS:
    void resultsChanged();

private:
    QPointer<ChatListModel> _chatList;
    QString _languageCode;
    QString _query;
    QVariantList _chats;
    QVariantList _messages;
};
