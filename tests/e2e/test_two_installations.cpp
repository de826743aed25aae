// Two and three installations as separate processes over the loopback mail server: a chat begun
// with a key exchange, encrypted texts both ways with a reply, and one active installation per
// account.
#include "data/models/enums.h"
#include "data/services/cloud_storage_service.h"
#include "data/services/crypto_service.h"
#include "headless_process.h"
#include "imap_proxy_process.h"
#include "l10n/app_localizations.h"
#include "mail/imap/imap_client.h"
#include "mail/smtp/smtp_client.h"
#include "messaging/chat_repository.h"
#include "messaging/messenger_mail.h"
#include "test_support.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <sys/stat.h>

#include <memory>
#include <tuple>

namespace {

// How many unread mails from `sender` wait in test user 6's INBOX.
QCoro::Task<qsizetype> unseenAtUser6(QString sender)
{
    // The client lives inside this coroutine, so each call opens a session of its own, apart from
    // both installations. The count therefore comes from the server itself, not from what an
    // installation has stored.
    ImapClient client;
    co_await client.connectToServer(requiredEnv("MAIL_HOST"), quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt()), true);
    co_await client.login(requiredEnv("MAIL_USER6"), requiredEnv("MAIL_PASS6"));
    co_await client.select(QStringLiteral("INBOX"));
    // IMAP joins the criteria with "and", so only mails that are both unread and from `sender`
    // count. The keywords go as atoms, while the address is a caller's value and goes as a string
    // argument.
    const QList<qint64> found = co_await client.search(
        {ImapArgument::atom("UNSEEN"), ImapArgument::atom("FROM"), ImapArgument::string(sender)});
    // The search result is already held in `found`, so the session can be closed before the size
    // is returned.
    co_await client.logout();
    co_return found.size();
}

} // namespace

class TestTwoInstallations : public QObject {
    Q_OBJECT

    QTemporaryDir _homes;

private Q_SLOTS:
    // Qt Test calls this once, before the first test. The variables are set in this process and
    // reach the installations through the environment they inherit, so they must be in place
    // before any HeadlessProcess is created.
    void initTestCase()
    {
        qputenv("BRIVOLAN_EXTRA_CA_FILE", requiredEnv("MAIL_CA_FILE").toUtf8());
        qputenv("BRIVOLAN_PUSH_HOST", "127.0.0.1:1"); // no relay here: IDLE alone carries the mails
        qputenv("LANG", "en_US.UTF-8");
        // LC_ALL overrides LANG and the other LC_ variables, so a locale from the developer's
        // shell cannot change the language. Several tests match system notes and errors by their
        // English wording.
        qputenv("LC_ALL", "en_US.UTF-8");
        ::umask(022); // as most desktops start programs; the installations must not rely on a stricter one
    }

    // Called after each test, also one that a failed QVERIFY ended early. The HeadlessProcess
    // objects are locals of the tests, so they are already destroyed by then.
    void cleanup() { keepHomesIfFailed(_homes); }

    void keyExchangeThenEncryptedTextsBothWays()
    {
        HeadlessProcess a(_homes.filePath(QStringLiteral("a")));
        HeadlessProcess b(_homes.filePath(QStringLiteral("b")));
        const QString emailA = a.setup(5).value(QStringLiteral("email")).toString();
        const QString emailB = b.setup(6).value(QStringLiteral("email")).toString();
        QCOMPARE(a.must(command("connect")).value(QStringLiteral("state")).toString(), QStringLiteral("connected"));
        QCOMPARE(b.must(command("connect")).value(QStringLiteral("state")).toString(), QStringLiteral("connected"));

        const QString chatId =
            a.must(command("new-chat", {{QStringLiteral("peer"), emailB}})).value(QStringLiteral("chatId")).toString();
        QVERIFY(!chatId.isEmpty());
        QVERIFY2(b.waitForMessages(chatId, has(QStringLiteral("keyExchangeRequest"))), "B saw no request");
        QVERIFY(b.must(command("accept", {{QStringLiteral("chatId"), chatId}})).value(QStringLiteral("ok")).toBool());
        QVERIFY(b.waitForMessages(chatId, has(QStringLiteral("system"), enumName(SystemNotice::keyExchangeAccepted))));
        QVERIFY2(a.waitForMessages(chatId, has(QStringLiteral("system"), enumName(SystemNotice::keyExchangeCompleted))),
                 "A saw no acceptance");

        const QString hello = QStringLiteral("hello from A ") + QString::number(QDateTime::currentMSecsSinceEpoch());
        a.must(command("send", {{QStringLiteral("peer"), emailB}, {QStringLiteral("text"), hello}}));
        QVERIFY(find(a.messages(chatId), hello).value(QStringLiteral("status")).toString() == u"delivered");
        QVERIFY2(b.waitForMessages(chatId, has(QStringLiteral("text"), hello)), "B did not get the text");
        const QJsonObject received = find(b.messages(chatId), hello);
        QCOMPARE(received.value(QStringLiteral("is_encrypted")).toInt(), 1);

        const QString reply = QStringLiteral("reply from B");
        const QString repliedId = received.value(QStringLiteral("id")).toString();
        b.must(command("send", {{QStringLiteral("peer"), emailA},
                                {QStringLiteral("text"), reply},
                                {QStringLiteral("replyTo"), repliedId}}));
        QVERIFY2(a.waitForMessages(chatId, has(QStringLiteral("text"), reply)), "A did not get the reply");
        const QJsonObject answered = find(a.messages(chatId), reply);
        QCOMPARE(answered.value(QStringLiteral("reply_to_message_id")).toString(), repliedId);
        QCOMPARE(answered.value(QStringLiteral("is_encrypted")).toInt(), 1);

        // B deletes the received text, on the server too: its mail leaves B's chat folder.
        const QString folder = b.must(command("chats"))
                                   .value(QStringLiteral("chats"))
                                   .toArray()
                                   .first()
                                   .toObject()
                                   .value(QStringLiteral("imap_folder"))
                                   .toString();
        QVERIFY(mailInFolder(6, folder, repliedId));
        b.must(command("delete-message",
                       {{QStringLiteral("messageId"), repliedId}, {QStringLiteral("fromServer"), true}}));
        QVERIFY(find(b.messages(chatId), hello).isEmpty());
        QVERIFY(!mailInFolder(6, folder, repliedId));

        // The support chat stays, as the list offers no deleting it; the chat goes, its folder too.
        const QJsonObject support =
            b.send(command("delete-chat", {{QStringLiteral("chatId"), QString::fromLatin1(ChatRepository::supportChatId)}}));
        QVERIFY(!support.value(QStringLiteral("ok")).toBool());
        b.must(command("delete-chat", {{QStringLiteral("chatId"), chatId}, {QStringLiteral("fromServer"), true}}));
        QVERIFY(b.messages(chatId).isEmpty());
        QVERIFY(!folderExists(6, folder));
    }

    // A file and a photo reach the peer through the object store and decrypt to the same bytes;
    // each object is gone once downloaded. A file the chat screen would refuse is refused.
    // Once the keys are exchanged, both sides read the same safety number, and the header names
    // the other's whole address.
    void theSafetyNumberIsTheSameOnBothSides()
    {
        HeadlessProcess a(_homes.filePath(QStringLiteral("number-a")));
        HeadlessProcess b(_homes.filePath(QStringLiteral("number-b")));
        const EncryptedChat pair = beginEncryptedChat(a, b);
        QVERIFY2(!pair.chatId.isEmpty(), "the key exchange did not complete");
        // Opens the chat, then polls until the safety number is filled in, at most 50 times with
        // 100 ms between, about 5 seconds. The state starts out empty, so at least one poll is
        // made. If the number never comes, the last state is returned and the pattern check below
        // fails.
        auto shown = [&pair](HeadlessProcess& side) {
            side.must(command("open-chat", {{QStringLiteral("chatId"), pair.chatId}}));
            QJsonObject state;
            for (int tries = 0; tries < 50 && state.value(QStringLiteral("safetyNumber")).toString().isEmpty(); ++tries) {
                side.send(command("wait", {{QStringLiteral("ms"), 100}}));
                state = side.must(command("chat"));
            }
            return state;
        };
        const QJsonObject onA = shown(a);
        const QJsonObject onB = shown(b);
        // The addresses are compared crosswise: A's header must name B, and B's must name A.
        QCOMPARE(onA.value(QStringLiteral("address")).toString(), pair.emailB);
        QCOMPARE(onB.value(QStringLiteral("address")).toString(), pair.emailA);
        const QString number = onA.value(QStringLiteral("safetyNumber")).toString();
        // One group of five digits and eleven more, each after a space: 12 groups, 60 digits, 71
        // characters. Checking the form first keeps two empty numbers from passing as equal.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{5}( \\d{5}){11}$")).match(number).hasMatch());
        QCOMPARE(onB.value(QStringLiteral("safetyNumber")).toString(), number);
    }

    void filesThroughTheObjectStore()
    {
        HeadlessProcess a(_homes.filePath(QStringLiteral("files-a")));
        HeadlessProcess b(_homes.filePath(QStringLiteral("files-b")));
        const EncryptedChat pair = beginEncryptedChat(a, b);
        QVERIFY2(!pair.chatId.isEmpty(), "the key exchange did not complete");
        const QString& chatId = pair.chatId;

        auto writeFile = [this](const QString& name, const QByteArray& bytes) {
            QFile file(_homes.filePath(name));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
            return file.fileName();
        };
        QByteArray document(300000, Qt::Uninitialized);
        for (qsizetype i = 0; i < document.size(); ++i)
            document[i] = char((i * 7919) % 251);
        const QString documentPath = writeFile(QStringLiteral("report: final?.bin"), document);
        const QByteArray photo = QByteArray("\xFF\xD8\xFF\xE0 not really a jpeg ") + QByteArray(5000, 'p');
        const QString photoPath = writeFile(QStringLiteral("cat.jpg"), photo);

        const auto sendFile = [&chatId](const QString& path, bool photo = false) {
            return command("send-file", {{QStringLiteral("chatId"), chatId},
                                         {QStringLiteral("path"), path},
                                         {QStringLiteral("photo"), photo}});
        };
        const QJsonObject cloud{{QStringLiteral("cmd"), QStringLiteral("provision-cloud")},
                                {QStringLiteral("endpoint"), requiredEnv("OBJECTSTORE_ENDPOINT")},
                                {QStringLiteral("bucket"), requiredEnv("OBJECTSTORE_BUCKET")},
                                {QStringLiteral("accessKey"), requiredEnv("OBJECTSTORE_ACCESS_KEY")},
                                {QStringLiteral("secretKey"), requiredEnv("OBJECTSTORE_SECRET_KEY")},
                                {QStringLiteral("region"), requiredEnv("OBJECTSTORE_REGION")}};
        // Refused as the chat screen refuses them, with its words and nothing stored: no object
        // store yet; a store whose key is wrong is not kept; a file past the largest one sent.
        const QString tooLarge = writeFile(QStringLiteral("huge.bin"), {});
        QVERIFY(QFile::resize(tooLarge, CloudStorageService::largestFile + 1)); // sparse: no disk used
        QJsonObject wrongKey = cloud;
        wrongKey.insert(QStringLiteral("secretKey"), QStringLiteral("not-the-secret"));
        const AppLocalizations& english = lookupAppLocalizations(QStringLiteral("en"));
        const QList<std::tuple<QJsonObject, QString>> refusals{
            {sendFile(documentPath), english.errorStorageNotConfigured()},
            {wrongKey, english.storageWrongKey()},
            {sendFile(documentPath), english.errorStorageNotConfigured()}};
        for (const auto& [refused, words] : refusals) {
            const QJsonObject answer = a.send(refused);
            QVERIFY2(!answer.value(QStringLiteral("ok")).toBool() &&
                         answer.value(QStringLiteral("error")).toString().contains(words),
                     qPrintable(QJsonDocument(answer).toJson()));
        }
        a.must(cloud);
        b.must(cloud);
        const QJsonObject huge = a.send(sendFile(tooLarge));
        QVERIFY2(huge.value(QStringLiteral("error")).toString().startsWith(QStringLiteral("huge.bin: ")),
                 qPrintable(QJsonDocument(huge).toJson()));
        for (const QString& name : {QStringLiteral("report: final?.bin"), QStringLiteral("huge.bin")})
            QVERIFY2(find(a.messages(chatId), name).isEmpty(), qPrintable(name));
        a.must(sendFile(documentPath));
        a.must(sendFile(photoPath, true));

        const QList<std::tuple<QString, QString, QByteArray>> expected{
            {QStringLiteral("file"), QStringLiteral("report: final?.bin"), document},
            {QStringLiteral("image"), QStringLiteral("cat.jpg"), photo}};
        for (const auto& [type, name, bytes] : expected) {
            QVERIFY2(b.waitForMessages(chatId, has(type, name)), qPrintable(name));
            const QJsonObject message = find(b.messages(chatId), name);
            QCOMPARE(message.value(QStringLiteral("type")).toString(), type);
            QCOMPARE(message.value(QStringLiteral("is_encrypted")).toInt(), 1); // the descriptor was sealed
            const QString url = message.value(QStringLiteral("media_url")).toString();
            const QString objectFile = requiredEnv("OBJECTSTORE_DATA_DIR") + u'/' +
                                       QUrl::fromPercentEncoding(QUrl(url).path().toUtf8()).mid(1) +
                                       QStringLiteral("._S3rver_object");
            QVERIFY2(QFile::exists(objectFile), qPrintable(objectFile));
            const QJsonObject downloaded =
                b.must(command("download", {{QStringLiteral("messageId"), message.value(QStringLiteral("id"))}}))
                    .value(QStringLiteral("message"))
                    .toObject();
            QFile local(downloaded.value(QStringLiteral("media_local_path")).toString());
            QVERIFY2(local.open(QIODevice::ReadOnly), qPrintable(local.fileName()));
            QCOMPARE(local.readAll(), bytes);
            QVERIFY(!local.fileName().contains(u':') && !local.fileName().contains(u'?'));
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(objectFile), 10000);
        }

        // Started under umask 022, the installations still made everything theirs alone: the
        // database and its journal, the log, the preferences and the files.
        for (const QString& home : {_homes.filePath(QStringLiteral("files-a")), _homes.filePath(QStringLiteral("files-b"))}) {
            QStringList open;
            QDirIterator entries(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                 QDirIterator::Subdirectories);
            while (entries.hasNext()) {
                const QFileInfo entry(entries.next());
                if (entry.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::WriteOther | QFile::ExeOther))
                    open << entry.filePath();
            }
            QVERIFY2(open.isEmpty(), qPrintable(open.join(u", ")));
            QVERIFY(QFileInfo::exists(home + QStringLiteral("/files")));
        }
    }

    // Texts sent in a burst while the receiver is stopped arrive once each and stand in the order
    // they were written, though many of them bear the same second.
    void aBurstArrivesInTheSendersOrder()
    {
        constexpr int burst = 60;
        HeadlessProcess a(_homes.filePath(QStringLiteral("burst-a")));
        // Held by pointer so that B can be stopped in mid-test and started again on the same home.
        auto b = std::make_unique<HeadlessProcess>(_homes.filePath(QStringLiteral("burst-b")));
        const EncryptedChat pair = beginEncryptedChat(a, *b);
        QVERIFY2(!pair.chatId.isEmpty(), "the key exchange did not complete");
        // B stops only after the key exchange, so A can send while B is away and B has its chat
        // and keys on disk for the restart.
        b.reset();

        const QString run = QString::number(QDateTime::currentMSecsSinceEpoch());
        QStringList sent;
        for (int i = 0; i < burst; ++i) {
            sent << QStringLiteral("burst #%1 of %2").arg(i).arg(run);
            // `post` does not wait for an answer, so all 60 sends are queued at once, close enough
            // together for many to share a second.
            a.post(command("send", {{QStringLiteral("peer"), pair.emailB}, {QStringLiteral("text"), sent.last()}}));
        }
        // Reads one answer for each posted command, so that none is left over when A is next
        // spoken to.
        for (int i = 0; i < burst; ++i)
            QVERIFY(a.answer(120000).value(QStringLiteral("ok")).toBool());
        // Accepted is not yet delivered: B starts once every text waits in its INBOX.
        QTRY_VERIFY_WITH_TIMEOUT(runTask(unseenAtUser6(pair.emailA)) >= burst, 30000);

        // The home already holds the account, so the new process needs only `connect`, no setup.
        b = std::make_unique<HeadlessProcess>(_homes.filePath(QStringLiteral("burst-b")));
        b->must(command("connect"));
        // Returns the texts in the order B lists them. The suffix with the run's timestamp leaves
        // out system notes and anything from another run.
        auto received = [&] {
            const QJsonArray messages =
                b->send(command("messages", {{QStringLiteral("chatId"), pair.chatId}, {QStringLiteral("all"), true}}))
                    .value(QStringLiteral("messages"))
                    .toArray();
            QStringList texts;
            for (const QJsonValue& message : messages) {
                const QString text = message.toObject().value(QStringLiteral("text")).toString();
                if (text.endsWith(QStringLiteral(" of ") + run))
                    texts << text;
            }
            return texts;
        };
        // Running out of time does not fail here. The loop just ends, and the comparison below
        // then shows which texts are missing.
        QDeadlineTimer deadline(120000);
        while (received().size() < burst && !deadline.hasExpired())
            b->send(command("wait", {{QStringLiteral("ms"), 500}}));
        // Comparing whole lists checks number, order and duplicates together: a second copy would
        // make 61 entries against 60.
        QCOMPARE(received(), sent);
    }

    // The receiver stops after its catch-up stored the texts and before it filed them: after a
    // restart each text is there once, in order and counted once, and the mails of each pass go to
    // the chat folder with one command.
    void aCatchUpCutShortLosesNothingAndStoresNothingTwice()
    {
        constexpr int burst = 20;
        ImapProxyProcess proxy(
            {QStringLiteral("--stall-on"), QStringLiteral("UID MOVE"), QStringLiteral("--show-commands")});
        QVERIFY2(proxy.start(), qPrintable(proxy.failure()));
        HeadlessProcess a(_homes.filePath(QStringLiteral("cut-a")));
        auto b = std::make_unique<HeadlessProcess>(_homes.filePath(QStringLiteral("cut-b")));
        // Texts go only once the keys are exchanged; then B signs in again through the proxy,
        // whose first move is the one it stalls.
        const EncryptedChat pair = beginEncryptedChat(a, *b);
        QVERIFY(!pair.chatId.isEmpty());
        const QString emailB = pair.emailB;
        const QString chatId = pair.chatId;
        const auto unread = [&chatId](HeadlessProcess& installation) {
            const QJsonArray chats = installation.must(command("chats")).value(QStringLiteral("chats")).toArray();
            const auto chat = std::find_if(chats.begin(), chats.end(), [&chatId](const QJsonValue& value) {
                return value.toObject().value(QStringLiteral("id")).toString() == chatId;
            });
            return chat == chats.end() ? -1 : chat->toObject().value(QStringLiteral("unread_count")).toInt();
        };
        const int unreadBefore = unread(*b);
        QVERIFY(unreadBefore >= 0);
        b.reset();
        b = std::make_unique<HeadlessProcess>(_homes.filePath(QStringLiteral("cut-b")));
        b->setup(6, QStringLiteral("127.0.0.1"), proxy.port());
        const QString emailA = pair.emailA;
        const QString run = QString::number(QDateTime::currentMSecsSinceEpoch());
        QStringList sent;
        for (int i = 0; i < burst; ++i) {
            sent << QStringLiteral("cut #%1 of %2").arg(i).arg(run);
            a.must(command("send", {{QStringLiteral("peer"), emailB}, {QStringLiteral("text"), sent.last()}}));
        }
        const auto received = [&run](HeadlessProcess& installation, const QString& chat) {
            QStringList texts;
            for (const QJsonValue& message : installation.messages(chat)) {
                const QString text = message.toObject().value(QStringLiteral("text")).toString();
                if (text.endsWith(QStringLiteral(" of ") + run))
                    texts << text;
            }
            return texts;
        };
        const auto moves = [&proxy] { return proxy.output().count("command UID MOVE"); };

        QTRY_VERIFY_WITH_TIMEOUT(runTask(unseenAtUser6(emailA)) >= burst, 30000);
        b->must(command("connect"));
        QTRY_VERIFY_WITH_TIMEOUT(proxy.output().contains("stalled"), 60000);
        QCOMPARE(received(*b, chatId), sent); // stored before the move that never came
        b->kill();

        b = std::make_unique<HeadlessProcess>(_homes.filePath(QStringLiteral("cut-b")));
        b->must(command("connect"));
        QTRY_COMPARE_WITH_TIMEOUT(moves(), 2, 60000);
        QCOMPARE(received(*b, chatId), sent);
        QCOMPARE(unread(*b), unreadBefore + burst);
        QVERIFY(!proxy.output().contains("command UID COPY"));
        // B announces its session after the catch-up. Sessions that announce within one second
        // tie, so the next installation of the account must connect in a later second.
        QTRY_VERIFY_WITH_TIMEOUT(b->log().contains(QStringLiteral("[Session] ping appended")), 10000);
        QTest::qWait(1050 - QTime::currentTime().msec());
    }

    // A stranger (another account on the server) sends mails dressed as A's own session ping and
    // as B's key exchange answer: A stays signed in and keeps B's key.
    void strangersCannotSignOutOrSwapKeys()
    {
        HeadlessProcess a(_homes.filePath(QStringLiteral("guard-a")));
        HeadlessProcess b(_homes.filePath(QStringLiteral("guard-b")));
        const EncryptedChat pair = beginEncryptedChat(a, b);
        QVERIFY2(!pair.chatId.isEmpty(), "the key exchange did not complete");
        const QString &emailA = pair.emailA, &emailB = pair.emailB, &chatId = pair.chatId;

        SmtpClient stranger(QStringLiteral("stranger.test"));
        runTask(
            stranger.connectToServer(requiredEnv("MAIL_HOST"), quint16(requiredEnv("MAIL_SMTPS_PORT").toUInt()), true));
        runTask(stranger.ehlo());
        runTask(
            stranger.authenticate(requiredEnv("MAIL_USER1"), requiredEnv("MAIL_PASS1"), SmtpClient::Mechanism::plain));
        const QByteArray ping =
            MessengerMail::composeSessionPing(emailA, QStringLiteral("0f0f0f0f-1111-4222-8333-444444444444"));
        runTask(stranger.send(ping, requiredEnv("MAIL_USER1"), {emailA}));
        MessengerMail::Outgoing answer{.text = QString::fromLatin1(MessengerMail::keyExchangeBody),
                                       .senderAddress = emailB,
                                       .senderName = QStringLiteral("B"),
                                       .kind = QStringLiteral("key_exchange"),
                                       .subject = QString::fromLatin1(MessengerMail::keyExchangeSubject),
                                       .recipient = emailA,
                                       .publicKey = CryptoService::generateKeyPair().publicKey};
        runTask(stranger.send(MessengerMail::compose(answer, MessengerMail::newMessageId()), requiredEnv("MAIL_USER1"),
                              {emailA}));
        runTask(stranger.quit());

        QVERIFY(
            a.waitForMessages(chatId, has(QStringLiteral("system"), enumName(SystemNotice::keyExchangeAnswerIgnored))));
        const QString log = a.log();
        QVERIFY(log.contains(QStringLiteral("[Session] ping not appended by this account")));
        QCOMPARE(a.state(), QStringLiteral("connected"));

        // B still reads what A seals to the key A kept.
        const QString text = QStringLiteral("still private");
        a.must(command("send", {{QStringLiteral("peer"), emailB}, {QStringLiteral("text"), text}}));
        QVERIFY(b.waitForMessages(chatId, has(QStringLiteral("text"), text)));
        QCOMPARE(find(b.messages(chatId), text).value(QStringLiteral("is_encrypted")).toInt(), 1);
    }

    // A second installation of the account takes over: the first is kicked out and stays out
    // until it takes the account back, which signs the second out.
    // The settings, account and object store screens' models driven without a window: what is
    // set stays, an unoffered value is refused, and signing out and in again keeps the key pair.
    void settingsWithoutAWindow()
    {
        HeadlessProcess a(_homes.filePath(QStringLiteral("settings")));
        a.setup(5);
        QJsonObject state =
            a.must(command("settings", {{QStringLiteral("mediaTtl"), 30}, {QStringLiteral("autoPhoto"), false}}));
        QCOMPARE(state.value(QStringLiteral("mediaTtl")).toInt(), 30);
        QVERIFY(!state.value(QStringLiteral("autoPhoto")).toBool());
        QVERIFY(!a.send(command("settings", {{QStringLiteral("mediaTtl"), 14}})).value(QStringLiteral("ok")).toBool());
        QCOMPARE(a.must(command("settings")).value(QStringLiteral("mediaTtl")).toInt(), 30);
        // The clean-up follows the settings, as the chat list's does; a blank report sends nothing.
        a.must(command("cleanup-media"));
        const QList<std::pair<QJsonObject, QString>> refused{
            {command("cleanup-media", {{QStringLiteral("days"), 0}}), QStringLiteral("settings")},
            {command("support-report", {{QStringLiteral("text"), QStringLiteral("   ")}}), QStringLiteral("blank")}};
        for (const auto& [refusedCommand, why] : refused) {
            const QJsonObject answer = a.send(refusedCommand);
            QVERIFY2(!answer.value(QStringLiteral("ok")).toBool() &&
                         answer.value(QStringLiteral("error")).toString().contains(why),
                     qPrintable(QJsonDocument(answer).toJson()));
        }

        const QJsonObject account = a.must(command("account", {{QStringLiteral("name"), QStringLiteral(" Mira ")}}));
        QCOMPARE(account.value(QStringLiteral("displayName")).toString(), QStringLiteral("Mira"));
        const QString key = account.value(QStringLiteral("publicKey")).toString();
        QVERIFY(!key.isEmpty());

        const QJsonObject store = a.must(
            command("object-store-test", {{QStringLiteral("endpoint"), requiredEnv("OBJECTSTORE_ENDPOINT")},
                                          {QStringLiteral("bucket"), requiredEnv("OBJECTSTORE_BUCKET")},
                                          {QStringLiteral("region"), requiredEnv("OBJECTSTORE_REGION")},
                                          {QStringLiteral("accessKey"), requiredEnv("OBJECTSTORE_ACCESS_KEY")},
                                          {QStringLiteral("secretKey"), requiredEnv("OBJECTSTORE_SECRET_KEY")}}));
        QVERIFY2(store.value(QStringLiteral("works")).toBool(),
                 qPrintable(store.value(QStringLiteral("text")).toString()));

        a.must(command("sign-out"));
        QCOMPARE(a.must(command("account")).value(QStringLiteral("email")).toString(), QString());
        a.setup(5);
        QCOMPARE(a.must(command("account")).value(QStringLiteral("publicKey")).toString(), key);
        QCOMPARE(a.must(command("settings")).value(QStringLiteral("mediaTtl")).toInt(), 30);
    }

    void oneActiveInstallationPerAccount()
    {
        HeadlessProcess first(_homes.filePath(QStringLiteral("first")));
        first.setup(5);
        QCOMPARE(first.must(command("connect")).value(QStringLiteral("state")).toString(), QStringLiteral("connected"));
        first.must(command("wait", {{QStringLiteral("ms"), 1500}})); // the first one's own ping is out
        // Same account as the first, but a home of its own, so the server sees two separate
        // installations of one account.
        HeadlessProcess second(_homes.filePath(QStringLiteral("second")));
        second.setup(5);
        QCOMPARE(second.must(command("connect")).value(QStringLiteral("state")).toString(),
                 QStringLiteral("connected"));

        // Polled for up to 20 seconds, since the first one learns of the takeover only when the
        // second's ping reaches it through the mail server.
        QTRY_COMPARE_WITH_TIMEOUT(first.state(), QStringLiteral("kickedOut"), 20000);
        // The state is checked again after 3 seconds because a kicked-out installation must not
        // reconnect by itself, which would also push the second one out.
        first.must(command("wait", {{QStringLiteral("ms"), 3000}}));
        QCOMPARE(first.state(), QStringLiteral("kickedOut"));
        QCOMPARE(second.state(), QStringLiteral("connected"));

        QCOMPARE(first.must(command("reconnect-after-kick")).value(QStringLiteral("state")).toString(),
                 QStringLiteral("connected"));
        // The takeover now runs the other way: the first has the account back, and the second must
        // give way while the first stays connected.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QStringLiteral("kickedOut"), 20000);
        QCOMPARE(first.state(), QStringLiteral("connected"));
    }
};

// Provides a main() with a QCoreApplication only, so the tests need no display.
QTEST_GUILESS_MAIN(TestTwoInstallations)
#include "test_two_installations.moc"
