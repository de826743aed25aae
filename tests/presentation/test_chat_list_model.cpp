// The chat list screen's rows and actions over a real database: what each row shows by its chat,
// its partner's key and its last message (read back after a start), the delete question, the
// offline switch, and the chats that cannot be deleted.
#include "core/config/deployment_config.h"
#include "core/log/diagnostic_log.h"
#include "data/services/storage_service.h"
#include "installation_fixture.h"
#include "l10n/app_localizations.h"
#include "messaging/chat_repository.h"
#include "messaging/messenger_mail.h"
#include "presentation/models/chat_list_model.h"
#include "presentation/models/chat_list_screen_model.h"
#include "presentation/models/search_model.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/chat_list_notifier.h"
#include "presentation/providers/contact_notifier.h"
#include "presentation/providers/flag_state.h"

#include <QAbstractItemModelTester>
#include <QtTest>

#include <memory>

namespace {

const QString me = QStringLiteral("me@x.test");

// Builds a chat without saving it. The id comes from the two addresses through
// MessengerMail::chatId, and the own address goes first, which lastMessage relies on to find the
// partner.
Chat directChat(const QString& peer, int unread = 0)
{
    Chat chat;
    chat.id = MessengerMail::chatId(me, peer);
    chat.memberEmails = {me, peer};
    chat.unreadCount = unread;
    chat.updatedAt = DateTime::now();
    return chat;
}

// Builds a message for the chat without saving it. Its id joins the chat's id and the text, so two
// messages in one chat need different texts to be distinct.
Message lastMessage(const Chat& chat, MessageType type, const QString& text, bool outgoing = false,
                    MessageStatus status = MessageStatus::delivered)
{
    Message message;
    message.id = chat.id + u'#' + text;
    message.chatId = chat.id;
    // The last member is the partner, as directChat lists the own address first.
    message.fromEmail = outgoing ? me : chat.memberEmails.last();
    message.text = text;
    message.type = type;
    message.status = status;
    message.isOutgoing = outgoing;
    // 3 * 3600 = 10800 seconds back, which the rows word as "3 hours ago"; the seconds a test
    // takes do not move it into the fourth hour.
    message.sentAt = DateTime(QDateTime::currentDateTime().addSecs(-3 * 3600));
    return message;
}

} // namespace

// The tests write chats, messages and contacts to storage, refresh the chat list notifier, and
// read the result through the screen's row model by role name. Some then change a provider or emit
// a repository signal, to check that the rows follow without another refresh.
class TestChatListModel : public QObject {
    Q_OBJECT

    std::unique_ptr<InstallationFixture> _installation;
    std::unique_ptr<AppScope> _scope;
    // Holds a raw pointer to the scope, so it is declared last and thereby destroyed first.
    std::unique_ptr<ChatListScreenModel> _screen;

    ChatListModel* rows() { return _screen->chatRows(); }
    // The row of the chat as role name → value.
    QVariantMap row(const QString& chatId)
    {
        // Rows are looked up by chat id and not by position, so the tests do not depend on the
        // list's order or on other chats in it.
        for (int i = 0; i < rows()->rowCount(); ++i) {
            const QModelIndex index = rows()->index(i);
            if (index.data(ChatListModel::ChatIdRole).toString() != chatId)
                continue;
            QVariantMap values;
            const auto names = rows()->roleNames();
            // Reads each role the model names, so the keys of the map are the names a view would
            // use.
            for (auto role = names.begin(); role != names.end(); ++role)
                values.insert(QString::fromLatin1(role.value()), index.data(role.key()));
            return values;
        }
        // An empty map means that the chat is not listed.
        return {};
    }

private Q_SLOTS:
    void init()
    {
        // Set before the scope exists, so that anything which consults the system language while
        // starting up finds English.
        qputenv("LANG", "en_US.UTF-8");
        _installation = std::make_unique<InstallationFixture>(me);
        _scope = std::make_unique<AppScope>();
        // The account is loaded asynchronously; the screen is built once it is there.
        QTRY_VERIFY(_scope->auth()->value().hasData());
        _screen = std::make_unique<ChatListScreenModel>(_scope.get(), QStringLiteral("en"));
    }
    void cleanup()
    {
        // Reverse order of creation: the screen uses the scope, and the scope uses the
        // installation.
        _screen.reset();
        _scope.reset();
        _installation.reset();
    }

    // Each row's name, avatar, lock, preview, time, delivery mark and badge, as stored and after
    // a start, when the last messages are read back from the database.
    void rowsShowTheirChats_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("keyKnown");
        QTest::addColumn<QVariantMap>("shown");
        // Enum values pass through the table as ints and are cast back in the test.
        const auto text = int(MessageType::text);
        const auto delivered = int(MessageStatus::delivered);
        // This row lists the full set of values; the others name just those their case is about.
        // The name is the part of the address before the @, and the avatar is its first letter in
        // upper case.
        QTest::newRow("received text, unread, no key")
            << "anna@y.test" << text << false << delivered << false
            << QVariantMap{{"name", "anna"}, {"avatar", "A"},    {"secured", false},  {"preview", "hello"},
                           {"status", ""},   {"unreadCount", 2}, {"deletable", true}, {"isSupport", false}};
        // The delivery mark appears on own messages, while received ones have an empty status. The
        // lock is set because the partner's key is stored.
        QTest::newRow("own text read, key known")
            << "bob@y.test" << text << true << int(MessageStatus::read) << true
            << QVariantMap{{"name", "bob"}, {"secured", true}, {"status", "read"}, {"preview", "hello"}};
        QTest::newRow("own text failed") << "cy@y.test" << text << true << int(MessageStatus::failed) << false
                                         << QVariantMap{{"status", "failed"}};
        // The stored text is "hello" here too, so the preview must come from the message's type.
        QTest::newRow("photo") << "dee@y.test" << int(MessageType::image) << false << delivered << false
                               << QVariantMap{{"preview", "📷 Photo"}, {"status", ""}};
        QTest::newRow("file") << "eve@y.test" << int(MessageType::file) << false << delivered << false
                              << QVariantMap{{"preview", "📎 File"}};
        QTest::newRow("key exchange request")
            << "fay@y.test" << int(MessageType::keyExchangeRequest) << false << delivered << false
            << QVariantMap{{"preview", "is requesting a key exchange to start a private conversation"}};
        // The same applies to an own key exchange message: the preview states what is being waited
        // for and not the stored text.
        QTest::newRow("key exchange sent") << "gil@y.test" << int(MessageType::keyExchange) << true << delivered
                                           << false << QVariantMap{{"preview", "Awaiting keys..."}};
    }
    void rowsShowTheirChats()
    {
        QFETCH(QString, peer);
        QFETCH(int, type);
        QFETCH(bool, outgoing);
        QFETCH(int, status);
        QFETCH(bool, keyKnown);
        QFETCH(QVariantMap, shown);
        // The expected unread count doubles as input: a row that expects 2 stores a chat with 2,
        // and a row that does not mention it stores 0.
        const Chat chat = directChat(peer, shown.value(QStringLiteral("unreadCount"), 0).toInt());
        StorageService::saveChat(chat);
        StorageService::saveMessage(
            lastMessage(chat, MessageType(type), QStringLiteral("hello"), outgoing, MessageStatus(status)));
        // Any valid public key makes the partner's key known, so the installation's own is used in
        // place of a new pair.
        if (keyKnown) {
            Contact contact;
            contact.email = peer;
            contact.publicKey = _installation->keys.publicKey;
            StorageService::saveContact(contact);
        }
        // Comes after all the saving, since the list is read from storage at this point.
        runTask(_scope->chatList()->refresh());
        // Checks the model against the rules Qt sets for item models and reports a breach as a
        // test failure. It is attached after the refresh, so it examines a filled list.
        QAbstractItemModelTester tester(rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QVariantMap values = row(chat.id);
        QVERIFY2(!values.isEmpty(), "the chat is not listed");
        // Values are compared as strings, so a bool or an int in the table matches the role's
        // value whatever its exact type: true becomes "true" and 2 becomes "2".
        for (auto expected = shown.begin(); expected != shown.end(); ++expected)
            QCOMPARE(values.value(expected.key()).toString(), expected.value().toString());
        QCOMPARE(values.value(QStringLiteral("time")).toString(), QStringLiteral("3 hours ago"));
    }

    // What the engine stores of a message it could not decrypt and of its system messages is
    // worded in the reader's language, and so are the words earlier builds stored for them; the
    // same words typed by a person in a text stay as they are.
    void storedFixedTextsInTheReadersWords_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("encrypted");
        // The column tells a null string from an empty one: null leaves the message's text unset.
        QTest::addColumn<QString>("stored"); // null: no text
        QTest::addColumn<QString>("shown");
        // German is the reader's language while the older fixed texts are Russian, so a text
        // passed through unchanged cannot be taken for a translated one.
        const AppLocalizations& de = lookupAppLocalizations(QStringLiteral("de"));
        const auto text = int(MessageType::text);
        const auto system = int(MessageType::system);
        const QString acceptedOfOld = QString::fromUtf8(StoredBefore::keyExchangeAcceptedText);
        // An encrypted message without a text is one that could not be decrypted.
        QTest::newRow("undecryptable") << text << true << QString() << de.undecryptableText();
        QTest::newRow("undecryptable, as stored before")
            << text << true << QString::fromUtf8(StoredBefore::undecryptableText) << de.undecryptableText();
        // A system message stores the name of its notice, and the wording is chosen when it is
        // shown, so it follows a later change of language.
        QTest::newRow("key exchange accepted")
            << system << false << enumName(SystemNotice::keyExchangeAccepted) << de.keyExchangeAcceptedText();
        QTest::newRow("key exchange completed")
            << system << false << enumName(SystemNotice::keyExchangeCompleted) << de.keyExchangeCompletedText();
        QTest::newRow("key changed") << system << false << enumName(SystemNotice::keyChanged) << de.keyChangedText();
        QTest::newRow("key change requested")
            << system << false << enumName(SystemNotice::keyChangeRequested) << de.keyChangeRequestedNotice();
        QTest::newRow("answer ignored") << system << false << enumName(SystemNotice::keyExchangeAnswerIgnored)
                                        << de.keyExchangeAnswerIgnoredText();
        QTest::newRow("accepted, as stored before in Russian")
            << system << false << acceptedOfOld << de.keyExchangeAcceptedText();
        // The stored words are taken from the Russian localization itself, so the row stays right
        // when that wording is edited.
        QTest::newRow("a key change stored before in Russian")
            << system << false << lookupAppLocalizations(QStringLiteral("ru")).keyChangedText() << de.keyChangedText();
        // Counterpart of the "key changed" row: the stored string is the same kind of name, but
        // the type is text, so it is shown as typed. The type decides, not the words.
        QTest::newRow("a kind's name typed")
            << text << true << QStringLiteral("keyChanged") << QStringLiteral("keyChanged");
        // Again the type decides: these words are translated in a system message and left alone in
        // a text.
        QTest::newRow("the same words typed") << text << false << acceptedOfOld << acceptedOfOld;
        QTest::newRow("a text") << text << true << QStringLiteral("hallo") << QStringLiteral("hallo");
    }
    void storedFixedTextsInTheReadersWords()
    {
        QFETCH(int, type);
        QFETCH(bool, encrypted);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        // The message is not saved, because messagePreview works from the message and the
        // localization alone.
        Message message;
        message.type = MessageType(type);
        message.isEncrypted = encrypted;
        // Skipped for a null string, so the text keeps its default, which is what marks the
        // message as undecryptable.
        if (!stored.isNull())
            message.text = stored;
        QCOMPARE(ChatListModel::messagePreview(message, lookupAppLocalizations(QStringLiteral("de"))), shown);
    }

    // The support chat has its own name and no lock, and cannot be deleted; a chat without a
    // message asks to start the conversation; a group has no name and asks about the group.
    void specialChats()
    {
        Chat group;
        // A group's id is not derived from addresses, and with the own address as its sole member
        // there is no partner to name the row after.
        group.id = QStringLiteral("group-1");
        group.type = ChatType::group;
        group.memberEmails = {me};
        group.updatedAt = DateTime::now();
        StorageService::saveChat(group);
        const Chat quiet = directChat(QStringLiteral("quiet@y.test"));
        StorageService::saveChat(quiet);
        runTask(_scope->chatList()->refresh());

        // The test does not store this chat; it is expected in the list anyway.
        const QVariantMap support = row(QStringLiteral("system_support"));
        QCOMPARE(support.value(QStringLiteral("name")).toString(), QStringLiteral("Brivolan Support"));
        QVERIFY(support.value(QStringLiteral("isSupport")).toBool());
        QVERIFY(!support.value(QStringLiteral("secured")).toBool());
        QVERIFY(!support.value(QStringLiteral("deletable")).toBool());
        // Calls the action directly, past the row's deletable flag, because the refusal must not
        // depend on the view hiding a button.
        _screen->deleteChat(QStringLiteral("system_support"), true);
        // The deletion is not awaited here, so the pause gives one that was wrongly started time
        // to take effect before storage is checked.
        QTest::qWait(50);
        QVERIFY(StorageService::getChat(QStringLiteral("system_support")));

        const QVariantMap silent = row(quiet.id);
        QCOMPARE(silent.value(QStringLiteral("preview")).toString(), QStringLiteral("Start a conversation"));
        // The time belongs to the last message. The chat's updatedAt is set, but must not be shown
        // in its place.
        QCOMPARE(silent.value(QStringLiteral("time")).toString(), QString());
        QCOMPARE(rows()->deleteQuestion(quiet.id), QStringLiteral("Delete chat with quiet?"));

        const QVariantMap many = row(group.id);
        QCOMPARE(many.value(QStringLiteral("name")).toString(), QString());
        QCOMPARE(many.value(QStringLiteral("avatar")).toString(), QStringLiteral("?"));
        // With no name to insert, the question refers to the group in general words.
        QCOMPARE(rows()->deleteQuestion(group.id), QStringLiteral("Delete chat with this group?"));
    }

    // A key arriving for a listed partner sets the lock without a reload.
    void aKeyArrivingLocksTheRow()
    {
        const Chat chat = directChat(QStringLiteral("hal@y.test"));
        StorageService::saveChat(chat);
        runTask(_scope->chatList()->refresh());
        // Establishes that the row starts unlocked, so the check at the end sees a real change.
        QVERIFY(!row(chat.id).value(QStringLiteral("secured")).toBool());
        // Created after the refresh, so that signals from loading the list are not counted.
        QSignalSpy changed(rows(), &QAbstractItemModel::dataChanged);
        Contact contact;
        contact.email = QStringLiteral("hal@y.test");
        contact.publicKey = _installation->keys.publicKey;
        // The contact is set on its provider and not saved, and the list is not refreshed, so the
        // lock can come only from the row following the provider.
        _scope->contact(contact.email)->setValue(contact);
        // No events are processed in between, so the model has to announce the change before
        // setValue returns.
        QVERIFY(!changed.isEmpty());
        QVERIFY(row(chat.id).value(QStringLiteral("secured")).toBool());
    }

    // A last message that fails to send shows as failed in its row, as its bubble does.
    void aFailedLastMessageMarksTheRow()
    {
        const Chat chat = directChat(QStringLiteral("ivy@y.test"));
        StorageService::saveChat(chat);
        // Kept in a variable because its id is needed for the signal below.
        const Message sending = lastMessage(chat, MessageType::text, QStringLiteral("hi"), true, MessageStatus::sending);
        StorageService::saveMessage(sending);
        runTask(_scope->chatList()->refresh());
        QCOMPARE(row(chat.id).value(QStringLiteral("status")).toString(), QStringLiteral("sending"));
        // A status for a different message of the same chat must leave the row alone, so the model
        // has to compare the message's id as well as the chat's.
        Q_EMIT _scope->chatRepository()->messageStatusChanged(chat.id, QStringLiteral("another"), MessageStatus::failed);
        QCOMPARE(row(chat.id).value(QStringLiteral("status")).toString(), QStringLiteral("sending"));
        // Storage still says sending at this point; the row takes the new status from the signal.
        Q_EMIT _scope->chatRepository()->messageStatusChanged(chat.id, sending.id, MessageStatus::failed);
        QCOMPARE(row(chat.id).value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    }

    // Search finds chats by name or address, and messages by their words in any case, Cyrillic too.
    void searchFindsChatsAndMessages()
    {
        const Chat anna = directChat(QStringLiteral("anna@y.test"));
        StorageService::saveChat(anna);
        // Gives the search a Cyrillic word to find in a chat whose name and address are Latin, so
        // a hit on the word can come only from the message.
        StorageService::saveMessage(lastMessage(anna, MessageType::text, QStringLiteral("Встретимся на вокзале")));
        StorageService::saveChat(directChat(QStringLiteral("boris@zeta.test")));
        runTask(_scope->chatList()->refresh());
        auto* search = qobject_cast<SearchModel*>(_screen->search());
        // Reduces a result list to its names in order, so a comparison also catches extra or
        // missing hits.
        const auto names = [](const QVariantList& found) {
            QStringList result;
            for (const QVariant& item : found)
                result << item.toMap().value(QStringLiteral("name")).toString();
            return result;
        };

        // Occurs only in the domain of the second chat's address and not in its name, so this hit
        // shows that addresses are searched.
        search->setQuery(QStringLiteral("zeta"));
        QCOMPARE(names(search->chats()), QStringList{"boris"});
        QVERIFY(search->messages().isEmpty());
        search->setQuery(QStringLiteral("ANN"));
        QCOMPARE(names(search->chats()), QStringList{"anna"});
        // The stored word is "вокзале", so this needs case folding beyond ASCII as well as a match
        // on part of a word.
        search->setQuery(QStringLiteral("ВОКЗАЛ"));
        QVERIFY(search->chats().isEmpty());
        QCOMPARE(names(search->messages()), QStringList{"anna"});
        // A message hit carries its chat's id, by which the chat it belongs to can be opened.
        QCOMPARE(search->messages().first().toMap().value(QStringLiteral("chatId")).toString(), anna.id);
        QCOMPARE(search->messages().first().toMap().value(QStringLiteral("time")).toString(),
                 QStringLiteral("3 hours ago"));
        search->setQuery(QStringLiteral("nothing like it"));
        QVERIFY(search->nothingFound());
        // A query of blanks counts as no query: both lists are empty, yet nothingFound stays
        // false, unlike after the real search just above.
        search->setQuery(QStringLiteral("  "));
        QVERIFY(!search->nothingFound());
        QVERIFY(search->chats().isEmpty() && search->messages().isEmpty());
    }

    // The switch goes offline and back; its name says what pressing it does.
    void offlineSwitch()
    {
        // A new installation starts online, so the first text offers going offline.
        QCOMPARE(_screen->offlineSwitchText(), QStringLiteral("Go offline (test)"));
        runTask(_screen->switchOffline());
        QVERIFY(_scope->manualOffline()->value());
        QCOMPARE(_screen->offlineSwitchText(), QStringLiteral("Go online (test)"));
        // The second press must undo the first, leaving the manual offline flag cleared.
        runTask(_screen->switchOffline());
        QVERIFY(!_scope->manualOffline()->value());
    }
};

QTEST_GUILESS_MAIN(TestChatListModel)
#include "test_chat_list_model.moc"
