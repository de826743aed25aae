#include "search_model.h"

#include "chat_list_model.h"
#include "screen_texts.h"
#include "data/services/storage_reads.h"
#include "l10n/app_localizations.h"
#include "l10n/time_format.h"

#include <QStringMatcher>

SearchModel::SearchModel(ChatListModel* chats, QString languageCode, QObject* parent) :
    QObject(parent), _chatList(chats), _languageCode(std::move(languageCode))
{
}

void SearchModel::setQuery(const QString& query)
{
    if (query == _query)
        return;
    _query = query;
    _chats.clear();
    _messages.clear();
    const QString words = query.trimmed();
    if (!words.isEmpty() && _chatList) {
        const QStringMatcher typed(words, Qt::CaseInsensitive);
        QHash<QString, QString> names; // of every chat listed, by its identifier
        names.reserve(_chatList->rowCount());
        for (int row = 0; row < _chatList->rowCount(); ++row) {
            const QModelIndex index = _chatList->index(row);
            const QString chatId = index.data(ChatListModel::ChatIdRole).toString();
            const QString name = index.data(ChatListModel::NameRole).toString();
            names.insert(chatId, name);
            if (typed.indexIn(name) >= 0 || typed.indexIn(index.data(ChatListModel::PartnerRole).toString()) >= 0)
                _chats.append(QVariantMap{{QStringLiteral("chatId"), chatId}, {QStringLiteral("name"), name}});
        }
        // How long ago needs no time zone; local times would cost a zone lookup each.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const AppLocalizations& texts = lookupAppLocalizations(_languageCode);
        for (const Message& message : StorageReads::searchMessages(words, messageLimit)) {
            const QDateTime sent =
                QDateTime::fromMSecsSinceEpoch(message.sentAt.toMicrosecondsSinceEpoch() / 1000, Qt::UTC);
            _messages.append(QVariantMap{{QStringLiteral("chatId"), message.chatId},
                                         {QStringLiteral("messageId"), message.id},
                                         {QStringLiteral("name"), names.value(message.chatId)},
                                         {QStringLiteral("text"), ScreenTexts::messageText(message, texts)},
                                         {QStringLiteral("time"), TimeFormat::relative(sent, now, _languageCode)}});
        }
    }
    Q_EMIT resultsChanged();
}
