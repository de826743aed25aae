// The chat list, message and contact holders over a real database: the support chat, ordering,
// changes dropped while not holding data, deletion, and demo mode.
#include "core/config/app_config.h"
#include "core/config/deployment_config.h"
#include "core/config/memory_credential_store.h"
#include "data/services/storage_service.h"
#include "messaging/chat_repository.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/chat_list_notifier.h"
#include "presentation/providers/contact_notifier.h"
#include "presentation/providers/flag_state.h"
#include "presentation/providers/messages_notifier.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Fixed origin for the timestamps the helpers make, so order depends on the minute offsets and not
// on when the tests run: 10 gives 12:10 that day, and -100000 falls about 69 days earlier.
const QDateTime base(QDate(2026, 12, 1), QTime(12, 0));

// The id is built from the peer, so two calls with the same peer give the same chat id and the
// second acts as an update, whatever its minutes. The type keeps its default.
Chat chat(const QString& peer, int minutes)
{
    Chat result;
    result.id = QStringLiteral("me@x.test:") + peer;
    result.memberEmails = {QStringLiteral("me@x.test"), peer};
    result.imapFolder = QStringLiteral("Chats/") + peer;
    result.updatedAt = DateTime(base.addSecs(minutes * 60));
    return result;
}

// The chat id is fixed to "c", the key the tests pass to messages(). The status keeps its default,
// which ids() prints as "sending".
Message message(const QString& id, int minutes)
{
    Message result;
    result.id = id;
    result.chatId = QStringLiteral("c");
    result.text = id;
    result.sentAt = DateTime(base.addSecs(minutes * 60));
    return result;
}

QStringList ids(const QList<Chat>& chats)
{
    QStringList result;
    for (const Chat& c : chats)
        result << c.id;
    return result;
}

// Joins each id with its status name, as in "m2:delivered", so one comparison checks order,
// membership and status together.
QStringList ids(const QList<Message>& messages)
{
    QStringList result;
    for (const Message& m : messages)
        result << m.id + u':' + enumName(m.status);
    return result;
}

} // namespace

// Each test runs on a new directory, credential store and scope from init(), so no rows carry
// over. Tests write rows through StorageService, which bypasses the holders, and then call
// refresh() to make the list read them; changes made through a holder or the repository are
// checked without a refresh.
class TestStateHolders : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;
    // Declared after the directory, so it is destroyed before it: members go in reverse order.
    std::unique_ptr<AppScope> _scope;

private Q_SLOTS:
    void init()
    {
        _home = std::make_unique<QTemporaryDir>();
        StorageService::setDatabasesDirectory(_home->path());
        AppConfig::setStore(std::make_shared<MemoryCredentialStore>());
        // Created last, because the holders it gives out read from the directory and store set
        // just above, which are static settings and not passed in.
        _scope = std::make_unique<AppScope>();
    }
    // The scope must go here, while its directory still exists, since the next init() replaces the
    // directory and QTemporaryDir removes the old one.
    void cleanup() { _scope.reset(); }

    void supportChatIsKept()
    {
        const auto& value = _scope->chatList()->value();
        // Nothing was saved and nothing is awaited: the first read already has data, and an empty
        // database still yields this one chat.
        QVERIFY(value.hasData());
        QCOMPARE(ids(value.value()), QStringList{QStringLiteral("system_support")});
        const Chat support = value.value().first();
        QCOMPARE(support.memberEmails, (QStringList{DeploymentConfig::supportAddress(), QString()}));
        QVERIFY(support.isSystem && !support.isEncrypted);
        QCOMPARE(support.imapFolder, QStringLiteral("Chats/") + DeploymentConfig::supportAddress());

        // A support chat without the support address is rebuilt, keeping its count and time.
        Chat broken = support;
        // The id stays the same, so the saved row stands in for the support chat when the list is
        // read again.
        broken.memberEmails = {QStringLiteral("someone@else.test")};
        broken.unreadCount = 4;
        broken.updatedAt = DateTime(base);
        StorageService::saveChat(broken);
        runTask(_scope->chatList()->refresh());
        const Chat rebuilt = _scope->chatList()->value().value().first();
        QVERIFY(rebuilt.memberEmails.contains(DeploymentConfig::supportAddress()));
        QCOMPARE(rebuilt.unreadCount, 4);
        QCOMPARE(rebuilt.updatedAt, DateTime(base));
    }

    void addOrUpdateChatSortsNewestFirst()
    {
        ChatListNotifier* list = _scope->chatList();
        list->addOrUpdateChat(chat(QStringLiteral("a@x.test"), 10));
        list->addOrUpdateChat(chat(QStringLiteral("b@x.test"), 20));
        // Older than all others: inserted at the front, then sorted to the end.
        list->addOrUpdateChat(chat(QStringLiteral("old@x.test"), -100000));
        const QStringList order = ids(list->value().value());
        QCOMPARE(order.last(), QStringLiteral("me@x.test:old@x.test"));
        // Compares the two positions with each other, so the place of the support chat does not
        // matter.
        QVERIFY(order.indexOf(QStringLiteral("me@x.test:b@x.test")) <
                order.indexOf(QStringLiteral("me@x.test:a@x.test")));
        // Updating one replaces it in place before sorting.
        list->addOrUpdateChat(chat(QStringLiteral("a@x.test"), 30).copyWith({.unreadCount = 2}));
        // The list held four chats: support, a, b and old. The same id must replace its entry; a
        // duplicate would make five.
        QCOMPARE(list->value().value().size(), order.size());
    }

    // Reading a chat keeps the list order; the stored time moves the chat up on the next load.
    void markChatReadKeepsThePlace()
    {
        StorageService::saveChat(chat(QStringLiteral("a@x.test"), 10).copyWith({.unreadCount = 3}));
        StorageService::saveChat(chat(QStringLiteral("b@x.test"), 20));
        runTask(_scope->chatList()->refresh());
        const QStringList before = ids(_scope->chatList()->value().value());
        _scope->chatRepository()->markChatRead(QStringLiteral("me@x.test:a@x.test"));
        QCOMPARE(ids(_scope->chatList()->value().value()), before);
        // The index comes from the earlier order, which the comparison above has just shown to be
        // still valid.
        QCOMPARE(_scope->chatList()->value().value().at(before.indexOf(QStringLiteral("me@x.test:a@x.test"))).unreadCount,
                 0);
        QCOMPARE(StorageService::getChat(QStringLiteral("me@x.test:a@x.test"))->unreadCount, 0);
        runTask(_scope->chatList()->refresh());
        // By the saved times b (20) would lead a (10), so a in front shows that marking it read
        // changed its stored time.
        QCOMPARE(ids(_scope->chatList()->value().value()).first(), QStringLiteral("me@x.test:a@x.test"));
    }

    void deleteChat()
    {
        const Chat direct = chat(QStringLiteral("a@x.test"), 10);
        StorageService::saveChat(direct);
        Contact contact;
        contact.email = QStringLiteral("a@x.test");
        StorageService::saveContact(contact);
        Chat group = chat(QStringLiteral("g"), 5);
        // The helper would derive an id from the peer; the group gets one of its own.
        group.id = QStringLiteral("group-1");
        group.type = ChatType::group;
        StorageService::saveChat(group);
        runTask(_scope->chatList()->refresh());
        // Taken before the deletion, to show that a holder already in use loses its contact too,
        // not just the stored row.
        ContactNotifier* holder = _scope->contact(QStringLiteral("a@x.test"));
        QVERIFY(holder->value());

        const Chat support = _scope->chatList()->value().value().last();
        // Deleting the support chat must leave its row in storage.
        runTask(_scope->chatList()->deleteChat(support, QStringLiteral("me@x.test")));
        QVERIFY(StorageService::getChat(QStringLiteral("system_support")));

        runTask(_scope->chatList()->deleteChat(direct, QStringLiteral("me@x.test")));
        QVERIFY(!StorageService::getChat(direct.id));
        QVERIFY(!StorageService::getContact(QStringLiteral("a@x.test")));
        QVERIFY(!holder->value());
        QVERIFY(!ids(_scope->chatList()->value().value()).contains(direct.id));

        runTask(_scope->chatList()->deleteChat(group, QStringLiteral("me@x.test")));
        QVERIFY(!StorageService::getChat(group.id));
        QCOMPARE(ids(_scope->chatList()->value().value()), QStringList{QStringLiteral("system_support")});
    }

    // A holder whose load failed drops changes; replaceAll still publishes.
    void changesWhileNotHoldingDataAreDropped()
    {
        // No directory can be created under /proc, so loading fails. The setting is static and
        // outlives this test; the next init() points it at a usable directory again.
        StorageService::setDatabasesDirectory(QStringLiteral("/proc/no-such-place"));
        AppScope broken;
        QVERIFY(broken.chatList()->value().hasError());
        broken.chatList()->addOrUpdateChat(chat(QStringLiteral("a@x.test"), 1));
        QVERIFY(broken.chatList()->value().hasError());
        MessagesNotifier* messages = broken.messages(QStringLiteral("c"));
        QVERIFY(messages->value().hasError());
        messages->addMessage(message(QStringLiteral("m1"), 1));
        QVERIFY(messages->value().hasError());
        // It brings the whole list and so needs no earlier data to change, unlike addMessage().
        messages->replaceAll({message(QStringLiteral("m1"), 1)});
        QVERIFY(messages->value().hasData());
    }

    void messageChanges()
    {
        MessagesNotifier* holder = _scope->messages(QStringLiteral("c"));
        QVERIFY(holder->value().hasData());
        QCOMPARE(_scope->messages(QStringLiteral("c")), holder); // one per chat
        Message own = message(QStringLiteral("m2"), 2);
        // Puts m2 at 12:02:00.500 while m2b below gets 12:02:00.000. Comparing full times would
        // place m2b first; the expected order needs them treated as the same second, with arrival
        // deciding.
        own.sentAt = DateTime(base.addSecs(120).addMSecs(500));
        holder->addMessage(own);
        holder->addMessage(message(QStringLiteral("m3"), 3));
        holder->addMessage(message(QStringLiteral("m1"), 1)); // older than all: first
        // A received mail's time has whole seconds: arriving after m2 in m2's second, it goes after it.
        holder->addMessage(message(QStringLiteral("m2b"), 2));
        QCOMPARE(ids(holder->value().value()), (QStringList{"m1:sending", "m2:sending", "m2b:sending", "m3:sending"}));
        holder->removeMessage(QStringLiteral("m2b"));
        // Attached after the additions and the removal, so it counts only what updateMessage()
        // publishes.
        QSignalSpy published(holder, &MessagesNotifier::valueChanged);
        holder->updateMessage(QStringLiteral("nope"), MessageStatus::delivered);
        QCOMPARE(published.size(), 1); // published, unchanged
        QCOMPARE(ids(holder->value().value()), (QStringList{"m1:sending", "m2:sending", "m3:sending"}));
        holder->updateMessage(QStringLiteral("m2"), MessageStatus::delivered);
        Message replaced = message(QStringLiteral("m3"), 3);
        replaced.status = MessageStatus::failed;
        holder->replaceMessage(replaced);
        holder->removeMessage(QStringLiteral("m1"));
        QCOMPARE(ids(holder->value().value()), (QStringList{"m2:delivered", "m3:failed"}));

        // A chat no longer shown lets its messages go; shown again, it reads them afresh.
        const QPointer<MessagesNotifier> released = holder;
        // The scope forgets the holder at once, but the object may be destroyed later from the
        // event loop, hence the retried check on the QPointer. The raw holder pointer must not be
        // used from here on.
        _scope->releaseMessages(QStringLiteral("c"));
        QVERIFY(!_scope->existingMessages(QStringLiteral("c")));
        QTRY_VERIFY(!released);
        QVERIFY(_scope->messages(QStringLiteral("c"))->value().hasData());
    }

    void demoModeReadsNothing()
    {
        StorageService::saveChat(chat(QStringLiteral("a@x.test"), 10));
        Message stored = message(QStringLiteral("m1"), 1);
        // Stored under chat "c", the one asked for below, so an empty result means the row was not
        // read.
        StorageService::saveMessage(stored);
        AppScope demo;
        // Set before the first holder is requested, so even the first load happens in demo mode.
        // The support chat is absent as well.
        demo.demoMode()->setValue(true);
        QVERIFY(demo.chatList()->value().hasData());
        QVERIFY(demo.chatList()->value().value().isEmpty());
        runTask(demo.chatList()->refresh());
        QVERIFY(demo.chatList()->value().value().isEmpty());
        QVERIFY(demo.messages(QStringLiteral("c"))->value().value().isEmpty());
    }
};

// Runs on QCoreApplication, so no display is needed, yet the retried checks still have an event
// loop.
QTEST_GUILESS_MAIN(TestStateHolders)
#include "test_state_holders.moc"
