// The desktop's part: which received messages raise a notification and what it says (by the
// chat's place on screen, the two settings, the message's type and whether its text could be
// read; one per chat, counted, withdrawn once the chat is in front, its choice opening it), and
// the tray's badge, tooltip and whether closing the window keeps the program running.
#include "data/services/storage_service.h"
#include "installation_fixture.h"
#include "l10n/app_localizations.h"
#include "messaging/chat_repository.h"
#include "messaging/messenger_mail.h"
#include "presentation/models/notification_model.h"
#include "presentation/models/shell_model.h"
#include "presentation/models/tray_model.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/chat_list_notifier.h"
#include "presentation/providers/preference_flag_notifier.h"

#include <QtTest>

#include <memory>

namespace {

// The account the tests are signed in as and the one other member of the chat. Titles in the
// expected results read "anna", the part of her address before the @, because no display name is
// stored for her.
const QString me = QStringLiteral("me@x.test");
const QString anna = QStringLiteral("anna@y.test");
// Derived from the two addresses, so the chat stored in init(), the notices and the calls to
// openChat() and activate() all name the same chat.
const QString annaChat = MessengerMail::chatId(me, anna);

// Builds what the repository would announce for a message from anna. The id comes from the first
// eight characters of the text, so "one" becomes "m-one", and two notices with the same text share
// an id. The count is how many messages the announcement stands for, and readable is false for one
// whose text could not be decrypted.
MessageNotice notice(MessageType type, const QString& text, int count = 1, bool readable = true)
{
    Message message;
    message.id = QStringLiteral("m-") + text.left(8);
    message.chatId = annaChat;
    message.fromEmail = anna;
    message.toEmail = me;
    message.type = type;
    message.text = text;
    message.sentAt = DateTime::now();
    return {message, count, readable};
}

} // namespace

// Each test feeds the notification model by emitting the chat repository's own signals, so no mail
// has to arrive, and reads the outcome from signal spies. Storage, scope, shell and model are
// built anew for each row of test data, so counts and settings do not carry over.
class TestDesktopModels : public QObject {
    Q_OBJECT

    std::unique_ptr<InstallationFixture> _installation;
    std::unique_ptr<AppScope> _scope;
    std::unique_ptr<ShellModel> _shell;
    std::unique_ptr<NotificationModel> _model;

    // The callers look at their spies straight after this returns, so they rely on the model
    // handling the signal within the emit, not from the event loop.
    void tell(const MessageNotice& told) { Q_EMIT _scope->chatRepository()->messageNoticed(told); }

private Q_SLOTS:
    // The order matters: the chat is stored before the scope exists, so the chat list finds it
    // whenever it loads, and the account and the chat list are both waited for because they load
    // asynchronously.
    void init()
    {
        _installation = std::make_unique<InstallationFixture>(me);
        Chat chat;
        chat.id = annaChat;
        chat.memberEmails = {me, anna};
        chat.updatedAt = DateTime::now();
        StorageService::saveChat(chat);
        _scope = std::make_unique<AppScope>();
        QTRY_VERIFY(_scope->auth()->value().hasData());
        _shell = std::make_unique<ShellModel>(_scope.get(), QStringLiteral("en"));
        QTRY_VERIFY(_scope->chatList()->value().hasData());
        _model = std::make_unique<NotificationModel>(_shell.get(), _scope.get(), lookupAppLocalizations(u"en"_qs));
        // A known starting point: with the window in front, only an open chat holds a notification
        // back. Tests that need the window in the background say so themselves.
        _model->setWindowActive(true);
    }
    void cleanup()
    {
        // The reverse of init(): the model holds plain pointers to the shell and the scope, and
        // the shell one to the scope, so each goes before what it points to.
        _model.reset();
        _shell.reset();
        _scope.reset();
        _installation.reset();
    }

    // The first four columns set the scene and the last two give the notice and the expected
    // outcome. Most rows change one thing against "closed chat", so a failing row points at the
    // rule that broke.
    void whatIsShown_data()
    {
        QTest::addColumn<bool>("notificationsOn");
        QTest::addColumn<bool>("textOn");
        QTest::addColumn<bool>("chatOpen");
        QTest::addColumn<bool>("windowActive");
        QTest::addColumn<MessageNotice>("told");
        QTest::addColumn<QStringList>("shown"); // title and body; none when nothing is shown
        const auto text = MessageType::text;
        const QString keyRequest = lookupAppLocalizations(u"en"_qs).keyExchangeRequestText();
        QTest::newRow("closed chat") << true << true << false << true << notice(text, u"hello"_qs)
                                     << QStringList{u"anna"_qs, u"hello"_qs};
        QTest::newRow("open chat in the active window")
            << true << true << true << true << notice(text, u"hello"_qs) << QStringList{};
        QTest::newRow("open chat, window in the background")
            << true << true << true << false << notice(text, u"hello"_qs) << QStringList{u"anna"_qs, u"hello"_qs};
        QTest::newRow("notifications off")
            << false << true << false << false << notice(text, u"hello"_qs) << QStringList{};
        QTest::newRow("text hidden") << true << false << false << true << notice(text, u"hello"_qs)
                                     << QStringList{u"anna"_qs, u"New message"_qs};
        // The text is empty here too, but the message is marked unreadable, so the body is the
        // neutral "New message". The readable message with empty text further down shows "..."
        // instead.
        QTest::newRow("could not be decrypted") << true << true << false << true << notice(text, QString(), 1, false)
                                                << QStringList{u"anna"_qs, u"New message"_qs};
        QTest::newRow("photo") << true << true << false << true << notice(MessageType::image, u"a.jpg"_qs)
                               << QStringList{u"anna"_qs, u"📷 Photo"_qs};
        QTest::newRow("file") << true << true << false << true << notice(MessageType::file, u"plan.pdf"_qs)
                              << QStringList{u"anna"_qs, u"📎 File"_qs};
        QTest::newRow("key exchange request, never the key")
            << true << true << false << true << notice(MessageType::keyExchangeRequest, u"PUBLICKEYBASE64"_qs)
            << QStringList{u"anna"_qs, keyRequest};
        QTest::newRow("empty text") << true << true << false << true << notice(text, QString())
                                    << QStringList{u"anna"_qs, u"..."_qs};
        // The limit is 100 characters: 150 letters become the first 100 and an ellipsis, 101 in
        // all.
        QTest::newRow("long text cut") << true << true << false << true << notice(text, QString(150, u'a'))
                                       << QStringList{u"anna"_qs, QString(100, u'a') + u"…"_qs};
        // One notice can stand for several messages. With a count of 3 the title carries the
        // number at once, and the hidden text becomes the plural form with the same number.
        QTest::newRow("a pass of three, text hidden") << true << false << false << true << notice(text, u"x"_qs, 3)
                                                      << QStringList{u"anna (3)"_qs, u"New messages: 3"_qs};
    }
    void whatIsShown()
    {
        QFETCH(bool, notificationsOn);
        QFETCH(bool, textOn);
        QFETCH(bool, chatOpen);
        QFETCH(bool, windowActive);
        QFETCH(MessageNotice, told);
        QFETCH(QStringList, shown);
        _scope->notificationsEnabled()->toggle(notificationsOn);
        _scope->notificationText()->toggle(textOn);
        if (chatOpen)
            QVERIFY(_shell->openChat(annaChat));
        _model->setWindowActive(windowActive);
        // Made after the settings, the chat and the window are in place, so it counts only what
        // the notice itself causes.
        QSignalSpy spy(_model.get(), &NotificationModel::shown);
        tell(told);
        // The row ends here when nothing is expected, as the code below reads the spy's first
        // entry and the first two strings of the list.
        if (shown.isEmpty()) {
            QCOMPARE(spy.size(), 0);
            return;
        }
        QCOMPARE(spy.size(), 1);
        const auto notification = spy[0][0].value<NotificationModel::Notification>();
        QCOMPARE(notification, (NotificationModel::Notification{annaChat, shown[0], shown[1]}));
    }

    // A chat's messages count up in one notification, which goes once the chat is in front; the
    // next message begins afresh.
    void oneNotificationPerChatUntilSeen()
    {
        QSignalSpy shown(_model.get(), &NotificationModel::shown);
        QSignalSpy withdrawn(_model.get(), &NotificationModel::withdrawn);
        _model->setWindowActive(false);
        tell(notice(MessageType::text, u"one"_qs));
        tell(notice(MessageType::text, u"two"_qs));
        // Both messages are announced, the second with the running count in its title; a listener
        // gets the chat's id each time and can replace the earlier one.
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[1][0].value<NotificationModel::Notification>().title, u"anna (2)"_qs);
        QVERIFY(_shell->openChat(annaChat));
        QCOMPARE(withdrawn.size(), 0); // open, but the window is behind another program
        _model->setWindowActive(true);
        QCOMPARE(withdrawn.size(), 1);
        QCOMPARE(withdrawn[0][0].toString(), annaChat);
        // Needed before the next message: with the chat open in the active window nothing would be
        // shown. The title without a number then proves that the count restarted.
        _shell->closeChat();
        tell(notice(MessageType::text, u"three"_qs));
        QCOMPARE(shown.last()[0].value<NotificationModel::Notification>().title, u"anna"_qs);
    }

    void choosingOneOpensItsChat()
    {
        QSignalSpy requested(_model.get(), &NotificationModel::chatRequested);
        tell(notice(MessageType::text, u"hello"_qs));
        _model->activate(annaChat);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested[0][0].toString(), annaChat);
        // Chosen, it is gone: the next message counts from one.
        QSignalSpy shown(_model.get(), &NotificationModel::shown);
        // The spy above was made after the first message, so its first entry belongs to this one.
        // Had the count survived activate(), the title would be "anna (2)".
        tell(notice(MessageType::text, u"again"_qs));
        QCOMPARE(shown[0][0].value<NotificationModel::Notification>().title, u"anna"_qs);
    }

    // Turning notifications off, or the chat going, takes what is shown away.
    void switchingOffOrDeletingWithdraws()
    {
        QSignalSpy withdrawn(_model.get(), &NotificationModel::withdrawn);
        tell(notice(MessageType::text, u"hello"_qs));
        _scope->notificationsEnabled()->toggle(false);
        QCOMPARE(withdrawn.size(), 1);
        // Back on, or the next message would show nothing and the removal would have nothing to
        // withdraw.
        _scope->notificationsEnabled()->toggle(true);
        tell(notice(MessageType::text, u"hello"_qs));
        // Only the signal is sent and the stored chat stays; the model has to act on the
        // announcement alone. The spy's total of 2 includes the withdrawal made by the switch
        // above.
        Q_EMIT _scope->chatRepository()->chatRemoved(annaChat);
        QCOMPARE(withdrawn.size(), 2);
    }

    // Zero gives an empty badge, 99 is the largest number written out, and from 100 on the text
    // stays at "99+".
    void trayBadge_data()
    {
        QTest::addColumn<int>("unread");
        QTest::addColumn<QString>("badge");
        QTest::newRow("none") << 0 << "";
        QTest::newRow("one") << 1 << "1";
        QTest::newRow("most shown whole") << 99 << "99";
        QTest::newRow("more") << 100 << "99+";
    }
    void trayBadge()
    {
        QFETCH(int, unread);
        QFETCH(QString, badge);
        QCOMPARE(TrayModel::badge(unread), badge);
    }

    // The total follows the chats; closing keeps the program only with a tray, background sync
    // on and an account.
    void trayFollowsTheChatsAndTheSetting()
    {
        TrayModel tray(_shell.get(), _scope.get(), lookupAppLocalizations(u"en"_qs));
        QCOMPARE(tray.toolTip(), u"Brivolan"_qs);
        // A copy of the stored chat. The new unread count goes only to the chat list, so the total
        // of 3 shows that the tray follows the list.
        Chat chat = *StorageService::getChat(annaChat);
        chat.unreadCount = 3;
        _scope->chatList()->addOrUpdateChat(chat);
        QCOMPARE(tray.unreadTotal(), 3);
        QCOMPARE(tray.toolTip(), u"Brivolan — Unread: 3"_qs);
        QVERIFY(!tray.keepsRunningOnClose()); // no tray shown
        // The tray was the one condition missing: the fixture supplies the account, and background
        // sync has to be on by default for the next check to pass.
        tray.setTrayShown(true);
        QVERIFY(tray.keepsRunningOnClose());
        QSignalSpy changed(&tray, &TrayModel::changed);
        _scope->bgServiceEnabled()->toggle(false);
        // At least one signal is asked for, not exactly one, so the model may announce a change
        // more than once.
        QVERIFY(changed.size() >= 1);
        QVERIFY(!tray.keepsRunningOnClose());
    }
};

// Runs with a QCoreApplication and no GUI, which is enough because the models report through
// signals and values. A test that touches windows or the clipboard would need QTEST_MAIN.
QTEST_GUILESS_MAIN(TestDesktopModels)
#include "test_desktop_models.moc"
