// The program's window against a headless installation over the loopback mail server and object
// store: the window answers a key exchange through its banner, texts go both ways with a reply,
// photos and files travel through the store with the progress strip, the peer's photo is fetched
// on its own, a copy is saved under a chosen name, and a message is deleted from the server too.
// Screenshots at each step go to build/screenshots.
#include "core/config/app_config.h"
#include "data/models/enums.h"
#include "fake_notifications.h"
#include "fake_tray_host.h"
#include "headless_process.h"
#include "installation_fixture.h"
#include "presentation/models/chat_composer_model.h"
#include "presentation/models/chat_files_model.h"
#include "presentation/models/chat_list_model.h"
#include "presentation/models/chat_list_screen_model.h"
#include "presentation/models/chat_screen_model.h"
#include "presentation/models/message_list_model.h"
#include "presentation/providers/preference_flag_notifier.h"
#include "window_driver.h"

#include <QImage>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

constexpr int networkWait = 30000;

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray picture(QColor colour)
{
    // Grain over the colour: a few megabytes, so that the upload lasts long enough to be seen.
    QImage image(1200, 800, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(QRandomGenerator::global()->bounded(40)) - 20;
            line[x] = qRgb(std::clamp(colour.red() + grain, 0, 255), std::clamp(colour.green() + grain, 0, 255),
                           std::clamp(colour.blue() + grain, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A TCP relay in front of the mail server's SMTPS port, on the same address so that its certificate
// still names it: stopping it is the mail server going away for this installation alone.
class SmtpRelay : public QObject {
public:
    SmtpRelay()
    {
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = _server.nextPendingConnection()) {
                auto* upstream = new QTcpSocket(client);
                connect(client, &QTcpSocket::readyRead, upstream,
                        [client, upstream] { upstream->write(client->readAll()); });
                connect(upstream, &QTcpSocket::readyRead, client,
                        [client, upstream] { client->write(upstream->readAll()); });
                connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                upstream->connectToHost(requiredEnv("MAIL_HOST"), quint16(requiredEnv("MAIL_SMTPS_PORT").toUInt()));
                _clients.append(client);
            }
        });
    }
    bool start(quint16 port = 0) { return _server.listen(QHostAddress(requiredEnv("MAIL_HOST")), port); }
    quint16 port() const { return _port ? _port : (_port = _server.serverPort()); }
    void stop()
    {
        _server.close();
        for (const QPointer<QTcpSocket>& client : std::as_const(_clients)) {
            if (client)
                client->abort();
        }
        _clients.clear();
    }

private:
    QTcpServer _server;
    mutable quint16 _port = 0;
    QList<QPointer<QTcpSocket>> _clients;
};

} // namespace

class TestChatWindow : public QObject {
    Q_OBJECT

    QTemporaryDir _homes;
    FakeTrayHost _tray;
    WindowDriver _driver;
    std::unique_ptr<HeadlessProcess> _peer;
    std::unique_ptr<InstallationFixture> _window;
    QString _email;

    // The peer (test user 6) connected, and the window signed in as test user 5, its mail going
    // out through `smtpPort`, showing its chat list connected. A peer home of its own gives the
    // peer keys the window has never seen.
    void begin(int smtpPort, const QString& peerHome = QStringLiteral("peer"))
    {
        _peer = std::make_unique<HeadlessProcess>(_homes.filePath(peerHome));
        _peer->setup(6);
        _peer->must(command("connect"));
        _email = requiredEnv("MAIL_USER5");
        _window = std::make_unique<InstallationFixture>(_email, requiredEnv("MAIL_PASS5"), requiredEnv("MAIL_HOST"),
                                                        requiredEnv("MAIL_IMAPS_PORT").toInt(), smtpPort);
        QVERIFY(_driver.open(1100, 720));
        QTRY_COMPARE_WITH_TIMEOUT(_driver.app->shell.chatListScreen()->connection(), QStringLiteral("connected"),
                                  networkWait);
    }
    // The chat list's row of a chat as role name → value; empty when it is not listed.
    QVariantMap listed(const QString& chatId)
    {
        const ChatListModel* rows = _driver.app->shell.chatListScreen()->chatRows();
        for (int i = 0; i < rows->rowCount(); ++i) {
            const QModelIndex index = rows->index(i);
            if (index.data(ChatListModel::ChatIdRole).toString() != chatId)
                continue;
            QVariantMap values;
            const auto names = rows->roleNames();
            for (auto role = names.begin(); role != names.end(); ++role)
                values.insert(QString::fromLatin1(role.value()), index.data(role.key()));
            return values;
        }
        return {};
    }

    bool shown(const char* name) const { return _driver.shown(name); }
    void screenshot(const QString& name) { QVERIFY(_driver.screenshot(QStringLiteral("e2e-") + name)); }
    ChatScreenModel* chat() const { return qobject_cast<ChatScreenModel*>(_driver.app->shell.chat()); }
    // The row of the open chat whose text or file name is `text`, -1 when none.
    int row(const QString& text) const
    {
        const MessageListModel* list = chat()->messageList();
        for (int i = 0; i < list->rowCount(); ++i) {
            const QModelIndex index = list->index(i);
            if (index.data(MessageListModel::BodyRole).toString() == text ||
                index.data(MessageListModel::FileNameRole).toString() == text)
                return i;
        }
        return -1;
    }
    QVariant role(const QString& text, int role) const { return chat()->messageList()->index(row(text)).data(role); }

    // Asked of the peer without waiting there: the window runs in this process and must go on
    // meanwhile, so the test waits here between questions.
    static bool peerHas(HeadlessProcess& peer, const QString& chatId, const QString& type, const QString& text)
    {
        return has(type, text)(peer.messages(chatId));
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("BRIVOLAN_EXTRA_CA_FILE", requiredEnv("MAIL_CA_FILE").toUtf8());
        qputenv("BRIVOLAN_PUSH_HOST", "127.0.0.1:1"); // no relay here: IDLE alone carries the mails
        qputenv("LANG", "en_US.UTF-8");
        // Served before the first window: whether there is a tray is asked once.
        QVERIFY(_tray.serve());
    }
    void cleanup()
    {
        _driver.app.reset();
        // The window's own installation, its log included, is kept beside the peers'.
        if (_window)
            keepHomesIfFailed(_window->home);
        _window.reset();
        _peer.reset();
        keepHomesIfFailed(_homes);
    }

    void aConversationInTheWindow()
    {
        SmtpRelay smtp;
        QVERIFY(smtp.start());
        begin(smtp.port());
        if (QTest::currentTestFailed())
            return;
        HeadlessProcess& peer = *_peer;
        const QString& email = _email;
        ShellModel& shell = _driver.app->shell;

        // The peer starts a chat: the window answers its key exchange through the banner.
        const QString chatId = peer.must(command("new-chat", {{QStringLiteral("peer"), email}}))
                                   .value(QStringLiteral("chatId"))
                                   .toString();
        QTRY_VERIFY_WITH_TIMEOUT(shell.chatListScreen()->chatRows()->chat(chatId), networkWait);
        QVERIFY(shell.openChat(chatId));
        QTRY_VERIFY_WITH_TIMEOUT(shown("keyExchangeRequestBanner"), networkWait);
        screenshot(QStringLiteral("key-exchange-request"));
        QMetaObject::invokeMethod(_driver.find("acceptKeyExchange"), "clicked");
        QTRY_VERIFY_WITH_TIMEOUT(shown("messageInput"), networkWait);
        QTRY_VERIFY_WITH_TIMEOUT(
            peerHas(peer, chatId, QStringLiteral("system"), enumName(SystemNotice::keyExchangeCompleted)), networkWait);
        QCOMPARE(chat()->encryptionText(), QStringLiteral("E2E encrypted"));

        // Texts both ways, the peer's as a reply quoting the window's.
        const QString hello = QStringLiteral("Hello from the window");
        QVERIFY(_driver.type("messageField", hello));
        _driver.key(Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(peerHas(peer, chatId, QStringLiteral("text"), hello), networkWait);
        const QString helloId = find(peer.messages(chatId), hello).value(QStringLiteral("id")).toString();
        const QString answer = QStringLiteral("Hello back, window");
        peer.must(command(
            "send",
            {{QStringLiteral("peer"), email}, {QStringLiteral("text"), answer}, {QStringLiteral("replyTo"), helloId}}));
        QTRY_VERIFY_WITH_TIMEOUT(row(answer) >= 0, networkWait);
        QCOMPARE(role(answer, MessageListModel::ReplyToTextRole).toString(), hello);
        QVERIFY(!role(answer, MessageListModel::IsMineRole).toBool());
        QTRY_COMPARE(role(hello, MessageListModel::StatusRole).toString(), QStringLiteral("delivered"));
        screenshot(QStringLiteral("texts"));

        // A photo and a file through the object store, the progress strip following each.
        const QStringList cloud{QStringLiteral("endpoint"), QStringLiteral("bucket"), QStringLiteral("access_key"),
                                QStringLiteral("secret_key"), QStringLiteral("region")};
        QJsonObject provision = command("provision-cloud");
        for (const QString& key : cloud) {
            const QString value = requiredEnv(qPrintable(QStringLiteral("OBJECTSTORE_") + key.toUpper()));
            runTask(AppConfig::store()->write(QStringLiteral("cloud_") + key, value));
            provision.insert(QString(key).replace(QStringLiteral("_key"), QStringLiteral("Key")), value);
        }
        peer.must(provision);
        QStringList statuses;
        connect(chat()->chatFiles(), &ChatFilesModel::transferChanged, this, [this, &statuses] {
            if (statuses.value(statuses.size() - 1) != chat()->chatFiles()->transferStatus())
                statuses.append(chat()->chatFiles()->transferStatus());
        });
        const QByteArray lake = picture(QColor(0x15, 0x65, 0xC0));
        const QByteArray hill = picture(QColor(0x2E, 0x7D, 0x32));
        chat()->chatFiles()->sendFiles(
            {QUrl::fromLocalFile(writeFile(_homes.filePath(QStringLiteral("lake.png")), lake)),
             QUrl::fromLocalFile(writeFile(_homes.filePath(QStringLiteral("hill.png")), hill))},
            true);
        QTRY_VERIFY_WITH_TIMEOUT(shown("progressStrip"), networkWait);
        QVERIFY(_driver.screenshot(QStringLiteral("e2e-progress-strip"), 0));
        QTRY_VERIFY_WITH_TIMEOUT(row(QStringLiteral("hill.png")) >= 0 &&
                                     role(QStringLiteral("hill.png"), MessageListModel::StatusRole).toString() ==
                                         u"delivered",
                                 networkWait);
        QTRY_COMPARE(chat()->chatFiles()->transferStatus(), QString());
        // Each status of a photo of several carries its place: " 1/2", then " 2/2".
        for (const QString& status :
             {QStringLiteral("Encrypting file... 1/2"), QStringLiteral("Uploading to server... 1/2"),
              QStringLiteral("Sending... 1/2"), QStringLiteral("Encrypting file... 2/2")})
            QVERIFY2(statuses.contains(status), qPrintable(statuses.join(u'|')));
        const QByteArray document = QByteArray("%PDF-1.4 route ") + QByteArray(200000, 'r');
        chat()->chatFiles()->sendFiles(
            {QUrl::fromLocalFile(writeFile(_homes.filePath(QStringLiteral("route.pdf")), document))}, false);
        QTRY_VERIFY_WITH_TIMEOUT(peerHas(peer, chatId, QStringLiteral("file"), QStringLiteral("route.pdf")),
                                 networkWait);
        QVERIFY(peerHas(peer, chatId, QStringLiteral("image"), QStringLiteral("hill.png")));
        QCOMPARE(role(QStringLiteral("route.pdf"), MessageListModel::FileIconRole).toString(), QStringLiteral("pdf"));
        const QJsonObject received = find(peer.messages(chatId), QStringLiteral("lake.png"));
        QCOMPARE(received.value(QStringLiteral("type")).toString(), QStringLiteral("image"));
        const QJsonObject fetched =
            peer.must(command("download", {{QStringLiteral("messageId"), received.value(QStringLiteral("id"))}}))
                .value(QStringLiteral("message"))
                .toObject();
        QCOMPARE(readFile(fetched.value(QStringLiteral("media_local_path")).toString()), lake);

        // The peer's photo is fetched by the window on its own, and a copy saved under a new name.
        const QByteArray peersPhoto = picture(QColor(0xEF, 0x6C, 0x00));
        peer.must(command("send-file", {{QStringLiteral("chatId"), chatId},
                                        {QStringLiteral("path"),
                                         writeFile(_homes.filePath(QStringLiteral("sunset.png")), peersPhoto)},
                                        {QStringLiteral("photo"), true}}));
        QTRY_VERIFY_WITH_TIMEOUT(
            row(QStringLiteral("sunset.png")) >= 0 &&
                !role(QStringLiteral("sunset.png"), MessageListModel::LocalUrlRole).toString().isEmpty(),
            networkWait);
        screenshot(QStringLiteral("photos"));
        const QString sunsetId = role(QStringLiteral("sunset.png"), MessageListModel::MessageIdRole).toString();
        const QString saved = _homes.filePath(QStringLiteral("evening.png"));
        QVERIFY(runTask(chat()->chatFiles()->saveCopy(sunsetId, saved)));
        QCOMPARE(readFile(saved), peersPhoto);

        // The peer's answer deleted here, from the server too: its mail leaves the chat folder.
        const QString answerId = role(answer, MessageListModel::MessageIdRole).toString();
        const QString folder = StorageService::getChat(chatId)->imapFolder;
        QVERIFY(mailInFolder(5, folder, answerId));
        chat()->deleteMessage(answerId, true);
        QTRY_VERIFY_WITH_TIMEOUT(row(answer) < 0, networkWait);
        QTRY_VERIFY_WITH_TIMEOUT(!mailInFolder(5, folder, answerId), networkWait);
        QVERIFY(!StorageService::getMessage(answerId));
        screenshot(QStringLiteral("after-delete"));

        // The mail server gone, a text ends failed; once it is back, Retry sends it.
        smtp.stop();
        const QString late = QStringLiteral("Sent while the server was away");
        QVERIFY(chat()->chatComposer()->send(late));
        QTRY_COMPARE_WITH_TIMEOUT(role(late, MessageListModel::StatusRole).toString(), QStringLiteral("failed"),
                                  networkWait);
        QVERIFY(role(late, MessageListModel::CanRetryRole).toBool());
        screenshot(QStringLiteral("failed"));
        QVERIFY(smtp.start(smtp.port()));
        chat()->retry(role(late, MessageListModel::MessageIdRole).toString());
        QTRY_COMPARE_WITH_TIMEOUT(role(late, MessageListModel::StatusRole).toString(), QStringLiteral("delivered"),
                                  networkWait);
        QTRY_VERIFY_WITH_TIMEOUT(peerHas(peer, chatId, QStringLiteral("text"), late), networkWait);
        const QJsonArray atPeer = peer.messages(chatId);
        QCOMPARE(
            std::count_if(atPeer.begin(), atPeer.end(),
                          [&late](const QJsonValue& m) { return m.toObject().value(QStringLiteral("text")) == late; }),
            1);
    }

    // A message of a chat not in front raises a desktop notification; choosing it opens the chat;
    // the chat open in the active window raises none; with the text hidden only the sender shows.
    void notifiedOfMessagesElsewhere()
    {
        FakeNotifications desktop;
        QVERIFY(desktop.serve());
        begin(requiredEnv("MAIL_SMTPS_PORT").toInt(), QStringLiteral("notified-peer"));
        if (QTest::currentTestFailed())
            return;
        const QString peerName = requiredEnv("MAIL_USER6").section(u'@', 0, 0);
        const QString chatId = _peer->must(command("new-chat", {{QStringLiteral("peer"), _email}}))
                                   .value(QStringLiteral("chatId"))
                                   .toString();
        QTRY_VERIFY_WITH_TIMEOUT(!desktop.notified.isEmpty(), networkWait);
        QCOMPARE(desktop.notified[0].summary, peerName);
        QCOMPARE(desktop.notified[0].body,
                 QStringLiteral("is requesting a key exchange to start a private conversation"));
        QTRY_VERIFY(_driver.app->desktopNotifications.isShown(chatId)); // the service's answer reaches the window
        QVERIFY(desktop.choose(1));
        QTRY_VERIFY(chat() && chat()->chatId() == chatId);
        QTRY_VERIFY_WITH_TIMEOUT(shown("keyExchangeRequestBanner"), networkWait);
        QMetaObject::invokeMethod(_driver.find("acceptKeyExchange"), "clicked");
        QTRY_VERIFY_WITH_TIMEOUT(
            peerHas(*_peer, chatId, QStringLiteral("system"), enumName(SystemNotice::keyExchangeCompleted)),
            networkWait);

        // Decided at once, while the call to the service takes its time: asked of the decision.
        QSignalSpy decided(&_driver.app->notifications, &NotificationModel::shown);
        const QString seen = QStringLiteral("Seen at once");
        _peer->must(command("send", {{QStringLiteral("peer"), _email}, {QStringLiteral("text"), seen}}));
        QTRY_VERIFY_WITH_TIMEOUT(row(seen) >= 0, networkWait);
        QCOMPARE(decided.size(), 0);
        QCOMPARE(desktop.notified.size(), 1);

        _driver.app->shell.closeChat();
        _driver.app->scope.notificationText()->toggle(false);
        _peer->must(
            command("send", {{QStringLiteral("peer"), _email}, {QStringLiteral("text"), QStringLiteral("Private")}}));
        QTRY_COMPARE_WITH_TIMEOUT(desktop.notified.size(), 2, networkWait);
        QCOMPARE(desktop.notified[1].summary, peerName);
        QCOMPARE(desktop.notified[1].body, QStringLiteral("New message"));
        _driver.app->scope.notificationText()->toggle(true); // a preference outlives the window
    }

    // With a tray, closing the window keeps the program connected there: a key exchange request
    // arriving meanwhile is notified, and a click on the tray icon brings the window back.
    void keptInTheTrayWhenClosed()
    {
        FakeNotifications desktop;
        QVERIFY(desktop.serve());
        const qsizetype icons = _tray.registeredItems().size(); // earlier windows had theirs
        begin(requiredEnv("MAIL_SMTPS_PORT").toInt(), QStringLiteral("tray-peer"));
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(_tray.registeredItems().size() > icons);
        const QString icon = _tray.registeredItems().constLast();
        QVERIFY(_driver.app->tray.keepsRunningOnClose());

        _driver.window()->close();
        QTRY_VERIFY(!_driver.window()->isVisible());
        const qsizetype before = desktop.notified.size();
        _peer->must(command("new-chat", {{QStringLiteral("peer"), _email}}));
        const QString peerName = requiredEnv("MAIL_USER6").section(u'@', 0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(desktop.notified.size() > before && desktop.notified.constLast().summary == peerName,
                                 networkWait);

        QVERIFY(_tray.click(icon));
        QTRY_VERIFY(_driver.window()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(_driver.app->shell.chatListScreen()->chatRows()->rowCount() > 0, networkWait);
        screenshot(QStringLiteral("back-from-tray"));
    }

    // From the list: Ctrl+N starts a chat with the peer, its row locks once the peer accepts, a
    // message from the peer sets the row's preview, time and badge, and deleting removes the chat,
    // its folder on the server only when asked.
    void aChatStartedAndDeletedFromTheList()
    {
        begin(requiredEnv("MAIL_SMTPS_PORT").toInt());
        if (QTest::currentTestFailed())
            return;
        HeadlessProcess& peer = *_peer;
        ShellModel& shell = _driver.app->shell;
        const QString peerEmail = requiredEnv("MAIL_USER6");

        _driver.key(Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(shown("partnerEmail"));
        QVERIFY(_driver.type("partnerEmail", QStringLiteral("  ") + peerEmail.toUpper() + QStringLiteral(" ")));
        _driver.key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(chat() != nullptr, networkWait);
        const QString chatId = chat()->chatId();
        QTRY_VERIFY(shown("encryptionPendingBanner"));
        QVERIFY(!listed(chatId).value(QStringLiteral("secured")).toBool());
        screenshot(QStringLiteral("started"));

        QTRY_VERIFY_WITH_TIMEOUT(peerHas(peer, chatId, QStringLiteral("keyExchangeRequest"), {}), networkWait);
        peer.must(command("accept", {{QStringLiteral("chatId"), chatId}}));
        QTRY_VERIFY_WITH_TIMEOUT(listed(chatId).value(QStringLiteral("secured")).toBool(), networkWait);
        QTRY_VERIFY(shown("messageInput"));
        screenshot(QStringLiteral("secured"));

        // The chat closed, the peer writes: the row shows it.
        shell.closeChat();
        const QString question = QStringLiteral("Are you there?");
        peer.must(command("send", {{QStringLiteral("peer"), _email}, {QStringLiteral("text"), question}}));
        QTRY_COMPARE_WITH_TIMEOUT(listed(chatId).value(QStringLiteral("preview")).toString(), question, networkWait);
        QCOMPARE(listed(chatId).value(QStringLiteral("unreadCount")).toInt(), 1);
        QVERIFY(!listed(chatId).value(QStringLiteral("time")).toString().isEmpty());
        screenshot(QStringLiteral("row-updated"));

        // Deleted without the server: the folder stays. The peer's next message brings the chat
        // back; deleted with the server, its folder goes.
        const QString folder = StorageService::getChat(chatId)->imapFolder;
        QTRY_VERIFY_WITH_TIMEOUT(folderExists(5, folder), networkWait);
        shell.chatListScreen()->deleteChat(chatId, false);
        QTRY_VERIFY_WITH_TIMEOUT(listed(chatId).isEmpty(), networkWait);
        QVERIFY(folderExists(5, folder));
        peer.must(
            command("send", {{QStringLiteral("peer"), _email}, {QStringLiteral("text"), QStringLiteral("Hello?")}}));
        QTRY_VERIFY_WITH_TIMEOUT(!listed(chatId).isEmpty(), networkWait);
        shell.chatListScreen()->deleteChat(chatId, true);
        QTRY_VERIFY_WITH_TIMEOUT(listed(chatId).isEmpty(), networkWait);
        QTRY_VERIFY_WITH_TIMEOUT(!folderExists(5, folder), networkWait);
        QVERIFY(!StorageService::getChat(chatId));
        screenshot(QStringLiteral("deleted"));
    }
};

QTEST_MAIN(TestChatWindow)
#include "test_chat_window.moc"
