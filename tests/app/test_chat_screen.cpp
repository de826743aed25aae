// The chat screen in the real window under Xvfb: beside the list in a wide window and over it in
// a narrow one, the bottom bar for each encryption state, bubbles of every kind, a message's
// actions and its deletion from the keyboard, writing and sending, the statistics, the support
// form and the photo view. Each state is kept as a screenshot in build/screenshots.
#include "core/config/deployment_config.h"
#include "core/own_files.h"
#include "data/services/crypto_service.h"
#include "data/services/storage_service.h"
#include "installation_fixture.h"
#include "l10n/app_localizations.h"
#include "messaging/chat_repository.h"
#include "messaging/messenger_mail.h"
#include "stored_chats.h"
#include "window_driver.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

const QString me = QStringLiteral("me@x.test");
const QString anna = QStringLiteral("anna@y.test");
const QString bob = QStringLiteral("bob@y.test");
const QString carol = QStringLiteral("carol@y.test");

Chat storeChat(const QString& peer, int minutesAgo)
{
    return StoredChats::direct(me, peer, QDateTime::currentDateTime().addSecs(-60 * minutesAgo));
}

Message storeMessage(const Chat& chat, const QString& id, MessageType type, const QString& text, bool mine,
                     const QDateTime& at, MessageStatus status = MessageStatus::delivered)
{
    Message message = StoredChats::message(chat, id, type, text, mine, at, status);
    message.isEncrypted = true;
    StorageService::saveMessage(message);
    return message;
}

} // namespace

class TestChatScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<InstallationFixture> _installation;
    WindowDriver _driver;
    Chat _anna;

    QObject* find(const char* name) const { return _driver.find(name); }
    bool shown(const char* name) const { return _driver.shown(name); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { _driver.key(key, modifiers); }
    void screenshot(const QString& name) { QVERIFY(_driver.screenshot(QStringLiteral("chat-") + name)); }
    int messageCount() const { return find("messageList")->property("count").toInt(); }
    void open(const Chat& chat)
    {
        QVERIFY(_driver.app->shell.openChat(chat.id));
        QTRY_VERIFY(shown("chatScreen"));
    }

private Q_SLOTS:
    void init()
    {
        qputenv("BRIVOLAN_PUSH_HOST", "127.0.0.1:1");
        _installation = std::make_unique<InstallationFixture>(me);
        const QDateTime now = QDateTime::currentDateTime();
        _anna = storeChat(anna, 1);
        StoredChats::key(anna, _installation->keys.publicKey);
        const QDateTime earlier = now.addDays(-2);
        storeMessage(_anna, QStringLiteral("a1"), MessageType::system, enumName(SystemNotice::keyExchangeAccepted),
                     false, earlier);
        storeMessage(_anna, QStringLiteral("a2"), MessageType::text,
                     QStringLiteral("Are we still on for the hike on Saturday? The forecast looks dry."), false,
                     earlier.addSecs(60));
        Message reply = storeMessage(_anna, QStringLiteral("a3"), MessageType::text,
                                     QStringLiteral("Yes! I'll bring the map and some coffee."), true,
                                     now.addSecs(-600), MessageStatus::read);
        reply.replyToMessageId = QStringLiteral("a2");
        reply.replyToText = QStringLiteral("Are we still on for the hike on Saturday? The forecast looks dry.");
        StorageService::saveMessage(reply);
        Message pdf = storeMessage(_anna, QStringLiteral("a4"), MessageType::file, QStringLiteral("route.pdf"), false,
                                   now.addSecs(-500));
        pdf.mediaType = QStringLiteral("application/pdf");
        pdf.mediaSizeBytes = 245760;
        StorageService::saveMessage(pdf);
        // A photo kept here: drawn, so that the screenshot shows it.
        QImage picture(480, 320, QImage::Format_RGB32);
        picture.fill(QColor(0x2E, 0x7D, 0x32));
        QPainter painter(&picture);
        painter.setBrush(QColor(0xFF, 0xD5, 0x4F));
        painter.drawEllipse(QPoint(360, 90), 50, 50);
        painter.end();
        const QString photoPath = OwnFiles::newPath(QStringLiteral("summit.png"));
        QVERIFY(picture.save(photoPath));
        Message photo = storeMessage(_anna, QStringLiteral("a5"), MessageType::image, QStringLiteral("summit.png"),
                                     true, now.addSecs(-400));
        photo.mediaType = QStringLiteral("image/png");
        photo.mediaLocalPath = photoPath;
        photo.mediaSizeBytes = QFileInfo(photoPath).size();
        StorageService::saveMessage(photo);
        storeMessage(_anna, QStringLiteral("a6"), MessageType::text, QStringLiteral("Did this one arrive?"), true,
                     now.addSecs(-300), MessageStatus::failed);

        // bob asks for a key exchange; carol's key has not come yet.
        const Chat bobChat = storeChat(bob, 20);
        storeMessage(bobChat, QStringLiteral("b1"), MessageType::keyExchangeRequest, _installation->keys.publicKey,
                     false, now.addSecs(-1200));
        storeChat(carol, 30);

        QVERIFY(_driver.open(1100, 720));
        QTRY_VERIFY(shown("chatListScreen"));
        QTRY_COMPARE(find("chatRows")->property("count").toInt(), 4); // and the support chat
    }
    void cleanup()
    {
        _driver.app.reset();
        _installation.reset();
    }

    // A wide window: the list and the chat side by side; Enter on a row opens it, Escape closes it.
    void wideWindowShowsListAndChat()
    {
        QTRY_VERIFY(shown("noChatChosen"));
        screenshot(QStringLiteral("none-chosen"));
        QTRY_VERIFY(_driver.focusInside("chatRows"));
        find("chatRows")->setProperty("currentIndex", 1); // anna, the newest after the support chat
        key(Qt::Key_Return);
        QTRY_VERIFY(shown("chatScreen"));
        QVERIFY(shown("chatListScreen"));
        QCOMPARE(find("chatTitle")->property("text").toString(), QStringLiteral("anna"));
        QCOMPARE(messageCount(), 6);
        QVERIFY(shown("messageInput"));
        QVERIFY(!shown("keyExchangeRequestBanner"));
        // What only some bubbles have is there: a day, a quote, an attachment.
        QVERIFY(shown("dayDivider"));
        QVERIFY(shown("quote"));
        QVERIFY(shown("attachment"));
        QTRY_VERIFY(_driver.focusInside("messageField"));
        screenshot(QStringLiteral("wide"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(!shown("chatScreen"));
        QTRY_VERIFY(_driver.focusInside("chatRows"));
    }

    // A narrow window shows one screen at a time.
    void narrowWindowShowsOneScreen()
    {
        _driver.window()->resize(480, 800);
        open(_anna);
        QTRY_VERIFY(!shown("chatListScreen"));
        screenshot(QStringLiteral("narrow"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(shown("chatListScreen"));
    }

    // The bottom bar by encryption state: a request to answer, a key to wait for, the input.
    void bottomBarByState()
    {
        open(StorageService::getChat(MessengerMail::chatId(me, bob)).value());
        QTRY_VERIFY(shown("keyExchangeRequestBanner"));
        QVERIFY(!shown("messageInput"));
        QCOMPARE(messageCount(), 0); // the request is answered by the banner, never listed
        screenshot(QStringLiteral("key-exchange-request"));
        const AppLocalizations& texts = deviceAppLocalizations();
        QCOMPARE(find("requestText")->property("text").toString(), texts.keyExchangeRequestText());
        // With a key of bob's stored, the same request would replace it: told as a key change.
        StoredChats::key(bob, CryptoService::generateKeyPair().publicKey);
        Q_EMIT _driver.app->scope.chatRepository()->contactChanged(bob, StorageService::getContact(bob));
        QTRY_COMPARE(find("requestText")->property("text").toString(), texts.keyChangeRequestText());
        screenshot(QStringLiteral("key-change-request"));
        open(StorageService::getChat(MessengerMail::chatId(me, carol)).value());
        QTRY_VERIFY(shown("encryptionPendingBanner"));
        QVERIFY(!shown("messageInput"));
        QVERIFY(shown("emptyChat"));
        QCOMPARE(find("encryptionState")->property("text").toString(), QStringLiteral("🔓 Awaiting keys..."));
        screenshot(QStringLiteral("awaiting-key"));
    }

    // The menu key opens the current message's actions; Delete asks, and the answer deletes it.
    void messageActionsFromTheKeyboard()
    {
        open(_anna);
        auto* list = qobject_cast<QQuickItem*>(find("messageList"));
        list->forceActiveFocus();
        list->setProperty("currentIndex", 0); // the failed text, the newest
        key(Qt::Key_Menu);
        QTRY_VERIFY(_driver.opened("messageActions"));
        QVERIFY(find("retryMessage")->property("visible").toBool());
        QVERIFY(!find("openAttachment")->property("visible").toBool());
        screenshot(QStringLiteral("actions"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(!_driver.opened("messageActions"));
        QTRY_VERIFY(_driver.focusInside("messageList"));

        key(Qt::Key_Up); // the photo
        QCOMPARE(list->property("currentIndex").toInt(), 1);
        key(Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(_driver.opened("messageActions"));
        QVERIFY(!find("retryMessage")->property("visible").toBool());
        QVERIFY(find("openAttachment")->property("visible").toBool());
        key(Qt::Key_Escape);
        QTRY_VERIFY(!_driver.opened("messageActions"));
        QTRY_VERIFY(_driver.focusInside("messageList"));

        key(Qt::Key_Delete);
        QTRY_VERIFY(_driver.opened("deleteMessageDialog"));
        screenshot(QStringLiteral("delete-question"));
        QMetaObject::invokeMethod(find("confirmDeleteMessage"), "clicked");
        QTRY_COMPARE(messageCount(), 5);
        QVERIFY(!StorageService::getMessage(QStringLiteral("a5")));
    }

    // Shift+Enter breaks the line; Ctrl+Enter sends (the setting is off); the text is listed at
    // once and the field empties. With the mail server unreachable it ends as failed.
    void writingAndSending()
    {
        open(_anna);
        QTRY_VERIFY(_driver.focusInside("messageField"));
        for (const QChar c : QStringLiteral("See you"))
            QTest::keyClick(_driver.window(), c.toLatin1());
        key(Qt::Key_Return, Qt::ShiftModifier);
        for (const QChar c : QStringLiteral("at eight"))
            QTest::keyClick(_driver.window(), c.toLatin1());
        QCOMPARE(find("messageField")->property("text").toString(), QStringLiteral("See you\nat eight"));
        key(Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE(messageCount(), 7);
        QCOMPARE(find("messageField")->property("text").toString(), QString());
        screenshot(QStringLiteral("sending"));
        const QList<Message> stored = StorageService::getMessages(_anna.id);
        QCOMPARE(stored.last().text, std::optional<QString>(QStringLiteral("See you\nat eight")));
    }

    // The statistics dialog from the header's menu.
    void statistics()
    {
        open(_anna);
        QMetaObject::invokeMethod(find("chatMenu"), "activated");
        QTRY_VERIFY(shown("showStatistics"));
        QMetaObject::invokeMethod(find("showStatistics"), "triggered");
        QTRY_VERIFY(_driver.opened("statisticsDialog"));
        // The header names the whole address; the details give both sides' digits to compare.
        QCOMPARE(find("chatAddress")->property("text").toString(), anna);
        const QString own = _installation->keys.publicKey;
        QTRY_COMPARE(find("safetyNumber")->property("text").toString(), CryptoService::safetyNumber(own, own));
        screenshot(QStringLiteral("statistics"));
        QMetaObject::invokeMethod(find("closeStatistics"), "clicked");
        QTRY_VERIFY(!_driver.opened("statisticsDialog"));
    }

    // The photo button offers the gallery and the camera; without a camera (none under Xvfb) the
    // camera says so.
    void photoSourceWithoutACamera()
    {
        open(_anna);
        QMetaObject::invokeMethod(find("sendPhoto"), "activated");
        QTRY_VERIFY(_driver.opened("photoSource"));
        QVERIFY(find("photoGallery"));
        screenshot(QStringLiteral("photo-source"));
        QMetaObject::invokeMethod(find("photoCamera"), "triggered");
        QTRY_VERIFY(shown("notice"));
        QCOMPARE(find("notice")->property("text").toString(), QStringLiteral("No camera found"));
        screenshot(QStringLiteral("no-camera"));
    }

    // The support chat without messages shows only its form.
    void supportForm()
    {
        QVERIFY(_driver.app->shell.openChat(QString::fromLatin1(ChatRepository::supportChatId)));
        QTRY_VERIFY(shown("supportReport"));
        QVERIFY(!shown("messageInput"));
        QVERIFY(!shown("encryptionPendingBanner"));
        screenshot(QStringLiteral("support-form"));
    }

    // Read over the accessibility bus as a screen reader does: every control and bubble named, and
    // the back arrow's press action closing the chat.
    void readOnTheAccessibilityBus()
    {
        open(_anna);
        QProcess reader;
        reader.setProcessChannelMode(QProcess::ForwardedChannels);
        reader.start(QStringLiteral(ACCESSIBILITY_CHECK),
                     {QStringLiteral("--chat-of"), QString::number(QCoreApplication::applicationPid())});
        // The window answers the reader's questions meanwhile: this loop keeps it running.
        QTRY_VERIFY_WITH_TIMEOUT(reader.state() == QProcess::NotRunning, 60000);
        QCOMPARE(reader.exitCode(), 0);
        QVERIFY(!shown("chatScreen"));
    }

    // A photo with a local copy opens in the photo view without any download.
    void photoView()
    {
        open(_anna);
        auto* list = qobject_cast<QQuickItem*>(find("messageList"));
        list->forceActiveFocus();
        list->setProperty("currentIndex", 1);
        key(Qt::Key_Return);
        QTRY_VERIFY(_driver.opened("photoView"));
        screenshot(QStringLiteral("photo-view"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(!_driver.opened("photoView"));
    }
};

QTEST_MAIN(TestChatScreen)
#include "test_chat_screen.moc"
