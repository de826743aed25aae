#include "core/own_files.h"
#include "data/services/storage_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <SQLiteCpp/SQLiteCpp.h>

namespace {

DateTime daysAgo(double days)
{
    return DateTime::fromMicrosecondsSinceEpoch(DateTime::now().toMicrosecondsSinceEpoch() -
                                                qint64(days * 24 * 3600) * 1000000);
}

Message message(const QString& id, const QString& chatId, const DateTime& sentAt)
{
    return {.id = id,
            .chatId = chatId,
            .fromEmail = QStringLiteral("a@x.test"),
            .toEmail = QStringLiteral("b@x.test"),
            .text = QStringLiteral("text of ") + id,
            .type = MessageType::text,
            .status = MessageStatus::sent,
            .sentAt = sentAt};
}

Chat chat(const QString& id, const DateTime& updatedAt)
{
    return {.id = id,
            .type = ChatType::direct,
            .memberEmails = {QStringLiteral("a@x.test"), QStringLiteral("b@x.test")},
            .imapFolder = QStringLiteral("Chats/b@x_test"),
            .updatedAt = updatedAt};
}

QStringList ids(const QList<Message>& messages)
{
    QStringList result;
    for (const Message& m : messages)
        result << m.id;
    return result;
}

} // namespace

class TestStorageService : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    QTemporaryDir _home; // the installation's own files

private Q_SLOTS:
    void initTestCase() { qputenv("BRIVOLAN_HOME", _home.path().toUtf8()); }

    // Every test gets a database of its own.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        StorageService::setDatabasesDirectory(_dir->filePath(QStringLiteral("data")));
    }

    void newDatabaseHasTheWholeSchema()
    {
        SQLite::Database& db = StorageService::db();
        QVERIFY(QFile::exists(_dir->filePath(QStringLiteral("data/brivolan.db"))));
        QCOMPARE(db.execAndGet("PRAGMA user_version").getInt(), StorageService::schemaVersion);
        QCOMPARE(QString::fromStdString(db.execAndGet("PRAGMA journal_mode").getString()), QStringLiteral("wal"));
        for (const char* table : {"accounts", "contacts", "chats", "messages", "imap_state", "inbound_attempts"})
            QVERIFY2(db.tableExists(table), table);
        for (const char* index : {"idx_messages_chat_id", "idx_chats_updated"})
            QCOMPARE(db.execAndGet(std::string("SELECT count(*) FROM sqlite_master WHERE type='index' AND name='") +
                                   index + "'")
                         .getInt(),
                     1);
        QCOMPARE(db.execAndGet("SELECT count(*) FROM pragma_table_info('chats') WHERE name='is_system'").getInt(), 1);
    }

    void versionOneDatabaseIsUpgraded()
    {
        const QString path = StorageService::databasePath();
        QDir().mkpath(QFileInfo(path).path());
        {
            SQLite::Database old(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            old.exec("CREATE TABLE chats (id TEXT PRIMARY KEY, type TEXT NOT NULL, group_name TEXT, member_emails "
                     "TEXT NOT NULL, unread_count INTEGER NOT NULL DEFAULT 0, imap_folder TEXT NOT NULL, is_encrypted "
                     "INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL)");
            old.exec("CREATE TABLE messages (id TEXT PRIMARY KEY, chat_id TEXT NOT NULL, from_email TEXT NOT NULL, "
                     "to_email TEXT NOT NULL, text TEXT, type TEXT NOT NULL, status TEXT NOT NULL, sent_at TEXT NOT "
                     "NULL, is_encrypted INTEGER NOT NULL DEFAULT 0, is_outgoing INTEGER NOT NULL DEFAULT 0, media_url "
                     "TEXT, media_thumb_url TEXT, media_local_path TEXT, media_type TEXT, media_size_bytes INTEGER, "
                     "reply_to_message_id TEXT, reply_to_text TEXT, imap_uid INTEGER)");
            old.exec("INSERT INTO chats VALUES ('c1', 'direct', NULL, 'a@x.test,b@x.test', 4, 'F', 1, "
                     "'2025-01-01T10:00:00.000')");
            old.exec("PRAGMA user_version = 1");
        }
        QCOMPARE(StorageService::db().execAndGet("PRAGMA user_version").getInt(), StorageService::schemaVersion);
        QVERIFY(StorageService::db().tableExists("inbound_attempts"));
        const auto upgraded = StorageService::getChat(QStringLiteral("c1"));
        QVERIFY(upgraded);
        QVERIFY(!upgraded->isSystem);
        QCOMPARE(upgraded->unreadCount, 4);
        QVERIFY(upgraded->isEncrypted);
        QCOMPARE(upgraded->memberEmails, QStringList({"a@x.test", "b@x.test"}));
    }

    // A database of the version before the order of arrival: its rows keep the order they were
    // added in, and new ones come after them.
    void versionThreeDatabaseKeepsItsOrder()
    {
        const QString path = StorageService::databasePath();
        QDir().mkpath(QFileInfo(path).path());
        const DateTime second = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000);
        StorageService::saveMessage(message(QStringLiteral("b"), QStringLiteral("c"), second));
        StorageService::saveMessage(message(QStringLiteral("a"), QStringLiteral("c"), second));
        {
            SQLite::Database& db = StorageService::db();
            // As version 3 was: no search, no order of arrival.
            db.exec("DROP TRIGGER messages_search_delete; DROP TRIGGER messages_search_update; "
                    "DROP TABLE messages_search");
            db.exec("DROP INDEX idx_messages_order");
            db.exec("DROP INDEX idx_messages_seq");
            db.exec("ALTER TABLE messages DROP COLUMN seq");
            db.exec("DROP TABLE server_removals");
            db.exec("PRAGMA user_version = 3");
        }
        StorageService::setDatabasesDirectory(QString()); // closes it
        StorageService::setDatabasesDirectory(_dir->filePath(QStringLiteral("data")));
        QCOMPARE(StorageService::db().execAndGet("PRAGMA user_version").getInt(), StorageService::schemaVersion);
        StorageService::saveMessage(message(QStringLiteral("0"), QStringLiteral("c"), second));
        QCOMPARE(ids(StorageService::getMessages(QStringLiteral("c"))), (QStringList{"b", "a", "0"}));
        StorageService::noteServerRemoval(QStringLiteral("b"), QStringLiteral("Chats.x"));
        QCOMPARE(StorageService::serverRemovals().size(), 1);
    }

    // Search finds words by their beginnings in any case and with or without diacritics, Cyrillic
    // included; what the user types is never read as search syntax; key exchanges are not words.
    void searchFindsWords_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("Cyrillic, other case") << "ПРИВЕТ" << QStringList{"ru"};
        QTest::newRow("Cyrillic prefix") << "прив" << QStringList{"ru"};
        QTest::newRow("without diacritics") << "cafe" << QStringList{"fr"};
        QTest::newRow("with diacritics") << "Café" << QStringList{"fr"};
        QTest::newRow("two words, both needed") << "meet station" << QStringList{"en"};
        QTest::newRow("one word of two missing") << "meet nowhere" << QStringList{};
        QTest::newRow("newest first") << "the" << QStringList{"fr", "en"};
        QTest::newRow("syntax stays words") << "\"meet\" OR NEAR( *" << QStringList{};
        QTest::newRow("a key is no word") << "MCowBQYDK2VuAyEA" << QStringList{};
        QTest::newRow("nothing typed") << "  " << QStringList{};
    }
    void searchFindsWords()
    {
        QFETCH(QString, words);
        QFETCH(QStringList, found);
        const DateTime now = DateTime::now();
        const auto stored = [&now](const char* id, const char* text, MessageType type, int secondsAgo) {
            Message m = message(
                QString::fromLatin1(id), QStringLiteral("c"),
                DateTime::fromMicrosecondsSinceEpoch(now.toMicrosecondsSinceEpoch() - qint64(secondsAgo) * 1'000'000));
            m.text = QString::fromUtf8(text);
            m.type = type;
            StorageService::saveMessage(m);
        };
        stored("en", "Meet me at the station", MessageType::text, 30);
        stored("ru", "Привет, как дела?", MessageType::text, 20);
        stored("fr", "On se voit au café, the usual", MessageType::text, 10);
        stored("key", "MCowBQYDK2VuAyEAabc", MessageType::keyExchangeRequest, 5);
        QCOMPARE(ids(StorageService::searchMessages(words)), found);
    }

    // The index follows every change: an edited text is found by its new words only, a message
    // whose time changed once, a deleted one no more; the newest matches are the newest by time,
    // whatever order they arrived in.
    void searchFollowsChanges()
    {
        const DateTime now = DateTime::now();
        Message m = message(QStringLiteral("m"), QStringLiteral("c"), now);
        m.text = QStringLiteral("first words");
        StorageService::saveMessage(m);
        m.text = QStringLiteral("second thoughts");
        StorageService::saveMessage(m);
        QVERIFY(StorageService::searchMessages(QStringLiteral("first")).isEmpty());
        QCOMPARE(ids(StorageService::searchMessages(QStringLiteral("second"))), QStringList{"m"});
        m.sentAt = DateTime::fromMicrosecondsSinceEpoch(now.toMicrosecondsSinceEpoch() - 3'600'000'000);
        StorageService::saveMessage(m);
        QCOMPARE(ids(StorageService::searchMessages(QStringLiteral("second"))), QStringList{"m"});
        StorageService::deleteMessage(QStringLiteral("m"));
        QVERIFY(StorageService::searchMessages(QStringLiteral("second")).isEmpty());

        // Arrived newest first, as a catch-up may store them; one second apart, then two in one second.
        const qint64 at = now.toMicrosecondsSinceEpoch();
        for (const auto& [id, secondsAgo] : {std::pair{"newest", 0}, {"oldest", 3}, {"middle", 2}, {"later", 1}}) {
            Message late = message(QString::fromLatin1(id), QStringLiteral("c"),
                                   DateTime::fromMicrosecondsSinceEpoch(at - secondsAgo * 1'000'000LL));
            late.text = QStringLiteral("late words");
            StorageService::saveMessage(late);
        }
        QCOMPARE(ids(StorageService::searchMessages(QStringLiteral("late"), 3)),
                 (QStringList{"newest", "later", "middle"}));
    }

    // Two messages of one second 2^24 arrivals apart share a place in the index: both are stored,
    // the later takes the place, and saving either again still works.
    void aSharedPlaceInTheIndexKeepsTheMessages()
    {
        const DateTime at = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000);
        Message earlier = message(QStringLiteral("first"), QStringLiteral("c"), at);
        StorageService::saveMessage(earlier);
        StorageService::db().exec("UPDATE messages SET seq = 16777216 WHERE id = 'first'");
        Message later = message(QStringLiteral("second"), QStringLiteral("c"), at);
        StorageService::saveMessage(later); // seq 16777217: the same place as the first's entry
        QCOMPARE(ids(StorageService::getMessages(QStringLiteral("c"))), (QStringList{"first", "second"}));
        QCOMPARE(ids(StorageService::searchMessages(QStringLiteral("text"))), QStringList{"second"});
        later.text = QStringLiteral("text again");
        StorageService::saveMessage(later);
        earlier.text = QStringLiteral("text once more");
        StorageService::saveMessage(earlier);
        QCOMPARE(StorageService::getMessages(QStringLiteral("c")).size(), 2);
        QCOMPARE(ids(StorageService::searchMessages(QStringLiteral("again"))), QStringList{"second"});
    }

    // A database of a version before search, or whose index followed the rows' own order, gets
    // the index built anew from the rows it holds; one whose index was kept by trigger keeps it,
    // with the entries it lacks made.
    void searchIndexAfterAnUpgrade_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("oldIndex");
        QTest::newRow("before search") << 4 << QString();
        QTest::newRow("in the rows' order") << 5
                                            << "CREATE VIRTUAL TABLE messages_search USING fts5(text, tokenize = "
                                               "'unicode61 remove_diacritics 2'); INSERT INTO messages_search "
                                               "(rowid, text) SELECT rowid, text FROM messages";
        QTest::newRow("indexed by trigger")
            << 6
            << "CREATE VIRTUAL TABLE messages_search USING fts5(text, message_id UNINDEXED, tokenize = 'unicode61 "
               "remove_diacritics 2'); INSERT INTO messages_search (rowid, text, message_id) SELECT "
               "CAST(strftime('%s', substr(sent_at, 1, 19)) AS INTEGER) * 16777216 + seq, text, id FROM messages; "
               // its own place, so that an entry it made would show
               "CREATE TRIGGER messages_search_insert AFTER INSERT ON messages BEGIN INSERT INTO "
               "messages_search (rowid, text, message_id) SELECT -1, new.text, new.id; END";
        // A build of that time opened the database after a later one and saved without an entry.
        QTest::newRow("saved without an entry")
            << 6
            << "CREATE VIRTUAL TABLE messages_search USING fts5(text, message_id UNINDEXED, tokenize = 'unicode61 "
               "remove_diacritics 2')";
    }
    void searchIndexAfterAnUpgrade()
    {
        QFETCH(int, version);
        QFETCH(QString, oldIndex);
        const DateTime now = DateTime::now();
        StorageService::saveMessage(message(QStringLiteral("kept"), QStringLiteral("c"), now));
        {
            SQLite::Database& db = StorageService::db();
            db.exec("DROP TABLE messages_search");
            db.exec("DROP TRIGGER messages_search_delete");
            db.exec("DROP TRIGGER messages_search_update");
            if (!oldIndex.isEmpty())
                db.exec(oldIndex.toStdString());
            db.exec("PRAGMA user_version = " + std::to_string(version));
        }
        StorageService::setDatabasesDirectory(QString()); // closes it
        StorageService::setDatabasesDirectory(_dir->filePath(QStringLiteral("data")));
        QCOMPARE(StorageService::db().execAndGet("PRAGMA user_version").getInt(), StorageService::schemaVersion);
        QCOMPARE(ids(StorageService::searchMessages(QStringLiteral("text kept"))), QStringList{"kept"});
        StorageService::deleteMessage(QStringLiteral("kept"));
        QVERIFY(StorageService::searchMessages(QStringLiteral("kept")).isEmpty());
        // A message saved after the upgrade is indexed by its save alone.
        StorageService::saveMessage(message(QStringLiteral("new"), QStringLiteral("c"), now));
        QCOMPARE(ids(StorageService::searchMessages(QStringLiteral("text"))), QStringList{"new"});
        QCOMPARE(StorageService::db().execAndGet("SELECT count(*) FROM messages_search").getInt(), 1);
    }

    // A received mail's record: attempts counted until processing ends well, a failure kept.
    void inboundAttemptsAreRecorded()
    {
        const QString key = QStringLiteral("7 digest");
        QCOMPARE(StorageService::inboundAttempt(key).started, 0);
        StorageService::beginInboundAttempt(key);
        StorageService::beginInboundAttempt(key);
        QCOMPARE(StorageService::inboundAttempt(key).started, 2);
        QVERIFY(!StorageService::inboundAttempt(key).failed);
        StorageService::failInboundAttempt(key);
        StorageService::failInboundAttempt(QStringLiteral("8 never begun"));
        QVERIFY(StorageService::inboundAttempt(key).failed);
        QCOMPARE(StorageService::failedInboundCount(), 2);
        StorageService::finishInboundAttempt(key);
        QCOMPARE(StorageService::inboundAttempt(key).started, 0);
        QCOMPARE(StorageService::failedInboundCount(), 1);
    }

    // A batch's writes reach the disk together, and never wait past the next turn of the event
    // loop: what another connection sees is what a crash would leave.
    void batchedWritesReachTheDiskByTheNextTurnOfTheLoop()
    {
        const auto onDisk = [](const QString& chatId) {
            SQLite::Database other(StorageService::databasePath().toStdString(), SQLite::OPEN_READONLY);
            SQLite::Statement query(other, "SELECT count(*) FROM chats WHERE id = ?");
            query.bind(1, chatId.toStdString());
            query.executeStep();
            return query.getColumn(0).getInt() == 1;
        };
        StorageService::WriteBatch batch;
        batch.resume();
        StorageService::saveChat(chat(QStringLiteral("c1"), DateTime::now()));
        QVERIFY(StorageService::getChat(QStringLiteral("c1")));
        QVERIFY(!onDisk(QStringLiteral("c1")));
        QCoreApplication::processEvents();
        QVERIFY(onDisk(QStringLiteral("c1")));

        batch.resume();
        StorageService::saveChat(chat(QStringLiteral("c2"), DateTime::now()));
        StorageService::deleteHistory(); // a transaction of its own comes after the batch
        QVERIFY(!onDisk(QStringLiteral("c1")));
        batch.resume();
        StorageService::saveChat(chat(QStringLiteral("c3"), DateTime::now()));
        batch.commit();
        QVERIFY(onDisk(QStringLiteral("c3")));
    }

    // The mails under way are noted at once, batch or not, and a note left behind by a program that
    // ended inside them counts an attempt cut short for each: the note ends at an empty line, a
    // shorter note written over a longer one leaves the rest behind it, and a note of an older
    // build names one mail in its first line.
    void aMailLeftUnderWayCountsAsCutShort()
    {
        const QString key = QStringLiteral("9 digest");
        const QString note = QDir(_dir->filePath(QStringLiteral("data"))).filePath(QStringLiteral("inbound_under_way"));
        const auto noted = [&note] {
            QFile written(note);
            return written.open(QIODevice::ReadOnly) ? QString::fromUtf8(written.readAll()) : QStringLiteral("none");
        };
        // Another database read in between: the note is opened and read anew, as at a start.
        const auto nextStart = [this] {
            QTemporaryDir elsewhere;
            StorageService::setDatabasesDirectory(elsewhere.path());
            StorageService::inboundAttempt(QStringLiteral("other"));
            StorageService::setDatabasesDirectory(_dir->filePath(QStringLiteral("data")));
        };
        {
            StorageService::WriteBatch batch;
            batch.resume();
            StorageService::beginInboundAttempt(QStringLiteral("12345 a longer digest"));
            StorageService::finishInboundAttempt(QStringLiteral("12345 a longer digest"));
            StorageService::beginInboundAttempt(key);
            QCOMPARE(noted(), key + QStringLiteral("\n\nnger digest\n\n"));
        }
        nextStart();
        QCOMPARE(StorageService::inboundAttempt(key).started, 1);
        QVERIFY(noted().startsWith(u'\n'));
        StorageService::beginInboundAttempt(key);
        StorageService::finishInboundAttempt(key);
        QCOMPARE(StorageService::inboundAttempt(key).started, 0);
        QVERIFY(noted().startsWith(u'\n'));

        // Two under way at once, one of them ended: the other alone was cut short.
        const QString ahead = QStringLiteral("10 digest");
        StorageService::beginInboundAttempt(key);
        StorageService::beginInboundAttempt(ahead);
        StorageService::finishInboundAttempt(key);
        nextStart();
        QCOMPARE(StorageService::inboundAttempt(ahead).started, 1);
        QCOMPARE(StorageService::inboundAttempt(key).started, 0);

        for (const QByteArray& older : {key.toUtf8(), key.toUtf8() + "\nonger digest\n"}) {
            QFile written(note);
            QVERIFY(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
            written.write(older);
            written.close();
            StorageService::finishInboundAttempt(key);
            nextStart();
            QCOMPARE(StorageService::inboundAttempt(key).started, 1);
            QCOMPARE(StorageService::inboundAttempt(QStringLiteral("onger digest")).started, 0);
        }
    }

    void accountIsFoundByExactAddress()
    {
        const Account account{.email = QStringLiteral("Me@X.test"),
                              .displayName = QStringLiteral("Me"),
                              .imapHost = QStringLiteral("imap.x.test"),
                              .imapPort = 993,
                              .smtpHost = QStringLiteral("smtp.x.test"),
                              .smtpPort = 465,
                              .publicKey = QStringLiteral("KEY"),
                              .createdAt = DateTime::now()};
        StorageService::saveAccount(account);
        QCOMPARE(StorageService::loadAccount(QStringLiteral("Me@X.test"))->toMap(), account.toMap());
        QVERIFY(!StorageService::loadAccount(QStringLiteral("me@x.test")));
    }

    void contactsAreKeptInLowerCase()
    {
        StorageService::saveContact(
            {.email = QStringLiteral("Anna.B@Example.TEST"), .publicKey = QStringLiteral("K1")});
        const auto found = StorageService::getContact(QStringLiteral("ANNA.b@example.test"));
        QVERIFY(found);
        QCOMPARE(found->email, QStringLiteral("anna.b@example.test"));
        StorageService::saveContact(
            {.email = QStringLiteral("anna.b@example.test"), .publicKey = QStringLiteral("K2")});
        QCOMPARE(StorageService::getContact(QStringLiteral("anna.b@example.test"))->publicKey,
                 std::optional<QString>(QStringLiteral("K2")));
    }

    void savingTwiceKeepsOneRowWithTheLaterValues()
    {
        StorageService::saveMessage(message(QStringLiteral("m"), QStringLiteral("c"), DateTime::now()));
        Message second = message(QStringLiteral("m"), QStringLiteral("c"), DateTime::now());
        second.text = QStringLiteral("edited");
        second.status = MessageStatus::failed;
        StorageService::saveMessage(second);
        const auto messages = StorageService::getMessages(QStringLiteral("c"));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, std::optional<QString>(QStringLiteral("edited")));
        QCOMPARE(messages[0].status, MessageStatus::failed);
    }

    // The newest page, oldest first, and the older pages on demand.
    void messagesArePagedFromTheNewest()
    {
        const qint64 start = DateTime::now().toMicrosecondsSinceEpoch();
        for (int i = 0; i < 250; ++i)
            StorageService::saveMessage(message(QStringLiteral("m%1").arg(i, 3, 10, QChar(u'0')), QStringLiteral("c"),
                                                DateTime::fromMicrosecondsSinceEpoch(start + i * 1000)));
        StorageService::saveMessage(message(QStringLiteral("other"), QStringLiteral("d"), DateTime::now()));

        const auto newest = StorageService::getMessages(QStringLiteral("c"));
        QCOMPARE(newest.size(), 100);
        QCOMPARE(newest.first().id, QStringLiteral("m150"));
        QCOMPARE(newest.last().id, QStringLiteral("m249"));

        const auto older = StorageService::getMessagesBefore(newest.first());
        QCOMPARE(older.size(), 100);
        QCOMPARE(older.first().id, QStringLiteral("m050"));
        QCOMPARE(older.last().id, QStringLiteral("m149"));

        const auto oldest = StorageService::getMessagesBefore(older.first());
        QCOMPARE(ids(oldest).size(), 50);
        QCOMPARE(oldest.first().id, QStringLiteral("m000"));
        QVERIFY(StorageService::getMessagesBefore(oldest.first()).isEmpty());
    }

    void messagesOfTheSameMomentAreNotLostBetweenPages()
    {
        const DateTime same = DateTime::now();
        for (int i = 0; i < 150; ++i)
            StorageService::saveMessage(
                message(QStringLiteral("m%1").arg(i, 3, 10, QChar(u'0')), QStringLiteral("c"), same));
        const auto newest = StorageService::getMessages(QStringLiteral("c"));
        const auto older = StorageService::getMessagesBefore(newest.first());
        QCOMPARE(newest.size() + older.size(), 150);
        QCOMPARE(older.last().id, QStringLiteral("m049"));
    }

    // Within one second, messages go by when they were stored here, whatever their ids and
    // sub-second times say; a message saved again keeps its place; a page ends where the
    // order says.
    void sameSecondGoesByArrival_data()
    {
        QTest::addColumn<QStringList>("saved"); // "id@millisecond" in the order stored; "=id" saves it again
        QTest::addColumn<QStringList>("order");
        QTest::newRow("ids against arrival") << QStringList{"z@0", "a@0", "m@0"} << QStringList{"z", "a", "m"};
        QTest::newRow("own text with milliseconds, then a received whole second")
            << QStringList{"own@700", "received@0"} << QStringList{"own", "received"};
        QTest::newRow("saved again keeps its place")
            << QStringList{"first@0", "second@0", "=first"} << QStringList{"first", "second"};
        QTest::newRow("an earlier second stored later")
            << QStringList{"late@1500", "early@0", "also-late@1000"} << QStringList{"early", "late", "also-late"};
    }
    void sameSecondGoesByArrival()
    {
        QFETCH(QStringList, saved);
        QFETCH(QStringList, order);
        const qint64 second = DateTime::now().toMicrosecondsSinceEpoch() / 1000000 * 1000000;
        QHash<QString, Message> byId;
        for (const QString& entry : saved) {
            if (entry.startsWith(u'=')) {
                Message again = byId.value(entry.mid(1));
                again.status = MessageStatus::read;
                StorageService::saveMessage(again);
                continue;
            }
            const QString id = entry.section(u'@', 0, 0);
            const qint64 milliseconds = entry.section(u'@', 1).toLongLong();
            byId[id] =
                message(id, QStringLiteral("c"), DateTime::fromMicrosecondsSinceEpoch(second + milliseconds * 1000));
            StorageService::saveMessage(byId[id]);
        }
        const QList<Message> read = StorageService::getMessages(QStringLiteral("c"));
        QCOMPARE(ids(read), order);
        QCOMPARE(ids(StorageService::getMessagesBefore(read.last())), order.mid(0, order.size() - 1));
    }

    void statusUpdateTouchesOnlyTheStatus()
    {
        Message m = message(QStringLiteral("m"), QStringLiteral("c"), DateTime::now());
        m.mediaLocalPath = QStringLiteral("/tmp/x");
        StorageService::saveMessage(m);
        StorageService::updateMessageStatus(QStringLiteral("m"), MessageStatus::delivered);
        const Message read = StorageService::getMessages(QStringLiteral("c")).first();
        QCOMPARE(read.status, MessageStatus::delivered);
        QCOMPARE(read.copyWith({.status = MessageStatus::sent}).toMap(), m.toMap());
    }

    void markingReadMovesTheChatToTheTop()
    {
        StorageService::saveChat(chat(QStringLiteral("older"), daysAgo(2)));
        Chat unread = chat(QStringLiteral("newer"), daysAgo(1));
        StorageService::saveChat(unread);
        StorageService::saveChat(chat(QStringLiteral("oldest"), daysAgo(3)).copyWith({.unreadCount = 5}));
        QCOMPARE(StorageService::getAllChats().first().id, QStringLiteral("newer"));
        StorageService::updateChatUnreadCount(QStringLiteral("oldest"));
        const auto chats = StorageService::getAllChats();
        QCOMPARE(chats.first().id, QStringLiteral("oldest"));
        QCOMPARE(chats.first().unreadCount, 0);
        QVERIFY(!chats.first().lastMessage);
    }

    void deletingChats()
    {
        StorageService::saveChat(chat(QStringLiteral("direct"), DateTime::now()));
        StorageService::saveChat(chat(QStringLiteral("group"), DateTime::now()));
        StorageService::saveMessage(message(QStringLiteral("m1"), QStringLiteral("direct"), DateTime::now()));
        StorageService::saveMessage(message(QStringLiteral("m2"), QStringLiteral("group"), DateTime::now()));
        StorageService::saveContact({.email = QStringLiteral("b@x.test")});

        StorageService::deleteChat(QStringLiteral("group"), std::nullopt);
        QVERIFY(!StorageService::getChat(QStringLiteral("group")));
        QVERIFY(StorageService::getMessages(QStringLiteral("group")).isEmpty());
        QVERIFY(StorageService::getContact(QStringLiteral("b@x.test")));

        StorageService::deleteChat(QStringLiteral("direct"), QStringLiteral("b@x.test"));
        QVERIFY(!StorageService::getChat(QStringLiteral("direct")));
        QVERIFY(!StorageService::getContact(QStringLiteral("b@x.test")));
    }

    void unreadableRowFails()
    {
        StorageService::saveMessage(message(QStringLiteral("m"), QStringLiteral("c"), DateTime::now()));
        StorageService::db().exec("UPDATE messages SET type = 'sticker'");
        QVERIFY_THROWS_EXCEPTION(AppError, StorageService::getMessages(QStringLiteral("c")));
    }

    void notNullColumnRefusesTheEmptyValue()
    {
        StorageService::db().exec("DELETE FROM chats");
        QVERIFY_THROWS_EXCEPTION(SQLite::Exception,
                                 StorageService::db().exec("INSERT INTO chats (id, type) VALUES ('x', 'direct')"));
    }

    void oldMediaIsCleanedUp()
    {
        QCOMPARE(StorageService::getMediaCacheSize(), 0);
        const QString recentFile = OwnFiles::keep(QStringLiteral("recent.jpg"), QByteArray(1000, 'x'));
        const QString oldFile = OwnFiles::keep(QStringLiteral("old.jpg"), QByteArray(1000, 'x'));
        // A path an earlier version stored for a file in the user's own folders: never removed.
        const QString usersFile = _dir->filePath(QStringLiteral("tax_return.pdf"));
        QFile f(usersFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1000, 'x'));
        f.close();
        Message users = message(QStringLiteral("users"), QStringLiteral("d"), daysAgo(30));
        users.mediaLocalPath = usersFile;
        StorageService::saveMessage(users);
        Message gone = message(QStringLiteral("gone"), QStringLiteral("c"), daysAgo(10));
        gone.mediaLocalPath = _dir->filePath(QStringLiteral("never-there.jpg"));
        Message old = message(QStringLiteral("old"), QStringLiteral("c"), daysAgo(9));
        old.mediaLocalPath = oldFile;
        Message recent = message(QStringLiteral("recent"), QStringLiteral("c"), daysAgo(3));
        recent.mediaLocalPath = recentFile;
        Message twice = message(QStringLiteral("twice"), QStringLiteral("c"), daysAgo(1));
        twice.mediaLocalPath = recentFile;
        for (const Message& m : {gone, old, recent, twice})
            StorageService::saveMessage(m);

        QCOMPARE(StorageService::getMediaCacheSize(), 4000); // a shared file counts twice, a missing one not
        QCOMPARE(StorageService::getMediaOlderThan(7).size(), 3);
        StorageService::deleteOldMedia(7);
        QVERIFY(!QFile::exists(oldFile));
        QVERIFY(QFile::exists(usersFile));
        QVERIFY(QFile::exists(recentFile));
        QCOMPARE(StorageService::getMediaOlderThan(7).size(), 0);
        const auto messages = StorageService::getMessages(QStringLiteral("c"));
        QCOMPARE(messages.size(), 4);
        QVERIFY(!messages[0].mediaLocalPath);
        QVERIFY(messages[0].text);
        QCOMPARE(messages[2].mediaLocalPath, std::optional<QString>(recentFile));
        QCOMPARE(StorageService::getMediaOlderThan(0).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestStorageService)
#include "test_storage_service.moc"
