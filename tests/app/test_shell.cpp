// The real root window, offscreen: the home screen the account state asks for, demo mode, the log
// bar and panel, the log screen, the kicked-out dialog over any screen, and the reactions to the
// background that the log bar switch does not change.
#include "app/app_icon.h"
#include "app/app_interface.h"
#include "core/config/app_config.h"
#include "core/config/memory_credential_store.h"
#include "core/log/diagnostic_log.h"
#include "data/services/storage_service.h"
#include "presentation/models/chat_list_screen_model.h"
#include "presentation/providers/connection_notifier.h"
#include "presentation/providers/flag_state.h"
#include "presentation/providers/preference_flag_notifier.h"
#include "test_support.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Runs the whole application against an in-memory credential store and a temporary home, then acts
// on its QML objects and models directly instead of through simulated input. Before each test or
// data row init() installs a new store and start() builds the interface; a test that needs other
// credentials saves them and starts again. Checks read item visibility, model state and the
// diagnostic log. The log and the home directory outlive a single test, so tests note the log's
// length before acting and remove the chats they stored.
class TestShell : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    // Kept here as well as handed to AppConfig, so that a test can inspect what was stored. It
    // outlives _app.reset(), which is what makes a restart within one test find the same
    // credentials.
    std::shared_ptr<MemoryCredentialStore> _store;
    std::unique_ptr<AppInterface> _app;

    // Null while no root object is loaded; find() and shown() dereference it, so they may be used
    // only after start() has loaded the window.
    QObject* root() const { return _app->engine.rootObjects().value(0); }
    template <typename T = QQuickItem>
    T* find(const char* name) const
    {
        // Searches the whole object tree by objectName and gives null when the name is absent or
        // the object is not a T. Dialogs are not QQuickItems, so they have to be looked up with
        // find<QObject>.
        return root()->findChild<T*>(QString::fromLatin1(name));
    }
    bool shown(const char* name) const
    {
        auto* item = find(name);
        // isVisible() is the effective visibility: an item with a hidden ancestor counts as not
        // shown. An item merely covered by another one still counts as shown.
        return item && item->isVisible();
    }
    // The language is fixed to English because the tests compare visible texts literally. Waiting
    // for the end of Loading lets callers compare home() straight away.
    void start()
    {
        _app = std::make_unique<AppInterface>(QStringLiteral("en"));
        QVERIFY(_app->load());
        QTRY_VERIFY(_app->shell.home() != ShellModel::Home::Loading);
    }
    void log(int lines)
    {
        for (int i = 1; i <= lines; ++i)
            DiagnosticLog::write(QStringLiteral("line %1").arg(i));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before init() builds the first interface, so that nothing is read from or written to
        // the user's own data.
        qputenv("BRIVOLAN_HOME", _home.path().toUtf8());
        StorageService::setDatabasesDirectory(_home.path());
    }
    void init()
    {
        // The store must be in place before start(), since the home screen chosen there depends on
        // the credentials found in it.
        _store = std::make_shared<MemoryCredentialStore>();
        AppConfig::setStore(_store);
        start();
    }
    void cleanup()
    {
        // The interface goes first, then the switches are put back. Preferences are reached
        // through static calls, not through _app, so a value toggled in one test would otherwise
        // carry over into the next.
        _app.reset();
        PreferenceStore::setValue(Preferences::showLogBar, true);
        PreferenceStore::setValue(Preferences::bgServiceEnabled, true);
    }

    // No account: the setup screen; the demo button leads to the empty chat list without any
    // connection attempt, and nothing of it survives a restart.
    void demoModeReachesTheChatList()
    {
        QCOMPARE(_app->shell.home(), ShellModel::Home::Setup);
        QTRY_VERIFY(shown("setupScreen"));
        QCOMPARE(root()->property("title").toString(), QStringLiteral("Brivolan"));
        // Only what is logged from here on counts; earlier tests may have left [IMAP] lines in the
        // same log.
        const qsizetype logStart = DiagnosticLog::debugLog().size();
        // Emits the button's signal directly, so the handler runs without a mouse event or a
        // position on screen.
        QMetaObject::invokeMethod(find("tryDemo"), "clicked");
        QTRY_VERIFY(shown("chatListScreen"));
        QVERIFY(shown("emptyState"));
        QCOMPARE(root()->property("title").toString(), QStringLiteral("Brivolan — demo.brivolan@gmail.com"));
        // A network event may start a connect, which finds no credentials: no server is reached.
        QTRY_COMPARE(_app->scope.connection()->state(), ConnectionStatus::disconnected);
        QVERIFY(!DiagnosticLog::debugLog().mid(logStart).contains(QStringLiteral("[IMAP] ")));
        QVERIFY(_store->values().isEmpty()); // nothing stored

        // Destroyed before start(), whose assignment would otherwise build the new interface while
        // the old one was still alive.
        _app.reset();
        start();
        QCOMPARE(_app->shell.home(), ShellModel::Home::Setup);
    }

    // Credentials without an account row still mean setup.
    void credentialsWithoutAccountRowShowSetup()
    {
        runTask(AppConfig::saveCredentials(QStringLiteral("nobody@x.test"), QStringLiteral("p"),
                                           QStringLiteral("imap.x.test"), 993, QStringLiteral("smtp.x.test"), 465));
        // init() started the application without credentials; only a restart makes it choose its
        // home screen with the saved ones.
        _app.reset();
        start();
        QCOMPARE(_app->shell.home(), ShellModel::Home::Setup);
    }

    // With an account, the chat list shows the stored chats and the support chat.
    void accountShowsItsChats()
    {
        const QString email = QStringLiteral("me@x.test");
        // Loopback with port 1 keeps any connection attempt on this machine.
        runTask(AppConfig::saveCredentials(email, QStringLiteral("p"), QStringLiteral("127.0.0.1"), 1,
                                           QStringLiteral("127.0.0.1"), 1));
        Account account;
        account.email = email;
        account.createdAt = DateTime::now();
        StorageService::saveAccount(account);
        Chat chat;
        chat.id = email + QStringLiteral(":anna@y.test");
        chat.memberEmails = {email, QStringLiteral("anna@y.test")};
        chat.unreadCount = 2;
        chat.updatedAt = DateTime::now();
        StorageService::saveChat(chat);
        _app.reset();
        start();
        QCOMPARE(_app->shell.home(), ShellModel::Home::Chats);
        QTRY_VERIFY(shown("chatRows"));
        QVERIFY(!shown("emptyState"));
        auto* rows = qobject_cast<QAbstractItemModel*>(_app->shell.chatListScreen()->rows());
        // Checks the model's consistency as long as it lives and reports violations as test
        // failures.
        QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QStringList titles;
        for (int i = 0; i < rows->rowCount(); ++i)
            titles << rows->index(i, 0).data().toString();
        QVERIFY2(titles.contains(QStringLiteral("anna")) && titles.contains(QStringLiteral("Brivolan Support")),
                 qPrintable(titles.join(u',')));
        QCOMPARE(root()->property("title").toString(), QStringLiteral("Brivolan — me@x.test"));
        // The database directory serves the whole run, unlike the store, so the chat would still
        // be there for later tests.
        StorageService::deleteChat(chat.id, std::nullopt);
        runTask(AppConfig::logout());
    }

    // The bar holds at most the last three lines: of ten, 8 to 10 remain, while two are shown in
    // full. An empty log gives the label instead.
    void logBar_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("bar");
        QTest::newRow("empty") << 0 << "Log";
        QTest::newRow("two lines") << 2 << "line 1\nline 2";
        QTest::newRow("ten lines") << 10 << "line 8\nline 9\nline 10";
    }
    void logBar()
    {
        QFETCH(int, lines);
        QFETCH(QString, bar);
        DiagnosticLog::clearLog();
        log(lines);
        QStringList barLines = find("barText")->property("text").toString().split(u'\n');
        for (QString& line : barLines)
            line = line.mid(line.indexOf(u' ') + 1); // without the time
        QCOMPARE(lines == 0 ? find("barText")->property("text").toString() : barLines.join(u'\n'), bar);
        QVERIFY(shown("logBar"));
        QVERIFY(!shown("logPanel"));
    }

    void openPanelOfAnEmptyLog()
    {
        DiagnosticLog::clearLog();
        // One toggle opens the panel because each test begins with a new interface, whose panel is
        // closed.
        QMetaObject::invokeMethod(&_app->debugShell, "toggleExpanded");
        QTRY_VERIFY(shown("logPanel"));
        QCOMPARE(find("panelText")->property("text").toString(), QStringLiteral("(пусто)"));
        log(1);
        // Only the end is compared, since the time stands in front of the line. There is no
        // waiting: the panel must follow a write at once.
        QVERIFY(find("panelText")->property("text").toString().endsWith(QStringLiteral("line 1\n")));
    }

    // Panel and log screen follow one text: clearing from the panel empties the open log screen.
    void clearingFromThePanelEmptiesTheLogScreen()
    {
        // The log need not be empty beforehand; the screen only has to have some text to lose.
        log(3);
        root()->setProperty("logOpen", true);
        QTRY_VERIFY(shown("logScreen"));
        QVERIFY(shown("logText"));
        QVERIFY(!shown("emptyText"));
        QMetaObject::invokeMethod(&_app->debugShell, "toggleExpanded");
        QMetaObject::invokeMethod(find("panelClear"), "clicked");
        QTRY_VERIFY(shown("emptyText"));
        QCOMPARE(find("emptyText")->property("text").toString(), QStringLiteral("Log is empty"));
        // The placeholder belongs to the view alone; the model's text is really empty.
        QCOMPARE(_app->logScreen.text(), QString());
    }

    void logScreenActions()
    {
        root()->setProperty("logOpen", true);
        QTRY_VERIFY(shown("logScreen"));
        QVERIFY(_app->logScreen.autoScroll());
        // Counts the requests to jump to the end. The first line makes it 1; with auto-scroll
        // switched off, the second line must leave it at 1.
        QSignalSpy jumps(&_app->logScreen, &LogScreenModel::scrollToEnd);
        log(1);
        QCOMPARE(jumps.size(), 1);
        QMetaObject::invokeMethod(find("autoScroll"), "clicked");
        QVERIFY(!_app->logScreen.autoScroll());
        log(1);
        QCOMPARE(jumps.size(), 1);
        QMetaObject::invokeMethod(find("copyAll"), "clicked");
        QVERIFY(_app->logScreen.copiedNoticeVisible());
        // The notice has to disappear by itself, without another action.
        QTRY_VERIFY_WITH_TIMEOUT(!_app->logScreen.copiedNoticeVisible(), 3000);
    }

    // Kicked out while another screen is open: the dialog comes over it, whether or not the log
    // bar is shown, and its button takes the account back here.
    void kickedOutDialogOverAnyScreen_data()
    {
        QTest::addColumn<bool>("logBar");
        QTest::newRow("log bar shown") << true;
        QTest::newRow("log bar off") << false;
    }
    void kickedOutDialogOverAnyScreen()
    {
        QFETCH(bool, logBar);
        _app->scope.showLogBar()->toggle(logBar);
        QCOMPARE(shown("logBar"), logBar);
        root()->setProperty("logOpen", true);
        QTRY_VERIFY(shown("logScreen"));
        // Called directly in place of a server reporting the other device.
        runTask(_app->scope.connection()->handleKickedOut());
        auto* dialog = find<QObject>("kickedOutDialog");
        // "opened" becomes true only once the opening transition is over, and "visible" turns
        // false only after the closing one, hence the two different properties here and below.
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Signed in on another device"));
        QCOMPARE(_app->lifecycle.notificationText(), QStringLiteral("Signed in on another device"));
        QVERIFY(shown("logScreen"));
        const qsizetype start = DiagnosticLog::debugLog().size();
        QMetaObject::invokeMethod(find<QObject>("reconnectHere"), "clicked");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QTRY_COMPARE(_app->scope.connection()->state(), ConnectionStatus::disconnected); // no credentials
        const QString lines = DiagnosticLog::debugLog().mid(start);
        // The logged state proves that the button's handler runs while the connection still counts
        // as kicked out.
        QVERIFY(lines.contains(QStringLiteral("[App] reconnectAfterKick() called (state=ConnectionStatus.kickedOut)")));
        QVERIFY(lines.contains(QStringLiteral("[App] No credentials saved")));
    }

    // One rule of the application's state: out of sight, the connection is suspended unless
    // background sync keeps it; in front again, it resumes unless the user went offline; another
    // window taking the focus does neither.
    void applicationStateFollowsTheSettings_data()
    {
        QTest::addColumn<bool>("backgroundSync");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("logBar");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("logged");
        const QString away = QStringLiteral("[App] background — disconnecting");
        const QString back = QStringLiteral("[App] foreground — reconnecting");
        QTest::newRow("hidden") << false << false << true << int(Qt::ApplicationHidden) << away;
        QTest::newRow("suspended") << false << false << true << int(Qt::ApplicationSuspended) << away;
        QTest::newRow("hidden with background sync") << true << false << true << int(Qt::ApplicationHidden) << QString();
        QTest::newRow("hidden while offline") << false << true << true << int(Qt::ApplicationHidden) << away;
        QTest::newRow("active") << false << false << true << int(Qt::ApplicationActive) << back;
        // Background sync only spares the disconnect; coming to the front reconnects all the same.
        QTest::newRow("active with background sync") << true << false << true << int(Qt::ApplicationActive) << back;
        QTest::newRow("active while offline") << false << true << true << int(Qt::ApplicationActive) << QString();
        QTest::newRow("inactive") << false << false << true << int(Qt::ApplicationInactive) << QString();
        QTest::newRow("hidden, log bar off") << false << false << false << int(Qt::ApplicationHidden) << away;
    }
    void applicationStateFollowsTheSettings()
    {
        QFETCH(bool, backgroundSync);
        QFETCH(bool, offline);
        QFETCH(bool, logBar);
        QFETCH(int, state);
        QFETCH(QString, logged);
        _app->scope.bgServiceEnabled()->toggle(backgroundSync);
        _app->scope.manualOffline()->setValue(offline);
        _app->scope.showLogBar()->toggle(logBar);
        // Taken after the switches are set, so that anything they log themselves is left out.
        const qsizetype start = DiagnosticLog::debugLog().size();
        // Passes the state straight to the handler; the offscreen window need not really be hidden
        // or suspended.
        _app->lifecycle.onApplicationState(Qt::ApplicationState(state));
        if (!logged.isEmpty())
            QTRY_VERIFY(DiagnosticLog::debugLog().mid(start).contains(logged));
        QTest::qWait(50); // a reaction not due would have started by now
        const QString log = DiagnosticLog::debugLog().mid(start);
        // Checks both reactions, so the wrong one fails too. For "hidden" the background line must
        // appear and the foreground line must not; with an empty expectation neither may.
        for (const QString& line : {QStringLiteral("[App] background"), QStringLiteral("[App] foreground")})
            QCOMPARE(log.contains(line), !logged.isEmpty() && logged.startsWith(line));
        _app->scope.bgServiceEnabled()->toggle(false);
        _app->scope.manualOffline()->setValue(false);
        _app->scope.showLogBar()->toggle(true);
    }

    void notificationTexts()
    {
        QCOMPARE(AppLifecycle::notificationTextFor(ConnectionStatus::connected),
                 QStringLiteral("Connected — waiting for messages"));
        QCOMPARE(AppLifecycle::notificationTextFor(ConnectionStatus::connecting), QStringLiteral("Connecting..."));
        QCOMPARE(AppLifecycle::notificationTextFor(ConnectionStatus::disconnected), QStringLiteral("Reconnecting..."));
        QCOMPARE(AppLifecycle::notificationTextFor(ConnectionStatus::error), QStringLiteral("Reconnecting..."));
        // Blank lines and spaces around the text are dropped, while the break between a and b
        // stays.
        QCOMPARE(DebugShellModel::logBarText(QStringLiteral("\n  a\nb\n\n")), QStringLiteral("a\nb"));
    }

    // The drawn icon: blue, with the red badge in its top right corner only when asked for.
    void iconAndBadge()
    {
        // save() does not create directories, and mkpath() also succeeds when the directory
        // already exists.
        QVERIFY(QDir().mkpath(QStringLiteral(BRIVOLAN_SCREENSHOTS)));
        for (const QString& badge : {QString(), QStringLiteral("3"), QStringLiteral("99+")}) {
            const QImage icon = AppIcon::render(64, badge);
            QCOMPARE(icon.size(), QSize(64, 64));
            // A point at the lower left, away from the badge, so it must be blue in all three
            // cases.
            QCOMPARE(QColor(icon.pixel(8, 56)), QColor(0x4F, 0x8E, 0xF7));
            // Comparing two booleans covers both directions: red at the upper right with "3" or
            // "99+", and not red without a badge.
            QCOMPARE(QColor(icon.pixel(58, 10)) == QColor(0xE5, 0x39, 0x35), !badge.isEmpty());
            QVERIFY(icon.save(QStringLiteral(BRIVOLAN_SCREENSHOTS "/icon-") +
                              (badge.isEmpty() ? QStringLiteral("plain") : badge) + QStringLiteral(".png")));
        }
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included after
// it.
QTEST_MAIN(TestShell)
#include "test_shell.moc"
