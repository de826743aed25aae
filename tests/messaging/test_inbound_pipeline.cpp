// The inbound pipeline, fed received mails as they come from the INBOX: messages, chats and
// contacts as stored, decryption, the secret store read once a pass, the writing order, session
// pings (and strangers dressed as them), the order of overlapping hand-overs, mails that cannot
// be taken in, and long passes read ahead of storing.
#include "core/config/app_config.h"
#include "core/config/deployment_config.h"
#include "core/log/diagnostic_log.h"
#include "presentation/providers/chat_list_notifier.h"
#include "presentation/providers/connection_notifier.h"
#include "presentation/providers/messages_notifier.h"
#include "received_mail_fixture.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// A pass of a few mails takes them one at a time; a longer one reads them ahead of storing.
void passSizes()
{
    QTest::addColumn<int>("count");
    QTest::newRow("one at a time") << 3;
    QTest::newRow("read ahead") << int(InboundPipeline::preparedAheadFrom + InboundPipeline::preparedAhead + 2);
}

} // namespace

class TestInboundPipeline : public QObject, protected ReceivedMailFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // A first text creates the chat (correspondent first) with one unread; no contact is made.
    void firstTextCreatesTheChat()
    {
        const QString id = MessengerMail::newMessageId();
        receive(textMail(anna, QStringLiteral("hello"), id));
        const QString chatId = MessengerMail::chatId(anna, me);
        const auto chat = StorageService::getChat(chatId);
        QVERIFY(chat);
        QCOMPARE(chat->memberEmails, (QStringList{anna, me}));
        QCOMPARE(chat->unreadCount, 1);
        QCOMPARE(chat->imapFolder, QStringLiteral("Chats.anna@y_test"));
        const QList<Message> messages = messagesOf(chatId);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].id, id);
        QCOMPARE(messages[0].text, QStringLiteral("hello"));
        QCOMPARE(messages[0].status, MessageStatus::delivered);
        QCOMPARE(messages[0].imapUid, 7);
        QVERIFY(!messages[0].isOutgoing);
        QVERIFY(!StorageService::getContact(anna));
        QCOMPARE(_scope->messages(chatId)->value().value().size(), 1);
        // The chat list shows it as the chat's last message.
        const QList<Chat>& listed = _scope->chatList()->value().value();
        const auto row =
            std::find_if(listed.begin(), listed.end(), [&chatId](const Chat& c) { return c.id == chatId; });
        QVERIFY(row != listed.end() && row->lastMessage);
        QCOMPARE(row->lastMessage->text, QStringLiteral("hello"));
        // The same mail again (accepted twice, or back after a stop before it was filed) is
        // neither stored nor counted twice.
        receive(textMail(anna, QStringLiteral("hello"), id));
        QCOMPARE(messagesOf(chatId).size(), 1);
        QCOMPARE(StorageService::getChat(chatId)->unreadCount, 1);
    }

    // The log says how long a received text is, never its words, encrypted or not.
    void receivedWordsStayOutOfTheLog()
    {
        const qsizetype start = DiagnosticLog::debugLog().size();
        receive(textMail(anna, QStringLiteral("the secret of the garden")));
        QCOMPARE(messagesOf(MessengerMail::chatId(anna, me)).size(), 1);
        QVERIFY(!DiagnosticLog::debugLog().mid(start).contains(QStringLiteral("secret")));
    }

    void openChatStaysRead()
    {
        const QString chatId = MessengerMail::chatId(anna, me);
        repository()->setOpenChat(chatId);
        receive(textMail(anna, QStringLiteral("seen at once")));
        QCOMPARE(StorageService::getChat(chatId)->unreadCount, 0);
    }

    void senderDecidesTheChat_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("chatId");
        QTest::addColumn<bool>("outgoing");
        QTest::newRow("support address") << DeploymentConfig::supportAddress() << "system_support" << false;
        QTest::newRow("own address") << me << MessengerMail::chatId(me, me) << true;
    }
    void senderDecidesTheChat()
    {
        QFETCH(QString, from);
        QFETCH(QString, chatId);
        QFETCH(bool, outgoing);
        QSignalSpy notices(repository(), &ChatRepository::messageNoticed);
        receive(textMail(from, QStringLiteral("x")));
        const QList<Message> messages = messagesOf(chatId);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].isOutgoing, outgoing);
        QCOMPARE(notices.size(), outgoing ? 0 : 1); // one's own mail is nothing to be told of
    }

    void nonMessengerMailIsLeftAlone()
    {
        receive("From: anna@y.test\r\nTo: carol@x.test\r\nSubject: hi\r\n\r\nplain mail\r\n");
        QCOMPARE(StorageService::getAllChats().size(), 0);
    }

    void encryptedTexts_data()
    {
        QTest::addColumn<bool>("ownKeys");
        QTest::addColumn<bool>("intact");
        QTest::addColumn<QString>("expected"); // the text kept; "" = the envelope itself, null = none
        QTest::newRow("decrypts") << true << true << "secret words";
        QTest::newRow("tag does not verify") << true << false << QString();
        QTest::newRow("no own key pair yet") << false << true << "";
    }
    // Only a decrypted text may be told of outside the chat.
    void encryptedTexts()
    {
        QFETCH(bool, ownKeys);
        QFETCH(bool, intact);
        QFETCH(QString, expected);
        QSignalSpy notices(repository(), &ChatRepository::messageNoticed);
        if (!ownKeys)
            runTask(_store->remove(QStringLiteral("pgp_private_key")));
        QString envelope = CryptoService::encrypt(QStringLiteral("secret words"), _keys.publicKey);
        if (!intact)
            envelope =
                CryptoService::encrypt(QStringLiteral("secret words"), CryptoService::generateKeyPair().publicKey);
        auto mail = outgoing(anna, QStringLiteral("text"), QStringLiteral("secret words"));
        mail.encryptedBody = envelope;
        receive(MessengerMail::compose(mail, MessengerMail::newMessageId()));
        const QList<Message> messages = messagesOf(MessengerMail::chatId(anna, me));
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].isEncrypted);
        QCOMPARE(messages[0].text, expected.isNull()    ? std::nullopt
                                   : expected.isEmpty() ? std::optional(envelope)
                                                        : std::optional(expected));
        QCOMPARE(messages[0].isUndecryptable(), expected.isNull());
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].value<MessageNotice>().readable, expected == u"secret words");
    }

    // Each read of the secret store is a round trip to the keyring: a pass reads the account and
    // its keys once, whatever number of texts it brings.
    void aPassReadsTheSecretStoreOnce_data() { passSizes(); }
    void aPassReadsTheSecretStoreOnce()
    {
        QFETCH(int, count);
        struct CountingStore : SecureCredentialStore {
            std::shared_ptr<SecureCredentialStore> inner;
            QHash<QString, int> reads;
            QCoro::Task<std::optional<QString>> read(QString key) override
            {
                ++reads[key];
                co_return co_await inner->read(key);
            }
            QCoro::Task<> write(QString key, QString value) override { co_await inner->write(key, value); }
            QCoro::Task<> remove(QString key) override { co_await inner->remove(key); }
        };
        receive(textMail(anna, QStringLiteral("before")), 69); // the screens' holders read it once of their own
        const auto counting = std::make_shared<CountingStore>();
        counting->inner = _store;
        AppConfig::setStore(counting);
        runTask(repository()->onRawMessages(encryptedPass(count, 70)));
        AppConfig::setStore(_store);
        QStringList texts;
        for (const Message& message : messagesOf(MessengerMail::chatId(anna, me)))
            texts << message.text.value_or(QString());
        QStringList expected{QStringLiteral("before")};
        for (int i = 0; i < count; ++i)
            expected << QStringLiteral("secret words %1").arg(i);
        QCOMPARE(texts, expected);
        QCOMPARE(counting->reads.value(QStringLiteral("account_email")), 1);
        QCOMPARE(counting->reads.value(QStringLiteral("pgp_private_key")), 1);
        QCOMPARE(counting->reads.value(QStringLiteral("pgp_public_key")), 1);
        QCOMPARE(counting->reads.value(QStringLiteral("account_password")), 0);
    }

    // A sign-out while a pass waits on the secret store ends the pass: nothing more is stored with
    // the account and keys it read (a pass read ahead reads the keys before its first mail).
    void aSignOutEndsThePassUnderWay_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("stored");
        QTest::newRow("one at a time") << 3 << 1;
        QTest::newRow("read ahead") << int(InboundPipeline::preparedAheadFrom) << 0;
    }
    void aSignOutEndsThePassUnderWay()
    {
        QFETCH(int, count);
        QFETCH(int, stored);
        struct LeavingStore : SecureCredentialStore {
            std::shared_ptr<SecureCredentialStore> inner;
            QCoro::Task<std::optional<QString>> read(QString key) override
            {
                if (key == u"pgp_private_key")
                    co_await AppConfig::logout();
                co_return co_await inner->read(key);
            }
            QCoro::Task<> write(QString key, QString value) override { co_await inner->write(key, value); }
            QCoro::Task<> remove(QString key) override { co_await inner->remove(key); }
        };
        const auto leaving = std::make_shared<LeavingStore>();
        leaving->inner = _store;
        AppConfig::setStore(leaving);
        runTask(repository()->onRawMessages(encryptedPass(count, 80)));
        AppConfig::setStore(_store);
        QCOMPARE(messagesOf(MessengerMail::chatId(anna, me)).size(), stored);
    }

    // A mail left aside earlier is passed over, and every other mail of the pass gets the text
    // read ahead for it, whichever of them are read ahead at the time.
    void aMailLeftAsideIsPassedOver_data() { passSizes(); }
    void aMailLeftAsideIsPassedOver()
    {
        QFETCH(int, count);
        const QList<InboxMail> pass = encryptedPass(count, 90);
        const qsizetype aside = count / 2;
        StorageService::failInboundAttempt(ChatRepository::attemptKey(pass[aside]));
        runTask(repository()->onRawMessages(pass));
        QStringList texts;
        for (const Message& message : messagesOf(MessengerMail::chatId(anna, me)))
            texts << message.text.value_or(QString());
        QStringList expected;
        for (int i = 0; i < count; ++i) {
            if (i != aside)
                expected << QStringLiteral("secret words %1").arg(i);
        }
        QCOMPARE(texts, expected);
        for (const InboxMail& mail : pass)
            QCOMPARE(StorageService::inboundAttempt(ChatRepository::attemptKey(mail)).started,
                     mail.uid == pass[aside].uid);
    }

    // Texts written within one second may reach the mailbox in another order: a pass stores them
    // in the order the sender wrote them; one whose sender gave no stamp goes by its Date.
    void aPassIsStoredInWritingOrder()
    {
        const auto written = [](const QString& text, const QString& date, const QString& stamp) {
            QString mail = QString::fromLatin1(textMail(anna, text));
            mail.replace(QRegularExpression(QStringLiteral("(?m)^Date: [^\r]*")), QStringLiteral("Date: ") + date);
            mail.replace(QRegularExpression(QStringLiteral("(?m)^X-SC-Sent-At: [^\r]*\r\n")),
                         stamp.isEmpty() ? QString()
                                         : QStringLiteral("X-SC-Sent-At: ") + stamp + QStringLiteral("\r\n"));
            return mail.toLatin1();
        };
        const QString second = QStringLiteral("Thu, 17 Dec 2026 10:00:00 +0000");
        QSignalSpy notices(repository(), &ChatRepository::messageNoticed);
        runTask(repository()->onRawMessages(
            {fetched(written(QStringLiteral("next second"), QStringLiteral("Thu, 17 Dec 2026 10:00:01 +0000"), {}), 1),
             fetched(written(QStringLiteral("late"), second, QStringLiteral("2026-12-17T10:00:00.900Z")), 2),
             fetched(written(QStringLiteral("early"), second, QStringLiteral("2026-12-17T10:00:00.100Z")), 3),
             fetched(
                 written(QStringLiteral("stamp of another second"), second, QStringLiteral("2026-12-17T10:00:05.000Z")),
                 4)}));
        QStringList texts;
        for (const Message& message : messagesOf(MessengerMail::chatId(anna, me)))
            texts << message.text.value_or(QString());
        QCOMPARE(texts, (QStringList{QStringLiteral("stamp of another second"), QStringLiteral("early"),
                                     QStringLiteral("late"), QStringLiteral("next second")}));
        // One notice for the pass's chat, counting its four messages.
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].value<MessageNotice>().count, 4);
    }

    // A Date far from the mail's arrival is not believed: a mail dated 9999 would stay below every
    // later text for good (and "31 Dec 9999 23:59:59 -1200" is a year 10000 that sorts as text).
    void datesFarFromTheArrivalTakeTheArrival_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("believed");
        QTest::newRow("year 9999 west of UTC") << QStringLiteral("Fri, 31 Dec 9999 23:59:59 -1200") << false;
        QTest::newRow("a week ahead") << QDateTime::currentDateTimeUtc().addDays(7).toString(Qt::RFC2822Date) << false;
        QTest::newRow("an hour ahead") << QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::RFC2822Date)
                                       << true;
        QTest::newRow("a year ago") << QDateTime::currentDateTimeUtc().addYears(-1).toString(Qt::RFC2822Date) << true;
        QTest::newRow("before 1970") << QStringLiteral("Mon, 1 Jan 1962 10:00:00 +0000") << false;
    }
    void datesFarFromTheArrivalTakeTheArrival()
    {
        QFETCH(QString, date);
        QFETCH(bool, believed);
        QString mail = QString::fromLatin1(textMail(anna, QStringLiteral("dated")));
        mail.replace(QRegularExpression(QStringLiteral("(?m)^Date: [^\r]*")), QStringLiteral("Date: ") + date);
        receive(mail.toLatin1(), 1);
        receive(textMail(anna, QStringLiteral("next")), 2);
        const QList<Message> messages = messagesOf(MessengerMail::chatId(anna, me));
        QCOMPARE(messages.size(), 2);
        const auto dated = std::find_if(messages.begin(), messages.end(),
                                        [](const Message& m) { return m.text == QStringLiteral("dated"); });
        const qint64 storedSeconds = dated->sentAt.toMicrosecondsSinceEpoch() / 1'000'000;
        if (believed) {
            QCOMPARE(storedSeconds, QDateTime::fromString(date, Qt::RFC2822Date).toSecsSinceEpoch());
        } else {
            QVERIFY(std::abs(storedSeconds - QDateTime::currentSecsSinceEpoch()) < 60);
            QCOMPARE(messages.last().text, QStringLiteral("next")); // the later text is the newest
        }
        QVERIFY(dated->sentAt.toIsoString().startsWith(u'1') || dated->sentAt.toIsoString().startsWith(u'2'));
    }

    // "<id> (comment)" names the same mail as "<id>": it is not stored twice.
    void messageIdIsComparedInOneForm()
    {
        const QString id = MessengerMail::newMessageId();
        QString commented = QString::fromLatin1(textMail(anna, QStringLiteral("once"), id));
        commented.replace(QRegularExpression(QStringLiteral("(?mi)^Message-Id: [^\r]*")),
                          QStringLiteral("Message-Id:  ") + id + QStringLiteral(" (x)"));
        QVERIFY(commented.contains(QStringLiteral(" (x)")));
        receive(textMail(anna, QStringLiteral("once"), id), 1);
        receive(commented.toLatin1(), 2);
        const QList<Message> messages = messagesOf(MessengerMail::chatId(anna, me));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].id, id);
    }

    // Two hand-overs that overlap are processed one after the other.
    void overlappingHandOversTakeTurns()
    {
        auto first = repository()->onRawMessage(fetched(textMail(anna, QStringLiteral("one")), 1));
        auto second = repository()->onRawMessage(fetched(textMail(anna, QStringLiteral("two")), 2));
        runTask(std::move(first));
        runTask(std::move(second));
        QCOMPARE(StorageService::getChat(MessengerMail::chatId(anna, me))->unreadCount, 2);
    }

    // Whatever a stranger's mail holds, it is processed at most once, ends nothing, and the next
    // good text still arrives. Chats are filed under a folder name that any address can form.
    void hostileMailLeavesTheNextOneIntact_data()
    {
        QTest::addColumn<QByteArray>("mail");
        QTest::addColumn<QString>("folder"); // empty: no chat, the mail left aside as failed
        const QByteArray chat = "To: carol@x.test\r\nSubject: Brivolan [anna@y.test:carol@x.test]\r\n"
                                "X-Brivolan-App: Brivolan/1.0\r\n";
        const QByteArray body = "\r\n{\"_mc\":1,\"type\":\"text\",\"body\":\"x\"}\r\n";
        QTest::newRow("no From") << chat + body << QString();
        QTest::newRow("From without an address") << "From: Anna\r\n" + chat + body << QString();
        QTest::newRow("From with a control character") << "From: an\x01na@y.test\r\n" + chat + body << QString();
        QTest::newRow("separators and wildcards in the local part")
            << "From: \"a/b*%..c\"@y.test\r\n" + chat + body << QStringLiteral("Chats.\"a=2fb=2a=25__c\"@y_test");
        QTest::newRow("JSON nested 100,000 deep")
            << "From: anna@y.test\r\n" + chat + "\r\n{\"_mc\":1,\"x\":" + QByteArray(100000, '[') +
                   QByteArray(100000, ']') + "}\r\n"
            << QStringLiteral("Chats.anna@y_test");
    }
    void hostileMailLeavesTheNextOneIntact()
    {
        QFETCH(QByteArray, mail);
        QFETCH(QString, folder);
        const qsizetype start = DiagnosticLog::debugLog().size();
        receive(mail, 40);
        receive(mail, 40); // the next pass over the INBOX meets it again
        const QString log = DiagnosticLog::debugLog().mid(start);
        QList<Chat> chats = StorageService::getAllChats();
        chats.removeIf([](const Chat& chat) { return chat.id == u"system_support"; });
        if (folder.isEmpty()) {
            QCOMPARE(chats.size(), 0);
            QCOMPARE(log.count(QStringLiteral("cannot be taken in")), 1);
        } else {
            QCOMPARE(chats.size(), 1);
            QCOMPARE(chats[0].imapFolder, folder);
            QVERIFY(!log.contains(QStringLiteral("cannot be taken in")));
        }
        const QString id = MessengerMail::newMessageId();
        receive(textMail(anna, QStringLiteral("still here"), id), 41);
        QCOMPARE(StorageService::getMessage(id).value_or(Message()).text, QStringLiteral("still here"));
    }

    // The records of mails under way unreadable (their note cannot be opened) fail a long pass as
    // they fail a short one: the failure reaches the caller, and the next pass runs and takes the
    // mails in.
    void unreadableRecordsLetTheNextPassRun()
    {
        const QList<InboxMail> pass = encryptedPass(int(InboundPipeline::preparedAheadFrom), 110);
        const QString note = QDir(_installation->home.path()).filePath(QStringLiteral("inbound_under_way"));
        QVERIFY(QDir().mkpath(note));
        QVERIFY_THROWS_EXCEPTION(std::exception, runTask(repository()->onRawMessages(pass)));
        QVERIFY(QDir(note).removeRecursively());
        runTask(repository()->onRawMessages(pass), std::chrono::seconds(10));
        QCOMPARE(messagesOf(MessengerMail::chatId(anna, me)).size(), pass.size());
    }

    // A failure that is not the mail's (here the secure store, locked) reaches the caller and
    // leaves no mark: the next pass takes the mail in.
    void failureOfTheMachineIsTriedAgain()
    {
        struct LockedStore : MemoryCredentialStore {
            QCoro::Task<std::optional<QString>> read(QString) override
            {
                throw AppError(QStringLiteral("the keyring is locked"));
                co_return std::nullopt;
            }
        };
        const InboxMail mail = fetched(textMail(anna, QStringLiteral("wait for the keyring")), 60);
        AppConfig::setStore(std::make_shared<LockedStore>());
        QVERIFY_THROWS_EXCEPTION(AppError, runTask(repository()->onRawMessage(mail)));
        AppConfig::setStore(_store);
        QCOMPARE(StorageService::inboundAttempt(ChatRepository::attemptKey(mail)).started, 0);
        runTask(repository()->onRawMessage(mail));
        QCOMPARE(messagesOf(MessengerMail::chatId(anna, me)).size(), 1);
    }

    // Processing cut short twice (the program ended inside it, say by a crash) leaves the mail aside.
    void mailThatNeverFinishesIsLeftAside()
    {
        const InboxMail mail = fetched(textMail(anna, QStringLiteral("ends the program")), 50);
        const QString key = ChatRepository::attemptKey(mail);
        StorageService::beginInboundAttempt(key); // killed once: tried again
        runTask(repository()->onRawMessage(mail));
        QCOMPARE(messagesOf(MessengerMail::chatId(anna, me)).size(), 1);
        QCOMPARE(StorageService::inboundAttempt(key).started, 0);

        StorageService::beginInboundAttempt(key);
        StorageService::beginInboundAttempt(key); // killed twice: left aside, and said so once
        const qsizetype start = DiagnosticLog::debugLog().size();
        StorageService::deleteMessage(messagesOf(MessengerMail::chatId(anna, me)).first().id);
        runTask(repository()->onRawMessage(mail));
        runTask(repository()->onRawMessage(mail));
        QCOMPARE(messagesOf(MessengerMail::chatId(anna, me)).size(), 0);
        QCOMPARE(DiagnosticLog::debugLog().mid(start).count(QStringLiteral("never finished processing")), 1);
    }

    // A ping signs the user out only when the account itself appended it: a stranger's mail,
    // or one that passed a transfer agent, is dropped.
    void sessionPings_data()
    {
        QTest::addColumn<QByteArray>("mail");
        QTest::addColumn<bool>("kicked");
        const QString otherDevice = QStringLiteral("ffffffff-0000-4000-8000-000000000000");
        const QByteArray own = MessengerMail::composeSessionPing(me, otherDevice);
        QTest::newRow("the account's newer device") << own << true;
        QTest::newRow("a stranger's ping") << MessengerMail::composeSessionPing(anna, otherDevice) << false;
        QTest::newRow("passed a transfer agent")
            << QByteArray("Received: from evil.test by mx.x.test; Mon, 14 Dec 2026 10:00:00 +0000\r\n") + own << false;
        QByteArray stale = own;
        stale.replace(stale.indexOf("Date: "), stale.indexOf("\r\n", stale.indexOf("Date: ")) - stale.indexOf("Date: "),
                      "Date: Mon, 14 Dec 2020 10:00:00 +0000");
        QTest::newRow("stale") << stale << false;
        QByteArray noDevice = own;
        noDevice.replace("X-SC-Device-Id: " + otherDevice.toLatin1() + "\r\n", "");
        QTest::newRow("no device") << noDevice << false;
    }
    void sessionPings()
    {
        QFETCH(QByteArray, mail);
        QFETCH(bool, kicked);
        const qsizetype start = DiagnosticLog::debugLog().size();
        receive(mail);
        QCOMPARE(_scope->connection()->state() == ConnectionStatus::kickedOut, kicked);
        QCOMPARE(StorageService::getAllChats().size(), 0); // a ping never becomes a message
        QCOMPARE(DiagnosticLog::debugLog().mid(start).contains(QStringLiteral("[Session] kicked")), kicked);
    }
};

QTEST_GUILESS_MAIN(TestInboundPipeline)
#include "test_inbound_pipeline.moc"
