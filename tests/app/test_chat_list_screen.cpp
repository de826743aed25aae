// The chat list in the real window under Xvfb, driven from the keyboard: rows of every kind, a
// chat's menu and the Delete key leading to the deletion question, F5, search, and the new chat
// screen's field check. Each state is kept as a screenshot in build/screenshots.
#include "core/config/app_config.h"
#include "data/services/storage_service.h"
#include "installation_fixture.h"
#include "messaging/messenger_mail.h"
#include "test_support.h"
#include "window_driver.h"

#include <QtTest>

#include <memory>

namespace {

const QString me = QStringLiteral("me@x.test");

void storeChat(const QString& peer, int unread, std::optional<MessageType> last, bool outgoing = false,
               MessageStatus status = MessageStatus::delivered, int minutesAgo = 5)
{
    Chat chat;
    chat.id = MessengerMail::chatId(me, peer);
    chat.memberEmails = {me, peer};
    chat.unreadCount = unread;
    chat.updatedAt = DateTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo));
    StorageService::saveChat(chat);
    if (!last)
        return;
    Message message;
    message.id = chat.id + QStringLiteral("#last");
    message.chatId = chat.id;
    message.fromEmail = outgoing ? me : peer;
    message.text = QStringLiteral("See you at the station at eight, and bring the map");
    message.type = *last;
    message.status = status;
    message.isOutgoing = outgoing;
    message.sentAt = chat.updatedAt;
    StorageService::saveMessage(message);
}

} // namespace

class TestChatListScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<InstallationFixture> _installation;
    WindowDriver _driver;

    QObject* find(const char* name) const { return _driver.find(name); }
    bool shown(const char* name) const { return _driver.shown(name); }
    void key(Qt::Key key) { _driver.key(key); }
    void screenshot(const QString& name) { QVERIFY(_driver.screenshot(QStringLiteral("chats-") + name)); }
    int rowCount() const { return find("chatRows")->property("count").toInt(); }

private Q_SLOTS:
    void init()
    {
        qputenv("BRIVOLAN_PUSH_HOST", "127.0.0.1:1");
        _installation = std::make_unique<InstallationFixture>(me);
        storeChat(QStringLiteral("anna@y.test"), 3, MessageType::text);
        storeChat(QStringLiteral("bob@y.test"), 0, MessageType::text, true, MessageStatus::read, 70);
        storeChat(QStringLiteral("carol@y.test"), 0, MessageType::image, false, MessageStatus::delivered, 60 * 26);
        storeChat(QStringLiteral("dan@y.test"), 1, MessageType::keyExchangeRequest, false, MessageStatus::delivered,
                  60 * 24 * 9);
        storeChat(QStringLiteral("erin@y.test"), 0, std::nullopt);
        Contact bob;
        bob.email = QStringLiteral("bob@y.test");
        bob.publicKey = _installation->keys.publicKey;
        StorageService::saveContact(bob);
        QVERIFY(_driver.open(480, 800));
        QTRY_VERIFY(shown("chatListScreen"));
        QTRY_COMPARE(rowCount(), 6); // and the support chat
    }
    void cleanup()
    {
        _driver.app.reset();
        _installation.reset();
    }

    // Every kind of row; the Delete key on a row asks first, Cancel keeps it, Delete removes it.
    void deleteKeyAsksThenDeletes()
    {
        screenshot(QStringLiteral("list"));
        QTRY_VERIFY(_driver.focusInside("chatRows"));
        // Support, anna, erin, bob: the keys move the current row down to bob.
        find("chatRows")->setProperty("currentIndex", 0);
        for (int i = 0; i < 3; ++i)
            key(Qt::Key_Down);
        key(Qt::Key_Delete);
        QTRY_VERIFY(_driver.opened("deleteDialog"));
        QCOMPARE(find("deleteDialog")->property("title").toString(), QStringLiteral("Delete chat with bob?"));
        screenshot(QStringLiteral("delete-question"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(!_driver.opened("deleteDialog"));
        QCOMPARE(rowCount(), 6);
        QTRY_VERIFY(_driver.focusInside("chatRows")); // back on the list once the question has gone

        key(Qt::Key_Delete);
        QTRY_VERIFY(_driver.opened("deleteDialog"));
        QMetaObject::invokeMethod(find("confirmDelete"), "clicked");
        QTRY_COMPARE(rowCount(), 5);
        QVERIFY(!StorageService::getChat(MessengerMail::chatId(me, QStringLiteral("bob@y.test"))));
    }

    // The right button opens a row's menu and not the chat; the support chat (the first row) has
    // none.
    void rowMenu()
    {
        auto* rows = qobject_cast<QQuickItem*>(find("chatRows"));
        QTest::mouseClick(_driver.window(), Qt::RightButton, Qt::NoModifier,
                          rows->mapToScene(QPointF(100, 30)).toPoint());
        QTest::qWait(300);
        QVERIFY(!_driver.opened("rowMenu"));
        QTest::mouseMove(_driver.window(), rows->mapToScene(QPointF(100, 90)).toPoint());
        QTest::mouseClick(_driver.window(), Qt::RightButton, Qt::NoModifier,
                          rows->mapToScene(QPointF(100, 90)).toPoint());
        QTRY_VERIFY(_driver.opened("rowMenu"));
        QVERIFY(!shown("chatScreen"));
        screenshot(QStringLiteral("row-menu"));
        key(Qt::Key_Escape);
        // Once the menu has gone, the left button still opens the chat.
        QTRY_VERIFY(!find("rowMenu")->property("visible").toBool());
        QTest::mouseClick(_driver.window(), Qt::LeftButton, Qt::NoModifier,
                          rows->mapToScene(QPointF(100, 90)).toPoint());
        QTRY_VERIFY(shown("chatScreen"));
    }

    // F5 reads the list again: a chat stored meanwhile appears.
    void f5Refreshes()
    {
        storeChat(QStringLiteral("fred@y.test"), 0, std::nullopt);
        key(Qt::Key_F5);
        QTRY_COMPARE(rowCount(), 7);
    }

    // The search button opens the field; what is typed finds chats and messages; Escape closes it.
    void searchFromTheKeyboard()
    {
        QMetaObject::invokeMethod(find("search"), "activated");
        QTRY_VERIFY(_driver.focusInside("searchField"));
        for (const QChar c : QStringLiteral("station"))
            QTest::keyClick(_driver.window(), c.toLatin1());
        QTRY_VERIFY(shown("searchResults"));
        // anna's and bob's texts and carol's photo (its name); dan's key exchange request is no words.
        QTRY_COMPARE(find("searchResults")->property("count").toInt(), 3);
        QVERIFY(!shown("chatRows"));
        screenshot(QStringLiteral("search"));
        // Enter on a message found opens its chat at that message, marked.
        key(Qt::Key_Down);
        QTRY_VERIFY(_driver.focusInside("searchResults"));
        key(Qt::Key_Return);
        QTRY_VERIFY(shown("chatScreen"));
        const QString marked = find("messageList")->property("highlightedId").toString();
        QVERIFY(marked.endsWith(QStringLiteral("#last")));
        screenshot(QStringLiteral("search-result-opened"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(!shown("chatScreen"));
        QTRY_VERIFY(shown("searchResults"));
        QTRY_VERIFY(_driver.focusInside("searchResults"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(shown("chatRows"));
        QVERIFY(!shown("searchField"));
    }

    // The new chat screen refuses an address without an at-sign and keeps the text; Escape goes back.
    void newChatChecksTheAddress()
    {
        QMetaObject::invokeMethod(find("newChat"), "clicked");
        QTRY_VERIFY(shown("partnerEmail"));
        QTRY_VERIFY(_driver.focusInside("partnerEmail"));
        QVERIFY(_driver.type("partnerEmail", QStringLiteral("nobody")));
        key(Qt::Key_Return);
        QTRY_COMPARE(find("partnerEmail")->property("error").toString(), QStringLiteral("Invalid email address"));
        screenshot(QStringLiteral("new-chat-error"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(shown("chatRows"));
    }
};

QTEST_MAIN(TestChatListScreen)
#include "test_chat_list_screen.moc"
