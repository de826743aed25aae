/*
 * Turns the notifier's message list into rows for the view, in reverse order and without
 * key-exchange requests. Construction and each valueChanged run _sync(), which compares the new
 * list with _rows by message id and reports one contiguous replacement, followed by a refresh of
 * the rows kept. data() works out each role on demand from the stored message, so texts and
 * dividers are not cached. The running downloads live in a set of their own, apart from the
 * messages, so replacing _rows does not lose them.
 */
#include "message_list_model.h"

#include "screen_texts.h"

#include "l10n/app_localizations.h"
#include "l10n/time_format.h"
#include "presentation/providers/messages_notifier.h"

#include <QUrl>

namespace {

QDateTime localTime(const Message& message)
{
    // The timestamp counts microseconds, so 1,500,999 becomes 1,500 ms. The result is in local
    // time, which makes the hours shown and the day dividers follow the user's time zone.
    return QDateTime::fromMSecsSinceEpoch(message.sentAt.toMicrosecondsSinceEpoch() / 1000);
}

} // namespace

MessageListModel::MessageListModel(MessagesNotifier* messages, QString ownEmail, const AppLocalizations& texts,
                                   QObject* parent) :
    QAbstractListModel(parent),
    _messages(messages), _ownEmail(std::move(ownEmail)), _texts(texts)
{
    connect(messages, &MessagesNotifier::valueChanged, this, &MessageListModel::_sync);
    // The signal reports later changes only; messages the notifier already holds are taken over
    // here.
    _sync();
}

int MessageListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(_rows.size());
}

void MessageListModel::_sync()
{
    QList<Message> shown;
    // Without data, or once the notifier is destroyed, the new list stays empty and the code below
    // removes all rows.
    if (_messages && _messages->value().hasData()) {
        const QList<Message>& all = _messages->value().value();
        shown.reserve(all.size());
        // Walking backwards makes the notifier's last message row 0.
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->type != MessageType::keyExchangeRequest)
                shown.append(*it);
        }
    }
    // The rows both lists start and end with stay; only what lies between is replaced, so a page
    // of older messages, a new message or one removed moves nothing else in the view.
    const qsizetype common = std::min(_rows.size(), shown.size());
    // With rows c, b, a and a new list d, c, b, a, the head is 0 and the tail 3, so one row is
    // inserted at 0. With the new list c, b, a, z, y the head is 3 and the tail 0, so rows 3 to 4
    // are inserted.
    qsizetype head = 0;
    while (head < common && _rows[head].id == shown[head].id)
        ++head;
    // The head's rows are taken off the limit so that no row counts twice. For two unchanged rows
    // the head is 2 and the tail must stay 0; a tail of 2 would make both middles -2.
    qsizetype tail = 0;
    while (tail < common - head && _rows[_rows.size() - 1 - tail].id == shown[shown.size() - 1 - tail].id)
        ++tail;
    const qsizetype oldMiddle = _rows.size() - head - tail;
    const qsizetype newMiddle = shown.size() - head - tail;
    // The removal comes first, while _rows still holds the old list, and leaves head + tail rows.
    // The view needs rowCount() to agree with each announced step, so the two changes cannot be
    // merged.
    if (oldMiddle > 0) {
        beginRemoveRows({}, int(head), int(head + oldMiddle - 1));
        _rows.remove(head, oldMiddle);
        endRemoveRows();
    }
    if (newMiddle > 0) {
        beginInsertRows({}, int(head), int(head + newMiddle - 1));
        // The whole new list goes in, not just the middle, so kept rows also get their new
        // contents. Its size is exactly head + newMiddle + tail, as announced.
        _rows = std::move(shown);
        endInsertRows();
    } else {
        // No row is added, but the messages behind the kept ids may differ, so the list is still
        // replaced.
        _rows = std::move(shown);
    }
    // Kept rows may have changed (status, local copy) and the row next to a change its divider.
    if (head > 0)
        Q_EMIT dataChanged(index(0), index(int(head) - 1));
    if (tail > 0)
        Q_EMIT dataChanged(index(int(_rows.size() - tail)), index(int(_rows.size()) - 1));
    // The sizes differ by just this amount: two rows replaced by two others leave the count alone.
    if (oldMiddle != newMiddle)
        Q_EMIT countChanged();
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const
{
    // An index that is invalid, out of range or from another model gets an empty value before
    // _rows is accessed.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Message& message = _rows[index.row()];
    const bool attachment = message.hasAttachment();
    // The comparison is exact, including upper and lower case.
    const bool mine = message.fromEmail == _ownEmail;
    // A role outside the enum, such as Qt::DisplayRole, matches no case and ends at the empty
    // value below.
    switch (Role(role)) {
    case MessageIdRole:
        return message.id;
    case ContentRole:
        // This check precedes the attachment's, so a system message stays "system" whatever it
        // carries.
        if (message.type == MessageType::system)
            return QStringLiteral("system");
        if (attachment)
            return message.type == MessageType::image ? QStringLiteral("image") : QStringLiteral("file");
        return QStringLiteral("text");
    case IsMineRole:
        return mine;
    case BodyRole:
        return attachment ? QString() : ScreenTexts::messageText(message, _texts);
    case ReplyToTextRole:
        return ScreenTexts::storedText(message.replyToText.value_or(QString()), false, _texts);
    case TimeRole:
        return TimeFormat::skeleton(localTime(message), QStringLiteral("Hm"), _texts.languageCode());
    case StatusRole:
        return mine ? enumName(message.status) : QString();
    case EncryptedRole:
        return message.isEncrypted;
    case DividerRole:
        return _divider(index.row());
    case FileNameRole:
        if (!attachment)
            return QString();
        // An attachment's text serves as its file name. The default replaces only an absent text,
        // not an empty one.
        return message.isUndecryptable() ? _texts.undecryptableText() : message.text.value_or(_texts.fileDefaultName());
    case SizeTextRole:
        return _texts.fileSize(message.mediaSizeBytes);
    case FileIconRole:
        return fileIcon(message.mediaType);
    case LocalUrlRole:
        return message.mediaLocalPath ? QUrl::fromLocalFile(*message.mediaLocalPath).toString() : QString();
    case BusyRole:
        // Both causes count separately: the end of a download does not clear the mark of a message
        // still being sent.
        return message.status == MessageStatus::sending || _downloading.contains(message.id);
    case CanRetryRole:
        return mine && message.status == MessageStatus::failed;
    case CopyTextRole:
        return ScreenTexts::messageText(message, _texts);
    case AccessibleNameRole:
        return _accessibleName(message);
    }
    return {};
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {{MessageIdRole, "messageId"},
            {ContentRole, "content"},
            {IsMineRole, "isMine"},
            {BodyRole, "body"},
            {ReplyToTextRole, "replyToText"},
            {TimeRole, "time"},
            {StatusRole, "status"},
            {EncryptedRole, "encrypted"},
            {DividerRole, "divider"},
            {FileNameRole, "fileName"},
            {SizeTextRole, "sizeText"},
            {FileIconRole, "fileIcon"},
            {LocalUrlRole, "localUrl"},
            {BusyRole, "busy"},
            {CanRetryRole, "canRetry"},
            {CopyTextRole, "copyText"},
            {AccessibleNameRole, "accessibleName"}};
}

int MessageListModel::rowOf(const QString& messageId) const
{
    for (qsizetype row = 0; row < _rows.size(); ++row) {
        if (_rows[row].id == messageId)
            return int(row);
    }
    return -1;
}

const Message* MessageListModel::message(const QString& messageId) const
{
    const int row = rowOf(messageId);
    // The pointer leads into _rows and holds only until the next _sync(); do not keep it across a
    // wait or a return to the event loop.
    return row < 0 ? nullptr : &_rows[row];
}

void MessageListModel::setDownloading(const QString& messageId, bool downloading)
{
    if (downloading)
        _downloading.insert(messageId);
    else
        _downloading.remove(messageId);
    // The set is updated even when the message has no row; should one appear later, it shows busy
    // at once.
    if (const int row = rowOf(messageId); row >= 0)
        Q_EMIT dataChanged(index(row), index(row), {BusyRole});
}

QString MessageListModel::_divider(int row) const
{
    const QDate day = localTime(_rows[row]).date();
    // The next row is the older message. For rows dated 5, 5 and 4 May, row 0 gets no divider, row
    // 1 gets 5 May and row 2, the last one, gets 4 May.
    if (row + 1 < _rows.size() && localTime(_rows[row + 1]).date() == day)
        return {};
    return dayText(day, QDate::currentDate(), _texts);
}

QString MessageListModel::dayText(const QDate& day, const QDate& today, const AppLocalizations& texts)
{
    if (day == today)
        return texts.today();
    // The day before today, also across the turn of a month or a year.
    if (day == today.addDays(-1))
        return texts.yesterday();
    // startOfDay() yields the first time that exists on that date, as a clock change can skip
    // midnight in some time zones.
    return TimeFormat::skeleton(day.startOfDay(), QStringLiteral("yMMMMd"), texts.languageCode());
}

QString MessageListModel::fileIcon(const std::optional<QString>& mediaType)
{
    // An absent type becomes empty, matches none of the tests and ends as "file".
    const QString type = mediaType.value_or(QString());
    if (type.startsWith(u"image/"))
        return QStringLiteral("image");
    if (type.startsWith(u"video/"))
        return QStringLiteral("video");
    if (type.startsWith(u"audio/"))
        return QStringLiteral("audio");
    if (type.contains(u"pdf"))
        return QStringLiteral("pdf");
    return QStringLiteral("file");
}

QString MessageListModel::_accessibleName(const Message& message) const
{
    if (message.type == MessageType::system)
        return ScreenTexts::messageText(message, _texts);
    const bool mine = message.fromEmail == _ownEmail;
    QStringList parts{mine ? _texts.messageFromYou() : ScreenTexts::addressName(message.fromEmail)};
    parts.append(message.hasAttachment() ? message.text.value_or(_texts.fileDefaultName())
                                         : ScreenTexts::messageText(message, _texts));
    parts.append(TimeFormat::skeleton(localTime(message), QStringLiteral("Hm"), _texts.languageCode()));
    if (mine) {
        // The status's numeric value picks the entry, so the order here must follow MessageStatus.
        // A status added there needs its text here too, or the index would run past the array.
        const QString statuses[] = {_texts.messageSending(), _texts.messageSent(), _texts.messageDelivered(),
                                    _texts.messageRead(), _texts.messageFailed()};
        parts.append(statuses[int(message.status)]);
    }
    return parts.join(QStringLiteral(", "));
}
