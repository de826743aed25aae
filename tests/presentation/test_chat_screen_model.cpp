// The chat screen's decisions over a real database: which rows the message list shows and what
// each bubble says, the bottom bar by encryption state, the send-with-Enter rule, the media type
// by extension, the statistics, and the file checks that refuse a send before anything is stored.
#include "core/config/deployment_config.h"
#include "core/log/diagnostic_log.h"
#include "data/services/cloud_storage_service.h"
#include "data/services/crypto_service.h"
#include "data/services/storage_service.h"
#include "http_stub.h"
#include "installation_fixture.h"
#include "l10n/app_localizations.h"
#include "messaging/chat_repository.h"
#include "messaging/messenger_mail.h"
#include "presentation/models/attachment_kinds.h"
#include "presentation/models/chat_composer_model.h"
#include "presentation/models/chat_files_model.h"
#include "presentation/models/chat_screen_model.h"
#include "presentation/models/message_list_model.h"
#include "presentation/models/state_name.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/auth_notifier.h"
#include "presentation/providers/chat_list_notifier.h"
#include "presentation/providers/contact_notifier.h"
#include "presentation/providers/messages_notifier.h"
#include "scripted_server.h"
#include "stored_chats.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Both the fixture's account and one side of each direct chat, so init() and directChat() have to
// keep using the same value.
const QString me = QStringLiteral("me@x.test");
const QString anna = QStringLiteral("anna@y.test");

// Saves the chat as well as returning it: keyArrivingBringsTheInput() hands the result straight to
// screen(), which looks a chat up by its id alone.
Chat directChat(const QString& peer)
{
    return StoredChats::direct(me, peer);
}

// Shared by the whole run and not reset in init(), so no two messages get the same id, even across
// tests.
int serial = 0;

// Writes the message to the database and returns a copy. A test that needs more fields changes the
// copy and saves it again under the same id, which replaces the first version instead of adding a
// row. Ids are padded to five digits, "m00001" then "m00002", so they sort as text in the order of
// creation.
Message stored(const Chat& chat, MessageType type, const QString& text, bool mine, const QDateTime& at,
               MessageStatus status = MessageStatus::delivered)
{
    return StoredChats::message(chat, QStringLiteral("m%1").arg(++serial, 5, 10, QLatin1Char('0')), type, text, mine,
                                at, status);
}

// Call it before screen() when a test wants the input bar from the start; without a key the bar of
// a direct chat is "pending".
void storeKey(const QString& peer, const QString& key)
{
    StoredChats::key(peer, key);
}

} // namespace

class TestChatScreenModel : public QObject {
    Q_OBJECT

    std::unique_ptr<InstallationFixture> _installation;
    // Declared after the installation so that it is destroyed first, the same order cleanup()
    // uses: the notifiers must not outlive the database and files they work on.
    std::unique_ptr<AppScope> _scope;

    // Fixed to English because the expected strings below are written out in English.
    const AppLocalizations& texts() { return lookupAppLocalizations(QStringLiteral("en")); }
    // The model reads the chat from storage by its id, so the chat must be saved first, and fields
    // changed only in the caller's copy are not seen. The caller owns the model; held in a local
    // variable, it is gone before cleanup() takes the scope away.
    std::unique_ptr<ChatScreenModel> screen(const Chat& chat)
    {
        auto model = std::unique_ptr<ChatScreenModel>(ChatScreenModel::forChat(_scope.get(), texts(), chat.id));
        return model;
    }
    // Asks through an index, as a view does. An invalid index gives an empty QVariant, which reads
    // as an empty string or false, so a check for "nothing" means something only after rowCount()
    // has shown that the row exists.
    static QVariant role(MessageListModel* list, int row, int role) { return list->index(row).data(role); }

private Q_SLOTS:
    void init()
    {
        // Comes before the fixture and the scope, since a changed environment variable reaches
        // only code that reads it afterwards.
        qputenv("LANG", "en_US.UTF-8");
        _installation = std::make_unique<InstallationFixture>(me);
        _scope = std::make_unique<AppScope>();
        // The signed-in account arrives asynchronously. QTRY_VERIFY keeps the event loop running
        // until it is there; a plain check could run too early and the tests would start without
        // an account.
        QTRY_VERIFY(_scope->auth()->value().hasData());
    }
    void cleanup()
    {
        // The scope goes first, while the installation it works on still exists.
        _scope.reset();
        _installation.reset();
    }

    void fileIconAndMediaType_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("mediaType");
        QTest::addColumn<QString>("icon");
        QTest::newRow("photo") << "a.JPG"
                               << "image/jpeg"
                               << "image";
        QTest::newRow("png") << "a.png"
                             << "image/png"
                             << "image";
        QTest::newRow("pdf in capitals") << "report.PDF"
                                         << "application/pdf"
                                         << "pdf";
        QTest::newRow("docx") << "a.docx"
                              << "application/vnd.openxmlformats-officedocument.wordprocessingml.document"
                              << "file";
        QTest::newRow("video") << "clip.mp4"
                               << "video/mp4"
                               << "video";
        QTest::newRow("audio") << "song.mp3"
                               << "audio/mpeg"
                               << "audio";
        QTest::newRow("unknown extension") << "notes.xyz"
                                           << "application/octet-stream"
                                           << "file";
        QTest::newRow("no extension") << "README"
                                      << "application/octet-stream"
                                      << "file";
    }
    void fileIconAndMediaType()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, mediaType);
        QFETCH(QString, icon);
        QCOMPARE(AttachmentKinds::mimeFromExtension(QFileInfo(fileName).suffix()), mediaType);
        QCOMPARE(MessageListModel::fileIcon(mediaType), icon);
    }

    void dayDivider_data()
    {
        // Today's date is passed in as a column, so the results do not depend on the day the test
        // runs.
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("text");
        QTest::newRow("today") << QDate(2026, 5, 10) << QDate(2026, 5, 10) << "Today";
        QTest::newRow("yesterday") << QDate(2026, 5, 9) << QDate(2026, 5, 10) << "Yesterday";
        // The day before is found on the calendar, not by comparing day numbers: 30 and 1 are
        // neighbours here, and in the next row even the year differs.
        QTest::newRow("yesterday in the last month") << QDate(2026, 4, 30) << QDate(2026, 5, 1) << "Yesterday";
        QTest::newRow("yesterday in the last year") << QDate(2025, 12, 31) << QDate(2026, 1, 1) << "Yesterday";
        // From two days back the divider is a full date with the month written out.
        QTest::newRow("two days ago") << QDate(2026, 5, 8) << QDate(2026, 5, 10) << "May 8, 2026";
        QTest::newRow("35 days ago") << QDate(2026, 4, 5) << QDate(2026, 5, 10) << "April 5, 2026";
    }
    void dayDivider()
    {
        QFETCH(QDate, day);
        QFETCH(QDate, today);
        QFETCH(QString, text);
        QCOMPARE(MessageListModel::dayText(day, today, texts()), text);
    }

    // A received file goes to the system's program for its type only when its kind is one that is
    // shown rather than run, by its name and by its content.
    void mayOpen_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("opens");
        QTest::newRow("text") << "notes.txt" << QByteArray("see you at eight\n") << true;
        QTest::newRow("pdf") << "route.pdf" << QByteArray("%PDF-1.4\n%...\n") << true;
        QTest::newRow("picture") << "summit.png" << QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(30, '\0') << true;
        QTest::newRow("office document")
            << "plan.docx" << QByteArray("PK\x03\x04", 4) + QByteArray(30, '\0') << true;
        QTest::newRow("archive") << "photos.zip" << QByteArray("PK\x03\x04", 4) + QByteArray(30, '\0') << false;
        QTest::newRow("page with script") << "page.html" << QByteArray("<html><script>alert(1)</script></html>") << false;
        QTest::newRow("page named as text")
            << "notes.txt" << QByteArray("<!DOCTYPE html><html><script>alert(1)</script></html>") << false;
        QTest::newRow("drawing with script")
            << "logo.svg" << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><script>x()</script></svg>") << false;
        QTest::newRow("java launcher") << "app.jnlp" << QByteArray("<?xml version=\"1.0\"?><jnlp/>") << false;
        QTest::newRow("flatpak reference") << "app.flatpakref" << QByteArray("[Flatpak Ref]\nName=x\n") << false;
        QTest::newRow("internet shortcut") << "site.url" << QByteArray("[InternetShortcut]\nURL=file:///x\n") << false;
        QTest::newRow("playlist") << "songs.m3u" << QByteArray("#EXTM3U\nhttp://example.com/x\n") << false;
        QTest::newRow("windows playlist") << "songs.asx" << QByteArray("<asx version=\"3.0\"></asx>") << false;
        QTest::newRow("postscript picture") << "figure.eps" << QByteArray("%!PS-Adobe-3.0 EPSF-3.0\n") << false;
        QTest::newRow("shell script") << "run.sh" << QByteArray("#!/bin/sh\nrm -rf ~\n") << false;
        QTest::newRow("script without its extension") << "readme" << QByteArray("#!/bin/sh\nrm -rf ~\n") << false;
        QTest::newRow("script without a first line") << "readme" << QByteArray("rm -rf ~\n") << false;
        QTest::newRow("launcher") << "open-me.desktop"
                                  << QByteArray("[Desktop Entry]\nType=Application\nExec=sh -c x\n") << false;
        QTest::newRow("program named as a document") << "invoice.pdf"
                                                     << QByteArray("\x7f"
                                                                   "ELF\x02\x01\x01",
                                                                   7) +
                                                            QByteArray(60, '\0')
                                                     << false;
        QTest::newRow("python") << "tool.py" << QByteArray("print('hi')\n") << false;
        QTest::newRow("windows program") << "setup.exe" << QByteArray("MZ") + QByteArray(100, '\0') << false;
    }
    void mayOpen()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, opens);
        const QString path = _installation->home.filePath(name);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QCOMPARE(AttachmentKinds::mayOpen(path), opens);
    }

    void enterSends_data()
    {
        QTest::addColumn<bool>("setting");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("sends");
        QTest::newRow("setting on, Enter") << true << int(Qt::NoModifier) << true;
        QTest::newRow("setting on, Shift+Enter") << true << int(Qt::ShiftModifier) << false;
        QTest::newRow("setting on, keypad Enter") << true << int(Qt::KeypadModifier) << true;
        QTest::newRow("setting off, Enter") << false << int(Qt::NoModifier) << false;
        QTest::newRow("setting off, Ctrl+Enter") << false << int(Qt::ControlModifier) << true;
        QTest::newRow("setting on, Ctrl+Shift+Enter") << true << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
    }
    void enterSends()
    {
        QFETCH(bool, setting);
        QFETCH(int, modifiers);
        QFETCH(bool, sends);
        QCOMPARE(ChatComposerModel::enterSends(setting, Qt::KeyboardModifiers(modifiers)), sends);
    }

    // What the bottom of the screen offers, by the partner's key and a pending request.
    void bottomBarByEncryptionState_data()
    {
        QTest::addColumn<bool>("keyKnown");
        QTest::addColumn<bool>("request");
        QTest::addColumn<QString>("bar");
        QTest::addColumn<QString>("encryption");
        QTest::newRow("key known") << true << false << "input"
                                   << "E2E encrypted";
        QTest::newRow("no key") << false << false << "pending"
                                << "Awaiting keys...";
        QTest::newRow("request, no key") << false << true << "request"
                                         << "Awaiting keys...";
        QTest::newRow("request even with a key") << true << true << "request"
                                                 << "E2E encrypted";
    }
    void bottomBarByEncryptionState()
    {
        QFETCH(bool, keyKnown);
        QFETCH(bool, request);
        QFETCH(QString, bar);
        QFETCH(QString, encryption);
        const Chat chat = directChat(anna);
        if (keyKnown)
            storeKey(anna, _installation->keys.publicKey);
        stored(chat, MessageType::text, QStringLiteral("hi"), false, QDateTime::currentDateTime().addSecs(-60));
        if (request)
            stored(chat, MessageType::keyExchangeRequest, QStringLiteral("KEY"), false, QDateTime::currentDateTime());
        auto model = screen(chat);
        QCOMPARE(stateName(model->bottomBar()), bar);
        QCOMPARE(model->encryptionText(), encryption);
        QCOMPARE(model->requester(), request ? anna : QString());
        QCOMPARE(model->title(), QStringLiteral("anna"));
        QCOMPARE(model->avatarLetter(), QStringLiteral("A"));
        // The request is answered by the banner, never shown as a bubble.
        QCOMPARE(model->messageList()->rowCount(), 1);
    }

    // The partner's key arriving while the chat is open brings the input without reopening it.
    void keyArrivingBringsTheInput()
    {
        const Chat chat = directChat(anna);
        auto model = screen(chat);
        QCOMPARE(model->area(), ChatScreenModel::Area::Empty);
        QCOMPARE(model->bottomBar(), ChatScreenModel::BottomBar::Pending);
        QSignalSpy changed(model.get(), &ChatScreenModel::areaChanged);
        Contact contact;
        contact.email = anna;
        contact.publicKey = _installation->keys.publicKey;
        _scope->contact(anna)->setValue(contact);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(model->bottomBar(), ChatScreenModel::BottomBar::Input);
    }

    // The support chat: the form while it is empty and no bottom bar, the list once it holds one.
    void supportChat()
    {
        Chat support;
        support.id = QString::fromLatin1(ChatRepository::supportChatId);
        support.isSystem = true;
        support.memberEmails = {me, DeploymentConfig::supportAddress()};
        support.updatedAt = DateTime::now();
        StorageService::saveChat(support);
        auto model = screen(support);
        QCOMPARE(model->area(), ChatScreenModel::Area::SupportForm);
        QCOMPARE(model->bottomBar(), ChatScreenModel::BottomBar::None);
        QCOMPARE(model->title(), QStringLiteral("Brivolan Support"));
        QCOMPARE(model->encryptionText(), QString());
        QVERIFY(model->hasKey());
        QVERIFY(model->chatComposer()->logSizeText().endsWith(QStringLiteral(" — helps us diagnose the issue faster")));
        QCOMPARE(model->chatComposer()->inputHint(), QStringLiteral("Log: on"));
        // What the form shows is what goes: lines logged after it was shown stay out.
        const QString shown = model->chatComposer()->attachedLog();
        DiagnosticLog::write(QStringLiteral("[Test] a line after the form was shown"));
        QCOMPARE(model->chatComposer()->attachedLog(), shown);
        model->chatComposer()->setAttachLog(false);
        QCOMPARE(model->chatComposer()->inputHint(), QStringLiteral("Log: off"));
        model->chatComposer()->setAttachLog(true);
        QVERIFY(model->chatComposer()->attachedLog().contains(QStringLiteral("a line after the form was shown")));
        model->chatComposer()->setAttachLog(false);
        QVERIFY(!model->chatComposer()->submitSupportReport(QStringLiteral("   ")));
        _scope->messages(support.id)
            ->addMessage(
                stored(support, MessageType::text, QStringLiteral("help"), true, QDateTime::currentDateTime()));
        QCOMPARE(model->area(), ChatScreenModel::Area::Messages);
        QCOMPARE(model->bottomBar(), ChatScreenModel::BottomBar::Input);
    }

    // Newest first, the request left out; each bubble's side, status, actions and the days above.
    void bubbles()
    {
        const Chat chat = directChat(anna);
        storeKey(anna, _installation->keys.publicKey);
        // Kept clear of midnight: a minute before "now" must still be today, whenever the test runs.
        const QDateTime now(QDate::currentDate(), std::clamp(QTime::currentTime(), QTime(0, 2), QTime(23, 57)));
        const QDateTime yesterday(now.date().addDays(-1), QTime(23, 59));
        stored(chat, MessageType::system, QStringLiteral("keys exchanged"), false, yesterday.addSecs(-60));
        Message fromAnna = stored(chat, MessageType::text, QStringLiteral("hello"), false, yesterday);
        Message shout = stored(chat, MessageType::text, QStringLiteral("HI"), false, now.addSecs(-50));
        shout.fromEmail = me.toUpper(); // the account's address in other letters is the partner's
        StorageService::saveMessage(shout);
        Message reply = stored(chat, MessageType::text, QStringLiteral("hi back"), true, now.addSecs(-40));
        reply.replyToMessageId = fromAnna.id;
        reply.replyToText = fromAnna.text;
        StorageService::saveMessage(reply);
        Message failed = stored(chat, MessageType::text, QString(), true, now.addSecs(-30), MessageStatus::failed);
        failed.text.reset();
        StorageService::saveMessage(failed);
        Message pdf = stored(chat, MessageType::file, QStringLiteral("report.pdf"), false, now.addSecs(-20));
        pdf.mediaType = QStringLiteral("application/pdf");
        pdf.mediaSizeBytes = 2048;
        StorageService::saveMessage(pdf);
        stored(chat, MessageType::keyExchangeRequest, QStringLiteral("KEY"), false, now.addSecs(-10));

        auto model = screen(chat);
        MessageListModel* list = model->messageList();
        QAbstractItemModelTester tester(list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(list->rowCount(), 6);
        using R = MessageListModel;
        // Row 0 is the newest: the PDF.
        QCOMPARE(role(list, 0, R::ContentRole).toString(), QStringLiteral("file"));
        QCOMPARE(role(list, 0, R::FileIconRole).toString(), QStringLiteral("pdf"));
        QCOMPARE(role(list, 0, R::SizeTextRole).toString(), QStringLiteral("2.0 KB"));
        QCOMPARE(role(list, 0, R::BodyRole).toString(), QString());
        QCOMPARE(role(list, 0, R::StatusRole).toString(), QString());
        QCOMPARE(role(list, 0, R::CopyTextRole).toString(), QStringLiteral("report.pdf"));
        // The failed one: its mark, Retry, and no Copy without text.
        QCOMPARE(role(list, 1, R::StatusRole).toString(), QStringLiteral("failed"));
        QVERIFY(role(list, 1, R::CanRetryRole).toBool());
        QCOMPARE(role(list, 1, R::CopyTextRole).toString(), QString());
        QVERIFY(role(list, 1, R::AccessibleNameRole).toString().startsWith(QStringLiteral("You, , ")));
        QVERIFY(role(list, 1, R::AccessibleNameRole).toString().endsWith(QStringLiteral(", Not sent")));
        QCOMPARE(role(list, 2, R::ReplyToTextRole).toString(), QStringLiteral("hello"));
        QVERIFY(role(list, 2, R::IsMineRole).toBool());
        QCOMPARE(role(list, 2, R::StatusRole).toString(), QStringLiteral("delivered"));
        QVERIFY(!role(list, 2, R::CanRetryRole).toBool());
        QVERIFY(!role(list, 3, R::IsMineRole).toBool());
        QCOMPARE(role(list, 3, R::StatusRole).toString(), QString());
        // Today's first message starts the day; yesterday's two share one divider, above the oldest.
        QCOMPARE(role(list, 3, R::DividerRole).toString(), QStringLiteral("Today"));
        QCOMPARE(role(list, 2, R::DividerRole).toString(), QString());
        QCOMPARE(role(list, 4, R::DividerRole).toString(), QString());
        QCOMPARE(role(list, 5, R::DividerRole).toString(), QStringLiteral("Yesterday"));
        QCOMPARE(role(list, 5, R::ContentRole).toString(), QStringLiteral("system"));
        QCOMPARE(role(list, 5, R::BodyRole).toString(), QStringLiteral("keys exchanged"));

        // The list follows its holder: a new message, a removal, a status change.
        MessagesNotifier* holder = _scope->messages(chat.id);
        holder->addMessage(stored(chat, MessageType::text, QStringLiteral("new"), true, now));
        QCOMPARE(list->rowCount(), 7);
        QCOMPARE(role(list, 0, R::BodyRole).toString(), QStringLiteral("new"));
        holder->removeMessage(reply.id);
        QCOMPARE(list->rowCount(), 6);
        QCOMPARE(list->rowOf(reply.id), -1);
        holder->updateMessage(failed.id, MessageStatus::sending);
        QVERIFY(role(list, list->rowOf(failed.id), R::BusyRole).toBool());
    }

    // Older pages come as the list is scrolled up, added at its far end; a search result reveals
    // a message beyond the first page.
    void olderPages()
    {
        const Chat chat = directChat(anna);
        storeKey(anna, _installation->keys.publicKey);
        const QDateTime start = QDateTime::currentDateTime().addDays(-1);
        QString oldest;
        // One second apart, so the order is fixed: n0 is the oldest and n249 the newest. 250
        // messages make two full pages of 100 and a last one of 50.
        for (int i = 0; i < 250; ++i) {
            const Message message =
                stored(chat, MessageType::text, QStringLiteral("n%1").arg(i), i % 2 == 0, start.addSecs(i));
            if (i == 0)
                oldest = message.id;
        }
        auto model = screen(chat);
        MessageListModel* list = model->messageList();
        QAbstractItemModelTester tester(list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(list->rowCount(), 100);
        QCOMPARE(role(list, 0, MessageListModel::BodyRole).toString(), QStringLiteral("n249"));
        QSignalSpy inserted(list, &QAbstractItemModel::rowsInserted);
        QVERIFY(model->loadOlder());
        QCOMPARE(list->rowCount(), 200);
        // The whole page comes as a single insertion, not one signal per row.
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 100); // added after the rows shown, nothing moved
        // Loads the remaining 50 messages to reach the oldest, which then is the last of 250 rows,
        // number 249.
        QCOMPARE(model->reveal(oldest), 249);
        QCOMPARE(list->rowCount(), 250);
        // False tells the caller that there is nothing older to load.
        QVERIFY(!model->loadOlder());
        QCOMPARE(model->reveal(QStringLiteral("no such message")), -1);
    }

    // A blank text sends nothing and keeps the reply target.
    void blankTextKeepsTheReply()
    {
        const Chat chat = directChat(anna);
        storeKey(anna, _installation->keys.publicKey);
        const Message hello =
            stored(chat, MessageType::text, QStringLiteral("hello"), false, QDateTime::currentDateTime());
        auto model = screen(chat);
        model->chatComposer()->replyTo(hello.id);
        QVERIFY(model->chatComposer()->replying());
        QCOMPARE(model->chatComposer()->replyToText(), QStringLiteral("hello"));
        QVERIFY(!model->chatComposer()->send(QStringLiteral("  \n ")));
        QVERIFY(model->chatComposer()->replying());
        QCOMPARE(StorageService::getMessages(chat.id).size(), 1);
        model->chatComposer()->cancelReply();
        QVERIFY(!model->chatComposer()->replying());
    }

    // A reply keeps as its quote what the reader saw of the message it answers, and so do the
    // copy and a file's name: a system message's words, not its kind, and for a message that
    // could not be decrypted the words saying so.
    void aQuoteIsWhatTheReaderSaw_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text"); // null: none
        QTest::addColumn<QString>("quote");
        const AppLocalizations& en = lookupAppLocalizations(QStringLiteral("en"));
        QTest::newRow("a text") << int(MessageType::text) << QStringLiteral("hello") << QStringLiteral("hello");
        QTest::newRow("a system message")
            << int(MessageType::system) << enumName(SystemNotice::keyChanged) << en.keyChangedText();
        QTest::newRow("not decrypted") << int(MessageType::text) << QString() << en.undecryptableText();
        QTest::newRow("a file not decrypted") << int(MessageType::file) << QString() << en.undecryptableText();
    }
    void aQuoteIsWhatTheReaderSaw()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(QString, quote);
        const Chat chat = directChat(anna);
        storeKey(anna, _installation->keys.publicKey);
        Message quoted = stored(chat, MessageType(type), text, false, QDateTime::currentDateTime().addSecs(-60));
        quoted.isEncrypted = true;
        if (text.isNull())
            quoted.text.reset();
        StorageService::saveMessage(quoted);
        auto model = screen(chat);
        const QModelIndex row = model->messageList()->index(0);
        const bool attachment = quoted.hasAttachment();
        QCOMPARE(row.data(attachment ? MessageListModel::FileNameRole : MessageListModel::BodyRole).toString(), quote);
        QCOMPARE(row.data(MessageListModel::CopyTextRole).toString(), quote);
        model->chatComposer()->replyTo(quoted.id);
        QCOMPARE(model->chatComposer()->replyToText(), quote);
        runTask(model->chatComposer()->sendText(QStringLiteral("answer")),
                std::chrono::seconds(60)); // no server: stored, failed
        const QList<Message> messages = StorageService::getMessages(chat.id);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.last().replyToText, quote);
    }

    // Statistics count the loaded messages and only the local files that exist and are not empty.
    void statistics()
    {
        const Chat chat = directChat(anna);
        const QDateTime now = QDateTime::currentDateTime();
        // With keep false the message names a path where no file is created, as if the copy had
        // been deleted later.
        auto withFile = [&](const QString& name, const QByteArray& bytes, bool keep) {
            Message message = stored(chat, MessageType::file, name, false, now);
            message.mediaLocalPath = _installation->home.filePath(name);
            if (keep) {
                QFile file(*message.mediaLocalPath);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(bytes);
            }
            StorageService::saveMessage(message);
        };
        withFile(QStringLiteral("a.bin"), QByteArray(1500, 'a'), true);
        withFile(QStringLiteral("b.bin"), QByteArray(600, 'b'), true);
        withFile(QStringLiteral("empty.bin"), QByteArray(), true);
        withFile(QStringLiteral("gone.bin"), QByteArray(), false);
        stored(chat, MessageType::text, QStringLiteral("plain"), true, now);
        auto model = screen(chat);
        // Four file messages and one text make 5. Only a.bin and b.bin count as files: 1500 + 600
        // = 2100 bytes, and 2100 / 1024 is 2.05, shown as 2.1 KB. The extra parentheses keep the
        // macro from splitting the list at its commas.
        QCOMPARE(model->statistics(), (QStringList{QStringLiteral("Messages: 5"), QStringLiteral("Files on disk: 2"),
                                                   QStringLiteral("Storage used: 2.1 KB")}));
    }

    // A file that cannot be sent is refused with a notice before anything is stored; without a
    // store nothing is stored either.
    void filesRefusedBeforeStoring()
    {
        // Before the partner's key is known nothing goes: a file would travel readable.
        const Chat unsealed = directChat(QStringLiteral("bob@y.test"));
        const QString note = _installation->home.filePath(QStringLiteral("note.txt"));
        {
            QFile file(note);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("hello");
        }
        auto waiting = screen(unsealed);
        QCOMPARE(waiting->bottomBar(), ChatScreenModel::BottomBar::Pending);
        runTask(waiting->chatFiles()->sendPaths({note}, false));
        QVERIFY(!waiting->chatComposer()->send(QStringLiteral("hello")));
        runTask(waiting->chatComposer()->sendText(QStringLiteral("hello")));
        QVERIFY(StorageService::getMessages(unsealed.id).isEmpty());

        const Chat chat = directChat(anna);
        storeKey(anna, _installation->keys.publicKey);
        auto model = screen(chat);
        QSignalSpy notices(model.get(), &ChatScreenModel::notice);
        runTask(model->chatFiles()->sendPaths({_installation->home.filePath(QStringLiteral("missing.pdf"))}, false));
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.last().first().toString().startsWith(texts().errorStorageNotConfigured()),
                 qPrintable(notices.last().first().toString()));

        for (const char* key :
             {"cloud_endpoint", "cloud_bucket", "cloud_access_key", "cloud_secret_key", "cloud_region"})
            runTask(AppConfig::store()->write(QString::fromLatin1(key), QStringLiteral("x")));
        const QString empty = _installation->home.filePath(QStringLiteral("empty.txt"));
        QFile(empty).open(QIODevice::WriteOnly);
        const QString huge = _installation->home.filePath(QStringLiteral("huge.iso"));
        {
            QFile file(huge);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(ChatScreenModel::largestFile + 1)); // sparse: nothing is written
        }
        runTask(model->chatFiles()->sendPaths(
            {_installation->home.filePath(QStringLiteral("missing.pdf")), empty, huge}, false));
        QCOMPARE(notices.size(), 4);
        QCOMPARE(notices.at(1).first().toString(), QStringLiteral("missing.pdf: This file cannot be read"));
        QCOMPARE(notices.at(2).first().toString(), QStringLiteral("empty.txt: This file is empty"));
        QCOMPARE(notices.at(3).first().toString(), QStringLiteral("huge.iso: Files larger than 100 MB cannot be sent"));
        QVERIFY(StorageService::getMessages(chat.id).isEmpty());
        QCOMPARE(model->chatFiles()->transferStatus(), QString());
    }

    // Retrying a failed file whose local copy is gone removes it and sends nothing.
    void retryOfAFileWithoutItsCopy()
    {
        const Chat chat = directChat(anna);
        storeKey(anna, _installation->keys.publicKey);
        Message failed = stored(chat, MessageType::file, QStringLiteral("a.pdf"), true, QDateTime::currentDateTime(),
                                MessageStatus::failed);
        // The path is never created, so the retry finds nothing to send again.
        failed.mediaLocalPath = _installation->home.filePath(QStringLiteral("gone.pdf"));
        StorageService::saveMessage(failed);
        auto model = screen(chat);
        QSignalSpy sent(model.get(), &ChatScreenModel::sent);
        runTask(model->retryMessage(failed.id));
        // Gone from the database, and below from the open list as well.
        QVERIFY(StorageService::getMessages(chat.id).isEmpty());
        QCOMPARE(model->messageList()->rowCount(), 0);
        QCOMPARE(sent.size(), 0);
    }

    // A deleted message leaves every place that shows it: the chat's messages and, when it was the
    // newest, the chat list's row, which then shows the one before.
    void deletingReachesTheChatList()
    {
        const Chat chat = directChat(anna);
        const QDateTime now = QDateTime::currentDateTime();
        const Message older = stored(chat, MessageType::text, QStringLiteral("older"), false, now.addSecs(-60));
        const Message newest = stored(chat, MessageType::text, QStringLiteral("newest"), false, now);
        // Tells apart a chat without a row, "(no row)", and a row without a last message, which
        // gives an empty string.
        const auto rowShows = [this, &chat] {
            for (const Chat& listed : _scope->chatList()->value().value()) {
                if (listed.id == chat.id)
                    return listed.lastMessage ? listed.lastMessage->text.value_or(QString()) : QString();
            }
            return QStringLiteral("(no row)");
        };
        // The chat list loads asynchronously, so the first look has to wait for it.
        QTRY_COMPARE(rowShows(), QStringLiteral("newest"));
        auto model = screen(chat);
        runTask(model->removeMessage(newest.id, false));
        // No waiting this time: the row must already be right when the removal has finished.
        QCOMPARE(rowShows(), QStringLiteral("older"));
        QCOMPARE(_scope->existingMessages(chat.id)->value().value().size(), 1);
        runTask(model->removeMessage(older.id, false));
        // With no messages left the chat keeps its row, only without a text.
        QCOMPARE(rowShows(), QString());
        QVERIFY(StorageService::getMessages(chat.id).isEmpty());
    }

    // Opening makes the chat the open one and clears its unread count; closing gives that up.
    void openAndClose()
    {
        Chat chat = directChat(anna);
        chat.unreadCount = 3;
        StorageService::saveChat(chat);
        auto model = screen(chat);
        model->open();
        QCOMPARE(_scope->chatRepository()->openChat(), std::optional<QString>(chat.id));
        // The count is cleared in the background after open() returns, so the check is repeated
        // until it succeeds.
        QTRY_COMPARE(StorageService::getChat(chat.id)->unreadCount, 0);
        // Destroying the model is what closes the chat; there is no separate call to make.
        model.reset();
        QCOMPARE(_scope->chatRepository()->openChat(), std::nullopt);
        // existingMessages() only looks and creates nothing, so null shows that the holder was
        // released with the screen.
        QCOMPARE(_scope->existingMessages(chat.id), nullptr);
        // An unknown id gives null, not a model without a chat, so a caller has to check the
        // result.
        QCOMPARE(ChatScreenModel::forChat(_scope.get(), texts(), QStringLiteral("no such chat")), nullptr);
    }

    // A screen closed while its upload waits on an object store that does not answer: when the
    // store goes, the send ends without touching the gone screen (the sanitized build would see
    // it), and the engine keeps the message, failed, to be sent again.
    void aScreenClosedMidUploadEndsQuietly()
    {
        auto store = std::make_unique<HttpStub>(true);
        store->replies = {{{}, HttpStub::Mode::Silent}};
        qputenv("BRIVOLAN_EXTRA_CA_FILE", ScriptedServer::certificateFile().toUtf8());
        runTask(CloudStorageService::saveSettings({.endpoint = store->baseUrl(),
                                                   .bucket = QStringLiteral("files"),
                                                   .region = QStringLiteral("eu-1"),
                                                   .accessKey = QStringLiteral("AKIATEST"),
                                                   .secretKey = QStringLiteral("secret")}));
        storeKey(anna, CryptoService::generateKeyPair().publicKey);
        const Chat chat = directChat(anna);
        StorageService::saveChat(chat);
        const QString path = _installation->home.filePath(QStringLiteral("route.pdf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(4096, 'r')) == 4096);
        file.close();

        auto model = screen(chat);
        QVERIFY(model->maySend());
        model->chatFiles()->sendFiles({QUrl::fromLocalFile(path)}, false);
        QTRY_VERIFY_WITH_TIMEOUT(!store->requests.isEmpty(), 10000);
        QVERIFY(!model->chatFiles()->transferStatus().isEmpty());
        model.reset();
        store.reset(); // the upload's connection closes: its coroutines resume
        const auto failed = [&chat] {
            const QList<Message> messages = StorageService::getMessages(chat.id);
            return messages.size() == 1 && messages.first().status == MessageStatus::failed;
        };
        QTRY_VERIFY_WITH_TIMEOUT(failed(), 30000);
        qunsetenv("BRIVOLAN_EXTRA_CA_FILE");
    }
};

// Supplies main() with the application object and event loop the tests need. The .moc file is
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestChatScreenModel)
#include "test_chat_screen_model.moc"
