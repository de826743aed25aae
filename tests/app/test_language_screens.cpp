// The screens in German, Russian and French, in the narrowest window and at the default size: the setup
// screens with a provider's guide, the chat list, a chat and the settings. Each is kept as a
// screenshot in build/screenshots, and no line of text may run past its own box unless it was
// made to end in "…".
#include "data/services/storage_service.h"
#include "installation_fixture.h"
#include "messaging/chat_repository.h"
#include "stored_chats.h"
#include "window_driver.h"

#include <QQuickItem>
#include <QtTest>

#include <memory>

namespace {

const QString me = QStringLiteral("me@x.test");
// With no contact name stored, the part before the at-sign is what the screens have to fit, here
// fourteen characters.
const QString anna = QStringLiteral("anna.kowalski@y.test");

} // namespace

// Both tests run once per row of setupScreens_data, and init() and cleanup() run around each row,
// so every row starts a new application in its own language and width. A test brings up a screen,
// waits for it, keeps the screenshot and then measures the texts, so a failing row still leaves
// its picture behind.
class TestLanguageScreens : public QObject {
    Q_OBJECT

    WindowDriver _driver;
    // Set by each test before its first screenshot, for example "lang-de-320-"; language and width
    // in it keep the six rows from overwriting each other's pictures.
    QString _shots;

    bool shown(const char* name) const { return _driver.shown(name); }
    void screenshot(const QString& name) { QVERIFY(_driver.screenshot(_shots + name)); }

    // The visible texts that do not end in "…" yet run past their own box, or past the window or
    // the clipping view they stand in, by their words. The log's lines are cut at the edge on
    // purpose.
    static QStringList overflowing(QQuickItem* item, qreal boundary)
    {
        QStringList found;
        // Returning here drops the whole subtree, so a child of a hidden or fully transparent item
        // is left out even if its own opacity is 1.
        if (!item->isVisible() || item->opacity() == 0 || item->objectName() == u"logBar" ||
            item->objectName() == u"logPanel")
            return found;
        // The boundary is an x in scene coordinates and is passed by value, so a clipping view
        // narrows it for its own children and not for its siblings. A view from 16 to 296 in a
        // window of 320 gives 296; one reaching past the window leaves 320.
        if (item->clip())
            boundary = std::min(boundary, item->mapToScene(QPointF(item->width(), 0)).x());
        // Matched by class name, since these Qt Quick classes are private and have no public
        // header to cast to.
        if (item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) {
            // Text inputs have no elide property: the variant is invalid and they count as not
            // eliding.
            const QVariant elide = item->property("elide");
            const bool elides = elide.isValid() && elide.toInt() != 3; // Text.ElideNone
            const qreal needed = item->property("contentWidth").toReal();
            const QString text = item->property("text").toString();
            // The text's end counts here and not the box's: a box of 400 at x 16 holding 120 of
            // text ends at 136, which fits a window of 320. Text wider than its box is caught by
            // the first comparison below. Both allow one pixel for fractional widths.
            const qreal right = item->mapToScene(QPointF(std::min(needed, item->width()), 0)).x();
            if (!elides && !text.isEmpty() && (needed > item->width() + 1 || right > boundary + 1))
                found << QStringLiteral("\"%1\" (needs %2, has %3, ends at %4 of %5)")
                             .arg(text)
                             .arg(needed)
                             .arg(item->width())
                             .arg(right)
                             .arg(boundary);
        }
        for (QQuickItem* child : item->childItems())
            found += overflowing(child, boundary);
        return found;
    }
    void checkNothingOverflows(const QString& where)
    {
        // The walk starts at the root of the visual tree, where scene x is 0 at the window's left
        // edge, so the window's width is the first boundary.
        const QStringList found = overflowing(_driver.window()->contentItem(), _driver.window()->width());
        QVERIFY2(found.isEmpty(), qPrintable(where + QStringLiteral(": ") + found.join(QStringLiteral("; "))));
    }

private Q_SLOTS:
    void init() { qputenv("BRIVOLAN_PUSH_HOST", "127.0.0.1:1"); }
    void cleanup() { _driver.app.reset(); }

    void setupScreens_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        // Three languages times two widths make six rows. The values must follow the order of the
        // columns; Qt Test turns the C string into the QString its column holds.
        for (const char* language : {"de", "ru", "fr"}) {
            QTest::addRow("%s, narrowest", language) << language << 320;
            QTest::addRow("%s, default", language) << language << 1100;
        }
    }
    void setupScreens()
    {
        QFETCH(QString, language);
        QFETCH(int, width);
        QTemporaryDir home;
        qputenv("BRIVOLAN_HOME", home.path().toUtf8());
        StorageService::setDatabasesDirectory(home.path());
        // With no account signed in, the window opens at the provider selection and not at the
        // chat list.
        runTask(AppConfig::logout());
        _shots = QStringLiteral("lang-%1-%2-").arg(language).arg(width);
        QVERIFY(_driver.open(width, 720, language));
        QTRY_VERIFY(shown("providerSelectionScreen"));
        screenshot(QStringLiteral("providers"));
        checkNothingOverflows(QStringLiteral("providers"));

        QVERIFY(_driver.tabTo("gmxCard"));
        _driver.key(Qt::Key_Return);
        QTRY_VERIFY(shown("appPasswordScreen"));
        // Positions are measured in the scene, so the new screen has to be at rest before the
        // check.
        QVERIFY(_driver.settle());
        screenshot(QStringLiteral("gmx"));
        checkNothingOverflows(QStringLiteral("GMX"));
        _driver.key(Qt::Key_Escape);
        QTRY_VERIFY(shown("providerSelectionScreen"));

        QVERIFY(_driver.tabTo("manualCard"));
        _driver.key(Qt::Key_Return);
        QTRY_VERIFY(shown("manualSetupScreen"));
        QVERIFY(_driver.type("email", QStringLiteral("anna@yandex.ru")));
        QVERIFY(_driver.settle());
        screenshot(QStringLiteral("manual-setup-guide"));
        checkNothingOverflows(QStringLiteral("manual setup"));
    }

    void chatAndSettings_data() { setupScreens_data(); }
    void chatAndSettings()
    {
        QFETCH(QString, language);
        QFETCH(int, width);
        InstallationFixture installation(me);
        const QDateTime now = QDateTime::currentDateTime();
        const Chat chat = StoredChats::direct(me, anna, now.addSecs(-60));
        // Without a stored key the chat would show the banner that waits for one in place of the
        // message input.
        StoredChats::key(anna, installation.keys.publicKey);
        // Builds a message without saving it, so that the callers can still add media fields or
        // clear the text first. The age is in seconds: 900 is a quarter of an hour ago.
        auto store = [&chat](const char* id, MessageType type, const QString& text, bool mine, int secondsAgo) {
            Message message = StoredChats::message(chat, QString::fromLatin1(id), type, text, mine,
                                                   QDateTime::currentDateTime().addSecs(-secondsAgo));
            message.isEncrypted = true;
            return message;
        };
        StorageService::saveMessage(
            store("s1", MessageType::system, enumName(SystemNotice::keyExchangeAccepted), false, 900));
        StorageService::saveMessage(store("t1", MessageType::text, QStringLiteral("Bis morgen! / До завтра!"), false, 600));
        Message file = store("f1", MessageType::file, QStringLiteral("Wanderroute-Zugspitze-2026.pdf"), true, 300);
        file.mediaType = QStringLiteral("application/pdf");
        // 1.5 MiB (1.5 × 1024 × 1024), so the size is shown with a unit to translate.
        file.mediaSizeBytes = 1572864;
        StorageService::saveMessage(file);
        Message undecryptable = store("u1", MessageType::text, QString(), false, 60);
        // No text at all, which differs from the empty string passed above: the message is marked
        // encrypted and has nothing readable.
        undecryptable.text.reset();
        StorageService::saveMessage(undecryptable);

        _shots = QStringLiteral("lang-%1-%2-").arg(language).arg(width);
        QVERIFY(_driver.open(width, 720, language));
        QTRY_VERIFY(shown("chatListScreen"));
        QTRY_VERIFY(shown("chatRows"));
        screenshot(QStringLiteral("chat-list"));
        checkNothingOverflows(QStringLiteral("chat list"));

        // At 1100 the list stays beside the chat, so this check measures both; at 320 the chat
        // stands alone.
        QVERIFY(_driver.app->shell.openChat(chat.id));
        QTRY_VERIFY(shown("chatScreen"));
        QVERIFY(_driver.settle());
        screenshot(QStringLiteral("chat"));
        checkNothingOverflows(QStringLiteral("chat"));
        _driver.app->shell.closeChat();

        _driver.key(Qt::Key_Comma, Qt::ControlModifier);
        QTRY_VERIFY(shown("settingsScreen"));
        QVERIFY(_driver.settle());
        screenshot(QStringLiteral("settings"));
        checkNothingOverflows(QStringLiteral("settings"));
    }
};

QTEST_MAIN(TestLanguageScreens)
#include "test_language_screens.moc"
