#pragma once

#include "core/owned_task.h"
#include "data/models/chat.h"
#include "data/models/message.h"
#include "data/services/cloud_storage_service.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

class AppLocalizations;
class AppScope;
class ChatComposerModel;
class ChatFilesModel;
class ContactNotifier;
class MessageListModel;
class MessagesNotifier;

// One open chat's decisions: its header, what the message area and the bottom bar show for the
// encryption state, deleting and retrying messages, answering a key exchange and the statistics;
// its composer (the reply target, texts, the support form) is `composer` (ChatComposerModel) and
// its files are `files` (ChatFilesModel). While it lives its chat is
// the open one: the unread count stays 0. The window's chat screen and the headless installation both drive it.
class ChatScreenModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* messages READ messages CONSTANT)
    Q_PROPERTY(QObject* composer READ composer CONSTANT)
    Q_PROPERTY(QObject* files READ files CONSTANT)
    Q_PROPERTY(QString chatId READ chatId CONSTANT)
    Q_PROPERTY(bool isSupport READ isSupport CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY headerChanged)
    Q_PROPERTY(QString avatarLetter READ avatarLetter NOTIFY headerChanged)
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY headerChanged)
    // The partner's whole address, under the title: a name alone could be anyone's. "" for the
    // support chat.
    Q_PROPERTY(QString address READ address NOTIFY headerChanged)
    // The twelve groups of five digits both sides compare; "" until both keys are known.
    Q_PROPERTY(QString safetyNumber READ safetyNumber NOTIFY headerChanged)
    // "E2E encrypted" or "Awaiting keys..." by hasKey; "" for the support chat.
    Q_PROPERTY(QString encryptionText READ encryptionText NOTIFY headerChanged)
    Q_PROPERTY(Area area READ area NOTIFY areaChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY areaChanged)
    Q_PROPERTY(BottomBar bottomBar READ bottomBar NOTIFY areaChanged)
    // The address asking for a key exchange while bottomBar is Request.
    Q_PROPERTY(QString requester READ requester NOTIFY areaChanged)
    // What the request banner says after the requester: a first exchange, or a request that
    // would replace the partner's stored key.
    Q_PROPERTY(QString requestText READ requestText NOTIFY areaChanged)
    Q_PROPERTY(bool accepting READ accepting NOTIFY bannerChanged)
    Q_PROPERTY(bool requestingKeys READ requestingKeys NOTIFY bannerChanged)
    // The message the screen opens at, highlighted (a search result); "" for the newest end.
    Q_PROPERTY(QString revealMessageId READ revealMessageId CONSTANT)

public:
    // What the message area shows: the support chat's form while it has no messages.
    enum class Area { Loading, Error, SupportForm, Empty, Messages };
    Q_ENUM(Area)
    // Request: answer a key exchange; Pending: wait for the partner's key; Input; None.
    enum class BottomBar { Request, Pending, Input, None };
    Q_ENUM(BottomBar)

    // Files above this size are refused before anything is stored: an upload holds the whole
    // file in memory twice (plain and encrypted).
    static constexpr qint64 largestFile = CloudStorageService::largestFile;
    // The retry of a key exchange request is offered again after this long, whatever came of it.
    static constexpr std::chrono::seconds keyRequestPause{2};

    ChatScreenModel(AppScope* scope, const AppLocalizations& texts, Chat chat, QString partnerEmail,
                    QObject* parent = nullptr);
    // The screen of a listed or stored chat, with its partner; none for a chat that does not exist.
    static ChatScreenModel* forChat(AppScope* scope, const AppLocalizations& texts, const QString& chatId,
                                    QObject* parent = nullptr);
    // The chat is no longer the open one, and its messages leave memory.
    ~ChatScreenModel() override;
    void close();

    QObject* messages() const;
    MessageListModel* messageList() const { return _list; }
    // The chat's messages as the engine keeps them; none once the scope is gone.
    const MessagesNotifier* messageHolder() const;
    QObject* composer() const;
    ChatComposerModel* chatComposer() const { return _composer; }
    QObject* files() const;
    ChatFilesModel* chatFiles() const { return _files; }
    const QString& partnerEmail() const { return _partnerEmail; }
    // Shown: open() was called.
    bool opened() const { return _opened; }
    const QString& chatId() const { return _chat.id; }
    bool isSupport() const { return _chat.isSystem; }
    QString title() const;
    QString avatarLetter() const;
    bool hasKey() const;
    QString address() const { return _chat.isSystem ? QString() : _partnerEmail; }
    QString safetyNumber() const;
    QString encryptionText() const;
    Area area() const;
    QString errorText() const;
    BottomBar bottomBar() const;
    QString requester() const;
    QString requestText() const;
    bool accepting() const { return _accepting; }
    bool requestingKeys() const { return _requestingKeys; }
    const QString& revealMessageId() const { return _revealMessageId; }
    void setRevealMessageId(QString messageId) { _revealMessageId = std::move(messageId); }

    // Texts and files go only where the input is offered: never before the partner's key is known.
    bool maySend() const;
    // The loaded message with that identifier.
    std::optional<Message> find(const QString& messageId) const;

    // The chat's first frame: unread cleared, stuck messages failed, received photos fetched.
    void open();
    Q_INVOKABLE void deleteMessage(const QString& messageId, bool fromServer);
    // False when the screen holds no such message, or it is still on its way out.
    OwnedTask<bool> removeMessage(QString messageId, bool fromServer);
    Q_INVOKABLE void retry(const QString& messageId);
    OwnedTask<> retryMessage(QString messageId);
    Q_INVOKABLE void acceptKeyExchange();
    // False when there was no request to accept, or one is being accepted already.
    OwnedTask<bool> acceptRequest();
    Q_INVOKABLE void rejectKeyExchange();
    OwnedTask<> declineRequest();
    Q_INVOKABLE void requestKeys();
    Q_INVOKABLE void copyText(const QString& messageId) const;
    // The statistics dialog's three lines: messages loaded, files kept here, their size.
    Q_INVOKABLE QStringList statistics() const;
    // The page of messages before the oldest shown; false when there was none.
    Q_INVOKABLE bool loadOlder();
    // The row of a message, older pages loaded until it is shown; -1 when the chat has no such message.
    Q_INVOKABLE int reveal(const QString& messageId);

    const TaskOwner& taskOwner() const { return _tasks; }

Q_SIGNALS:
    void headerChanged();
    void areaChanged();
    void bannerChanged();
    // A short message for the user (a file that cannot be sent, a failed download); the files'
    // notices and photo requests, and the composer's and the files' sends, come here too.
    void notice(const QString& text);
    void photoRequested(const QString& url);
    // A message of this screen's was sent: the list goes to its newest end.
    void sent();

private:
    const Message* _keyExchangeRequest() const;
    QString _ownEmail() const;
    OwnedTask<> _readOwnKey();
    // The button to ask for keys again comes back after a pause.
    OwnedTask<> _pauseKeyRequests();

    QPointer<AppScope> _scope;
    const AppLocalizations& _texts;
    Chat _chat;
    QString _partnerEmail;
    QPointer<MessagesNotifier> _messages;
    QPointer<ContactNotifier> _contact;
    MessageListModel* _list;
    ChatComposerModel* _composer;
    ChatFilesModel* _files;
    bool _accepting = false;
    std::optional<QString> _ownKey; // read once from the secure store
    bool _requestingKeys = false;
    QString _revealMessageId;
    bool _closed = false;
    bool _opened = false;
    TaskOwner _tasks{QStringLiteral("Chat")};
};
