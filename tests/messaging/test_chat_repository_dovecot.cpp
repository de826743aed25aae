// Inbound processing against the loopback Dovecot: a mail is filed into its chat folder only once
// it is stored, so a mail whose processing fails stays in the INBOX and is taken again later.
#include "core/app_error.h"
#include "core/config/app_config.h"
#include "core/config/memory_credential_store.h"
#include "core/log/diagnostic_log.h"
#include "core/uuid.h"
#include "data/services/cloud_storage_service.h"
#include "data/services/crypto_service.h"
#include "data/services/imap_service.h"
#include "data/services/smtp_service.h"
#include "data/services/storage_service.h"
#include "installation_fixture.h"
#include "mail/imap/imap_client.h"
#include "mail/mime/mime_message.h"
#include "messaging/chat_repository.h"
#include "messaging/messenger_mail.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/chat_list_notifier.h"
#include "presentation/providers/connection_notifier.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace std::chrono_literals;

class TestChatRepositoryDovecot : public QObject {
    Q_OBJECT

    QString _email, _password, _host;
    quint16 _port = 0;

    // The number of mails in a folder, seen through a client of its own.
    qint64 countIn(const QString& folder)
    {
        ImapClient client;
        runTask(client.connectToServer(_host, _port, true));
        runTask(client.login(_email, _password));
        // Selecting a mailbox gives the number of mails in it, read ones included, so nothing has
        // to be fetched.
        const qint64 count = runTask(client.select(folder));
        runTask(client.logout());
        return count;
    }

    // Puts a mail into the INBOX as a delivery would, through a client of its own.
    void appendToInbox(const QByteArray& mail)
    {
        ImapClient client;
        runTask(client.connectToServer(_host, _port, true));
        runTask(client.login(_email, _password));
        // No flags are given, so the mail is stored as unread and fetchInboxUnread() will find it.
        runTask(client.append(QStringLiteral("INBOX"), {}, mail));
        runTask(client.logout());
    }

    // The scope's IMAP service, connected; what earlier runs left in the INBOX goes first.
    ImapService* connectWithEmptyInbox(AppScope& scope)
    {
        ImapService* imap = scope.imapService();
        runTask(imap->connect(_email, _host, _password, _port, true), 30s);
        // Only unread mails are removed. That is enough for tests that count what
        // fetchInboxUnread() returns, but the INBOX may still hold read ones.
        for (const InboxMail& mail : runTask(imap->fetchInboxUnread(), 30s))
            runTask(imap->deleteFromInboxSafe(*mail.uid));
        return imap;
    }

    // The unread INBOX handed to the engine, as the connect's offline pass does.
    void takeInTheInbox(AppScope& scope)
    {
        // The list is fetched in full before the first mail is handled, so mails moved out of the
        // INBOX on the way do not disturb the loop.
        for (const InboxMail& mail : runTask(scope.imapService()->fetchInboxUnread(), 30s))
            runTask(scope.chatRepository()->onRawMessage(mail), 30s);
    }

    // A text from `peer`, as its program sends it.
    MessengerMail::Outgoing textFrom(const QString& peer, const QString& name, const QString& words) const
    {
        return {.text = words,
                .senderAddress = peer,
                .senderName = name,
                .kind = QStringLiteral("text"),
                .subject = MessengerMail::buildSubject(MessengerMail::chatId(peer, _email)),
                .recipient = _email};
    }

    // A key exchange request from `peer`, as its program sends it.
    MessengerMail::Outgoing keyRequestFrom(const QString& peer, const QString& name) const
    {
        // The key pair is made anew on each call and only its public half is kept, so nothing in
        // these tests could open an answer sealed to it. `replyRequested` asks the receiver for
        // its key in return.
        return {.text = QString::fromLatin1(MessengerMail::keyExchangeBody),
                .senderAddress = peer,
                .senderName = name,
                .kind = QStringLiteral("key_exchange"),
                .subject = QString::fromLatin1(MessengerMail::keyExchangeSubject),
                .recipient = _email,
                .publicKey = CryptoService::generateKeyPair().publicKey,
                .replyRequested = true};
    }

    bool folderExists(const QString& folder)
    {
        ImapClient client;
        runTask(client.connectToServer(_host, _port, true));
        runTask(client.login(_email, _password));
        // LIST gives an empty result for a missing folder, where SELECT would fail.
        const bool found = !runTask(client.list(QString(), folder)).isEmpty();
        runTask(client.logout());
        return found;
    }

    // The mails in a folder that carry `marker`, read through a client of their own.
    QList<QByteArray> mailsWith(const QString& user, const QString& password, const QString& folder,
                                const QByteArray& marker)
    {
        ImapClient client;
        runTask(client.connectToServer(_host, _port, true));
        runTask(client.login(user, password));
        QList<QByteArray> found;
        // An empty mailbox has no sequence numbers, so the range "1:*" is asked for only when
        // there is a mail.
        if (runTask(client.select(folder)) > 0) {
            // PEEK leaves the mails unread, so looking at them does not change what a later search
            // for unread mails finds.
            for (const ImapFetch& mail : runTask(client.fetch("1:*", "(UID BODY.PEEK[])"))) {
                // The raw bytes are searched before any MIME decoding, so the marker must stand
                // literally in the mail.
                if (mail.body && mail.body->contains(marker))
                    found << *mail.body;
            }
        }
        runTask(client.logout());
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Has to come before the first connection, as the tests and their helpers use TLS
        // throughout.
        qputenv("BRIVOLAN_EXTRA_CA_FILE", requiredEnv("MAIL_CA_FILE").toUtf8());
        _email = requiredEnv("MAIL_USER3");
        _password = requiredEnv("MAIL_PASS3");
        _host = requiredEnv("MAIL_HOST");
        _port = quint16(requiredEnv("MAIL_IMAPS_PORT").toUInt());
    }

    // A text to a contact with a key leaves as an envelope only the contact can open, is stored
    // in plain text here, and its sent copy is filed in the chat folder.
    void encryptedTextReachesItsRecipient()
    {
        // This test sends mail, so the installation is given the SMTP port as well.
        InstallationFixture installation(_email, _password, _host, _port, int(requiredEnv("MAIL_SMTPS_PORT").toUInt()));
        const QString peer = requiredEnv("MAIL_USER4");
        // The test makes the peer's keys itself: the contact gets the public half, and the private
        // half stays here to open the mail as the peer would.
        const auto peerKeys = CryptoService::generateKeyPair();
        Contact contact;
        contact.email = peer;
        contact.publicKey = peerKeys.publicKey;
        StorageService::saveContact(contact);
        AppScope scope;
        runTask(scope.imapService()->connect(_email, _host, _password, _port, true), 30s);
        scope.smtpService()->configure(_email, _host, _password, quint16(requiredEnv("MAIL_SMTPS_PORT").toUInt()),
                                       true);

        const QString text = QStringLiteral("only for dave ") + newUuid();
        runTask(scope.chatRepository()->sendMessage(std::nullopt, std::nullopt, text, peer), 60s);
        const QString chatId = MessengerMail::chatId(_email, peer);
        const QList<Message> stored = StorageService::getMessages(chatId);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].status, MessageStatus::delivered);
        QCOMPARE(stored[0].text, text);
        // The flag tells how the message travelled and not how it is kept: the stored text
        // compared above is readable.
        QVERIFY(stored[0].isEncrypted);

        QList<QByteArray> arrived;
        // The macro evaluates its condition again and again, each time over a new IMAP session,
        // and the assignment leaves the last result in `arrived`. The mail is looked for by the
        // chat's subject, since its text is sealed.
        QTRY_VERIFY_WITH_TIMEOUT(!(arrived = mailsWith(peer, requiredEnv("MAIL_PASS4"), QStringLiteral("INBOX"),
                                                       MessengerMail::buildSubject(chatId).toUtf8()))
                                      .isEmpty(),
                                 15000);
        // The subject depends on the two addresses alone, so mails of earlier runs match as well;
        // it is enough that one of them opens with this run's key.
        bool opened = false;
        for (const QByteArray& raw : arrived) {
            const auto received = MessengerMail::read(*MimeMessage::parse(raw));
            QVERIFY(received.encrypted);
            // The text must not be readable anywhere in the mail, headers included.
            QVERIFY(!raw.contains(text.toUtf8()));
            try { // mails of earlier runs were sealed to other keys
                // When decrypt() throws, the assignment does not take place and `opened` keeps its
                // value; once it is true, no further mail is decrypted.
                opened =
                    opened || CryptoService::decrypt(received.payload, peerKeys.privateKey, peerKeys.publicKey) == text;
            } catch (const AppError&) {
            }
        }
        QVERIFY(opened);
        const QString folder = scope.chatRepository()->chatFolderFor(peer, MessengerMail::chatId(peer, _email));
        // The sent copy may be filed after sendMessage() has returned, so the folder is polled for
        // up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!mailsWith(_email, _password, folder, "X-Brivolan").isEmpty(), 10000);
        // Left in place, the folder would let the check above pass in the next run on the copy
        // from this one.
        runTask(scope.imapService()->deleteChatFolder(folder), 30s);
        runTask(scope.imapService()->disconnect());
    }

    void supportReport_data()
    {
        QTest::addColumn<bool>("withLog");
        QTest::newRow("with the log") << true;
        QTest::newRow("without") << false;
    }

    // A report reaches the support address as plain text, the log attached when given; the log is
    // also kept here as a delivered file message of the support chat.
    void supportReport()
    {
        QFETCH(bool, withLog);
        InstallationFixture installation(_email, _password, _host, _port, int(requiredEnv("MAIL_SMTPS_PORT").toUInt()));
        const QString support = requiredEnv("MAIL_USER4");
        // The environment belongs to the whole process, so the variable is set before the scope is
        // built and removed at the end of the test.
        qputenv("BRIVOLAN_SUPPORT_ADDRESS", support.toUtf8());
        AppScope scope;
        runTask(scope.imapService()->connect(_email, _host, _password, _port, true), 30s);
        scope.smtpService()->configure(_email, _host, _password, quint16(requiredEnv("MAIL_SMTPS_PORT").toUInt()),
                                       true);
        const QString text = QStringLiteral("the app stopped ") + newUuid();
        // Two-byte Cyrillic letters, bare LF line ends and a last line without an end: a change of
        // charset or line breaks on the way would show in the byte comparisons below.
        const QByteArray logBytes = "[IMAP] a line\n[Send] Привет\n" + newUuid().toUtf8();
        // Left unset, it stands for a report without a log, which is not the same as an empty log.
        std::optional<QByteArray> attached;
        if (withLog)
            attached = logBytes;
        // The list is read further down through value().value(), so its first load has to be over
        // before the report is added.
        QTRY_VERIFY(scope.chatList()->value().hasData());
        runTask(scope.chatRepository()->sendSupportReport(attached, text, support), 60s);

        const QList<Message> stored = StorageService::getMessages(QStringLiteral("system_support"));
        // The text comes first and the log, if given, is a second message of the same chat.
        QCOMPARE(stored.size(), withLog ? 2 : 1);
        QCOMPARE(stored[0].text, text);
        QCOMPARE(stored[0].status, MessageStatus::delivered);
        QVERIFY(!stored[0].isEncrypted);
        if (withLog) {
            QCOMPARE(stored[1].text, QStringLiteral("brivolan_debug.log"));
            QCOMPARE(stored[1].type, MessageType::file);
            QCOMPARE(stored[1].status, MessageStatus::delivered);
            QCOMPARE(stored[1].mediaType, QStringLiteral("text/plain"));
            // The size counts bytes and not characters: the six Cyrillic letters count as twelve.
            QCOMPARE(stored[1].mediaSizeBytes, logBytes.size());
            // The path is the copy kept by the program, which must match what was handed in byte
            // for byte.
            QFile kept(*stored[1].mediaLocalPath);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), logBytes);
        }
        const QList<Chat>& listed = scope.chatList()->value().value();
        const auto chat = std::find_if(listed.begin(), listed.end(),
                                       [](const Chat& c) { return c.id == QStringLiteral("system_support"); });
        QVERIFY(chat != listed.end());
        // The chat list must show the newest message: the file when a log was given, otherwise the
        // text.
        QCOMPARE(chat->lastMessage->id, stored.last().id);

        QList<QByteArray> arrived;
        // The text carries a UUID, so unlike the subject in the encrypted test it matches only
        // this run's mail.
        QTRY_VERIFY_WITH_TIMEOUT(
            !(arrived = mailsWith(support, requiredEnv("MAIL_PASS4"), QStringLiteral("INBOX"), text.toUtf8()))
                 .isEmpty(),
            15000);
        const MimeMessage mail = *MimeMessage::parse(arrived.first());
        QVERIFY(mail.text()->contains(text));
        // All parts with the log's name are gathered and compared as a list, so a missing log, a
        // second copy and a log nobody asked for all fail.
        QList<QByteArray> logs;
        const QList<MimeMessage::Part> parts = mail.parts();
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (parts[i].fileName == QStringLiteral("brivolan_debug.log"))
                logs << mail.content(i);
        }
        QCOMPARE(logs, withLog ? QList<QByteArray>{logBytes} : QList<QByteArray>{});
        // The report made a chat folder on the server; it is removed so that later runs start
        // without it.
        runTask(scope.imapService()->deleteChatFolder(
                    scope.chatRepository()->chatFolderFor(support, MessengerMail::chatId(support, _email))),
                30s);
        runTask(scope.imapService()->disconnect());
        qunsetenv("BRIVOLAN_SUPPORT_ADDRESS");
    }

    // Files of the attachment form arrive in the mail itself, plain or encrypted; a stranger's are
    // taken from their mails in the chat folder when asked for; the media clean-up with server
    // deletion removes the files and their mails, and deleting the chat with its server folder
    // removes the folder.
    void attachmentFormFromArrivalToDeletion()
    {
        InstallationFixture installation(_email, _password, _host, _port);
        AppScope scope;
        ImapService* imap = connectWithEmptyInbox(scope);

        // A new address for each run gives a new chat and a new folder, so the exact counts below
        // hold.
        const QString sender = QStringLiteral("ivy.") + newUuid().left(8) + QStringLiteral("@y.test");
        // 21 bytes repeated 2000 times make 42,000 bytes.
        const QByteArray file = QByteArray("a page of the report\n").repeated(2000);
        const auto sealed = runTask(CloudStorageService::encryptFile(file));
        // The plain mail comes first, then the encrypted one. Both carry the same file, so the
        // same bytes are expected from either.
        for (const bool encrypted : {false, true}) {
            // The descriptor is put together in pieces. The plain one reads
            // {"via":"imap","file_name":"report.txt","file_size":42000}; the encrypted one has
            // "key_bundle" after "via".
            QString descriptor = QStringLiteral(R"({"via":"imap",)");
            // dump() turns the key bundle into a quoted JSON string with its special characters
            // escaped, which is why the template has no quotes around %1.
            if (encrypted)
                descriptor += QStringLiteral(R"("key_bundle":%1,)")
                                  .arg(QString::fromStdString(nlohmann::json(sealed.keyBundle.toStdString()).dump()));
            // Name and size are those of the plain file in both cases, although the encrypted mail
            // attaches "report.txt.enc" with the ciphertext.
            descriptor += QStringLiteral(R"("file_name":"report.txt","file_size":%1})").arg(file.size());
            MessengerMail::Outgoing outgoing{
                .text = descriptor,
                .senderAddress = sender,
                .senderName = QStringLiteral("Ivy"),
                .kind = QStringLiteral("file"),
                .subject = MessengerMail::buildSubject(MessengerMail::chatId(sender, _email)),
                .recipient = _email,
                .attachmentData = encrypted ? sealed.ciphertext : file,
                .attachmentFilename = encrypted ? QStringLiteral("report.txt.enc") : QStringLiteral("report.txt")};
            appendToInbox(MessengerMail::compose(outgoing, MessengerMail::newMessageId()));
        }
        for (const InboxMail& mail : runTask(imap->fetchInboxUnread(), 30s))
            runTask(scope.chatRepository()->onRawMessage(mail), 30s);

        const QString chatId = MessengerMail::chatId(sender, _email);
        const QString folder = scope.chatRepository()->chatFolderFor(sender, MessengerMail::chatId(sender, _email));
        // The sender's key is not established: nothing was written on receipt. Asked for, each
        // file is taken from its mail in the chat folder.
        QList<Message> stored = StorageService::getMessages(chatId);
        QCOMPARE(stored.size(), 2);
        // Both mails are filed even though neither file was written: filing depends on the message
        // being stored and not on the download.
        QCOMPARE(countIn(folder), 2);
        for (Message& message : stored) {
            QVERIFY(!message.mediaLocalPath);
            // The loop variable is a reference, so the list keeps the returned message, and its
            // path is used again after the clean-up.
            message = runTask(scope.chatRepository()->downloadAttachment(message), 60s);
            QVERIFY(message.mediaLocalPath);
            QFile saved(*message.mediaLocalPath);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            // The encrypted file has to come out decrypted, equal to the same original as the
            // plain one.
            QVERIFY(saved.readAll() == file);
        }

        // With an age of 0, even files saved a moment ago are old enough to go; `true` extends the
        // clean-up to the mails on the server.
        runTask(scope.chatRepository()->cleanupOldMedia(0, true), 60s);
        for (const Message& message : stored)
            QVERIFY(!QFile::exists(*message.mediaLocalPath));
        // The folder itself is still there and can be selected; only its mails are gone.
        QCOMPARE(countIn(folder), 0);
        // The message outlives its file: it stays in the chat with the path cleared.
        QVERIFY(!StorageService::getMessages(chatId).first().mediaLocalPath);

        // The chat is read from storage before the call, as it no longer exists there afterwards.
        runTask(scope.chatList()->deleteChat(*StorageService::getChat(chatId), _email, true), 60s);
        QVERIFY(!StorageService::getChat(chatId));
        QVERIFY(!folderExists(folder));
        runTask(imap->disconnect());
    }

    // Declining a key exchange request takes the request away and keeps the chat; asked again,
    // the chat shows the new request. Deleting the chat is what silences a stranger.
    void declinedKeyExchangeKeepsTheChat()
    {
        InstallationFixture installation(_email, _password, _host, _port);
        AppScope scope;
        ImapService* imap = connectWithEmptyInbox(scope);
        const QString stranger = QStringLiteral("jay.") + newUuid().left(8) + QStringLiteral("@y.test");
        // One request is composed twice in this test: sender and key are the same both times, but
        // each mail gets its own Message-ID.
        const MessengerMail::Outgoing request = keyRequestFrom(stranger, QStringLiteral("Jay"));
        appendToInbox(MessengerMail::compose(request, MessengerMail::newMessageId()));
        takeInTheInbox(scope);
        const QString chatId = MessengerMail::chatId(stranger, _email);
        // value(0) gives a default message when the list is empty, so a missing request fails the
        // comparison instead of reading past the end.
        QCOMPARE(StorageService::getMessages(chatId).value(0).type, MessageType::keyExchangeRequest);

        runTask(scope.chatRepository()->rejectKeyExchange(*StorageService::getChat(chatId)), 60s);
        QVERIFY(StorageService::getChat(chatId));
        // The request was the only message, so the chat is now empty but still listed.
        QVERIFY(StorageService::getMessages(chatId).isEmpty());

        // The new Message-ID makes this a mail of its own and not a second delivery of the
        // declined one.
        appendToInbox(MessengerMail::compose(request, MessengerMail::newMessageId())); // asked again
        takeInTheInbox(scope);
        QCOMPARE(StorageService::getMessages(chatId).value(0).type, MessageType::keyExchangeRequest);
        runTask(scope.chatRepository()->deleteChat(*StorageService::getChat(chatId), _email, true), 60s);
        runTask(imap->disconnect());
    }

    // The log of a session that took in a stranger's key exchange request and text, beside an
    // ordinary mail bearing a one-time code, holds no subject and no address: the peer, and its
    // chat folder, read as the peer's tag.
    void theLogHoldsNoSubjectAndNoAddress()
    {
        InstallationFixture installation(_email, _password, _host, _port);
        AppScope scope;
        ImapService* imap = connectWithEmptyInbox(scope);
        const QString peer = QStringLiteral("kim.") + newUuid().left(8) + QStringLiteral("@y.test");
        const QString bank = QStringLiteral("alerts@bank.test");
        const QString code = QStringLiteral("493817");
        const qsizetype start = DiagnosticLog::debugLog().size();

        ImapClient mailbox;
        runTask(mailbox.connectToServer(_host, _port, true));
        runTask(mailbox.login(_email, _password));
        const std::optional<qint64> codeUid = runTask(mailbox.append(
            QStringLiteral("INBOX"), {},
            "From: Bank <" + bank.toUtf8() + ">\r\nTo: " + _email.toUtf8() + "\r\nSubject: Your code is " +
                code.toUtf8() + "\r\nMessage-ID: <" + newUuid().toUtf8() + "@bank.test>\r\n\r\nYour code is " +
                code.toUtf8() + ".\r\n"));
        appendToInbox(MessengerMail::compose(keyRequestFrom(peer, QStringLiteral("Kim")), MessengerMail::newMessageId()));
        const QString chatId = MessengerMail::chatId(peer, _email);
        appendToInbox(MessengerMail::compose(textFrom(peer, QStringLiteral("Kim"), QStringLiteral("see you at noon")),
                                             MessengerMail::newMessageId()));

        takeInTheInbox(scope);
        runTask(imap->fetchLastInboxMessages(), 30s); // the IDLE scan reads every header, ordinary mail's too
        const QList<Message> stored = StorageService::getMessages(chatId);
        QVERIFY(std::any_of(stored.begin(), stored.end(),
                            [](const Message& message) { return message.text == QStringLiteral("see you at noon"); }));

        const QString log = DiagnosticLog::debugLog().mid(start);
        QVERIFY(log.contains(QStringLiteral("[IMAP] msg uid=")));
        QVERIFY(log.contains(DiagnosticLog::addressTag(peer)));
        for (const QString& secret : {code, bank, peer, _email, ImapService::emailToFolderName(peer)})
            QVERIFY2(!log.contains(secret, Qt::CaseInsensitive), qPrintable(secret));

        runTask(mailbox.select(QStringLiteral("INBOX")));
        if (codeUid) {
            runTask(mailbox.uidStore(QByteArray::number(*codeUid), "+FLAGS", {QByteArrayLiteral("\\Deleted")}));
            runTask(mailbox.expungeUids(QByteArray::number(*codeUid)));
        }
        runTask(mailbox.logout());
        runTask(imap->deleteChatFolder(scope.chatRepository()->chatFolderFor(peer, MessengerMail::chatId(peer, _email))),
                30s);
        runTask(imap->disconnect());
    }

    void failedMailStaysInTheInbox()
    {
        InstallationFixture installation(_email, _password, _host, _port);
        AppScope scope;
        ImapService* imap = connectWithEmptyInbox(scope);

        const QString sender = QStringLiteral("frank@y.test");
        appendToInbox(MessengerMail::compose(textFrom(sender, QStringLiteral("Frank"), QStringLiteral("kept safe")),
                                             MessengerMail::newMessageId()));
        const qint64 before = countIn(QStringLiteral("INBOX"));
        QList<InboxMail> waiting = runTask(imap->fetchInboxUnread(), 30s);
        QCOMPARE(waiting.size(), 1);

        // The database fails: the mail must not leave the INBOX.
        StorageService::setDatabasesDirectory(QStringLiteral("/proc/no-such-place"));
        QVERIFY_THROWS_EXCEPTION(std::exception, runTask(scope.chatRepository()->onRawMessage(waiting[0]), 30s));
        QCOMPARE(countIn(QStringLiteral("INBOX")), before);

        // Still there under its UID for the next pass over the INBOX, which stores and files it.
        StorageService::setDatabasesDirectory(installation.home.path());
        runTask(scope.chatRepository()->onRawMessage(waiting[0]), 30s);
        QCOMPARE(StorageService::getMessages(MessengerMail::chatId(sender, _email)).size(), 1);
        QCOMPARE(countIn(QStringLiteral("INBOX")), before - 1);
        const QString folder = scope.chatRepository()->chatFolderFor(sender, MessengerMail::chatId(sender, _email));
        QVERIFY(countIn(folder) >= 1);
        runTask(imap->deleteChatFolder(folder), 30s);
        runTask(imap->disconnect());
    }

    // A received message deleted "from the server too" while the connection is down goes here at
    // once, and its mail goes from the chat folder at the next connection.
    void aRemovalTheServerMissedIsMadeAtTheNextConnection()
    {
        InstallationFixture installation(_email, _password, _host, _port);
        AppScope scope;
        ImapService* imap = connectWithEmptyInbox(scope);
        const QString sender = QStringLiteral("kim.") + newUuid().left(8) + QStringLiteral("@y.test");
        const QString chatId = MessengerMail::chatId(sender, _email);
        appendToInbox(
            MessengerMail::compose(textFrom(sender, QStringLiteral("Kim"), QStringLiteral("delete me everywhere")),
                                   MessengerMail::newMessageId()));
        takeInTheInbox(scope);
        const QString folder = scope.chatRepository()->chatFolderFor(sender, chatId);
        QCOMPARE(countIn(folder), 1);
        const Message message = StorageService::getMessages(chatId).first();

        runTask(imap->disconnect());
        runTask(scope.chatRepository()->deleteMessage(message, folder, true), 30s);
        QVERIFY(!StorageService::getMessage(message.id));
        QCOMPARE(countIn(folder), 1);
        QCOMPARE(StorageService::serverRemovals().size(), 1);

        runTask(scope.connection()->connect(), 30s);
        QTRY_COMPARE_WITH_TIMEOUT(countIn(folder), 0, 30000);
        QTRY_VERIFY(StorageService::serverRemovals().isEmpty());
        runTask(imap->deleteChatFolder(folder), 30s);
        runTask(scope.disconnect());
    }

    // A removal that cannot be made is not kept for ever: one whose folder is gone is answered
    // by the server, and one tried at many connections is given up without asking again.
    void removalsThatCannotBeMadeEnd_data()
    {
        QTest::addColumn<int>("tries");
        QTest::addColumn<QString>("logged");
        QTest::newRow("its folder gone") << 0 << QStringLiteral("delete by Message-ID failed");
        QTest::newRow("tried at many connections")
            << int(ChatCleanup::maxServerRemovalTries) << QStringLiteral("left on the server after");
    }
    void removalsThatCannotBeMadeEnd()
    {
        QFETCH(int, tries);
        QFETCH(QString, logged);
        InstallationFixture installation(_email, _password, _host, _port);
        AppScope scope;
        const QString id = MessengerMail::newMessageId();
        StorageService::noteServerRemoval(id, QStringLiteral("INBOX/Chats/gone.") + newUuid().left(8));
        for (int i = 0; i < tries; ++i)
            StorageService::countServerRemovalTry(id);
        const qsizetype start = DiagnosticLog::debugLog().size();
        runTask(scope.connection()->connect(), 30s);
        QTRY_VERIFY_WITH_TIMEOUT(StorageService::serverRemovals().isEmpty(), 30000);
        QVERIFY(DiagnosticLog::debugLog().mid(start).contains(logged));
        runTask(scope.disconnect());
    }
};

QTEST_GUILESS_MAIN(TestChatRepositoryDovecot)
#include "test_chat_repository_dovecot.moc"
