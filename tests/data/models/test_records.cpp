#include "data/models/account.h"
#include "data/models/chat.h"
#include "data/models/contact.h"
#include "data/models/message.h"

#include <QtTest>

namespace {

QStringList keysOf(const StoredMap& map)
{
    QStringList keys;
    for (const auto& [key, value] : map.entries())
        keys << key;
    return keys;
}

DateTime localTime(int y, int mo, int d, int h, int mi, int s, int ms, int us = 0)
{
    return DateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime), us);
}

Message sampleMessage()
{
    return {.id = QStringLiteral("m1"),
            .chatId = QStringLiteral("a@x.test:b@x.test"),
            .fromEmail = QStringLiteral("a@x.test"),
            .toEmail = QStringLiteral("b@x.test"),
            .text = QStringLiteral("hi"),
            .type = MessageType::keyExchangeRequest,
            .status = MessageStatus::delivered,
            .sentAt = localTime(2026, 3, 4, 5, 6, 7, 8, 9),
            .isEncrypted = true,
            .isOutgoing = false,
            .mediaSizeBytes = 12345,
            .imapUid = 77};
}

Chat sampleChat()
{
    return {.id = QStringLiteral("a@x.test:b@x.test"),
            .type = ChatType::direct,
            .memberEmails = {QStringLiteral("A@x.test"), QStringLiteral("b@x.test")},
            .unreadCount = 3,
            .imapFolder = QStringLiteral("INBOX/Chats/b@x_test"),
            .isEncrypted = true,
            .updatedAt = localTime(2026, 1, 2, 3, 4, 5, 600)};
}

} // namespace

class TestRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void storedDateTimeForms_data()
    {
        QTest::addColumn<DateTime>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("milliseconds") << localTime(2026, 12, 16, 9, 5, 7, 42) << "2026-12-16T09:05:07.042";
        QTest::newRow("microseconds") << localTime(2026, 12, 16, 9, 5, 7, 42, 5) << "2026-12-16T09:05:07.042005";
        QTest::newRow("whole second") << localTime(2001, 1, 1, 0, 0, 0, 0) << "2001-01-01T00:00:00.000";
        QTest::newRow("utc") << DateTime(QDateTime(QDate(2026, 6, 1), QTime(23, 59, 59, 999), Qt::UTC), 1)
                             << "2026-06-01T23:59:59.999001Z";
    }
    void storedDateTimeForms()
    {
        QFETCH(DateTime, value);
        QFETCH(QString, text);
        QCOMPARE(value.toIsoString(), text);
        const auto parsed = DateTime::parse(text);
        QVERIFY(parsed);
        QCOMPARE(parsed->toIsoString(), text);
        QVERIFY(*parsed == value);
    }

    void parsesOtherIsoForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::newRow("date only") << "2026-12-16" << "2026-12-16T00:00:00.000";
        QTest::newRow("blank separator") << "2026-12-16 10:11:12" << "2026-12-16T10:11:12.000";
        QTest::newRow("long fraction is cut") << "2026-12-16T10:11:12.1234567" << "2026-12-16T10:11:12.123456";
        QTest::newRow("offset becomes utc") << "2026-12-16T10:11:12+02:30" << "2026-12-16T07:41:12.000Z";
        QTest::newRow("negative offset") << "2026-12-16T23:00:00-0100" << "2026-12-17T00:00:00.000Z";
        QTest::newRow("lower-case zone") << "2026-12-16T10:11:12.000z"
                                         << "2026-12-16T10:11:12.000Z";
    }
    void parsesOtherIsoForms()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        const auto parsed = DateTime::parse(text);
        QVERIFY(parsed);
        QCOMPARE(parsed->toIsoString(), stored);
    }

    void refusesBadDateTimes_data()
    {
        QTest::addColumn<QString>("text");
        for (const char* bad : {"", "yesterday", "2026-13-01", "2026-02-30T00:00:00", "2026-01-01T25:00:00",
                                "2026-01-01T10:00:00 garbage", "2026-01-01T10:00:00+1",
                                // shaped as stored, yet no date and time
                                "2026-02-30T10:11:12.000", "2026-01-01T24:00:00.000Z", "2026-01-01x10:00:00.000",
                                "2026-01-01T10:00:00.0a0", "2026-01-01T10:00:00.000123Z1", "2026-01-01T10:60:00.000"})
            QTest::newRow(bad) << QString::fromLatin1(bad);
    }
    void refusesBadDateTimes()
    {
        QFETCH(QString, text);
        QVERIFY(!DateTime::parse(text));
    }

    void messageRoundTripsInFieldOrder()
    {
        const Message message = sampleMessage();
        const StoredMap map = message.toMap();
        QCOMPARE(keysOf(map),
                 QStringList({"id", "chat_id", "from_email", "to_email", "text", "type", "status", "sent_at",
                              "is_encrypted", "is_outgoing", "media_url", "media_thumb_url", "media_local_path",
                              "media_type", "media_size_bytes", "reply_to_message_id", "reply_to_text",
                              "imap_uid"}));
        QCOMPARE(map.value("type"), QVariant(QStringLiteral("keyExchangeRequest")));
        QCOMPARE(map.value("status"), QVariant(QStringLiteral("delivered")));
        QCOMPARE(map.value("sent_at"), QVariant(QStringLiteral("2026-03-04T05:06:07.008009")));
        QCOMPARE(map.value("is_encrypted"), QVariant(qint64(1)));
        QCOMPARE(map.value("is_outgoing"), QVariant(qint64(0)));
        QVERIFY(map.value("media_url").isNull());
        QCOMPARE(Message::fromMap(map).toMap(), map);
    }

    void chatAndAccountAndContactRoundTrip()
    {
        const StoredMap chat = sampleChat().toMap();
        QCOMPARE(keysOf(chat), QStringList({"id", "type", "group_name", "member_emails", "unread_count",
                                            "imap_folder", "is_encrypted", "is_system", "updated_at"}));
        QCOMPARE(chat.value("member_emails"), QVariant(QStringLiteral("A@x.test,b@x.test")));
        QCOMPARE(Chat::fromMap(chat).toMap(), chat);

        const Account account{.email = QStringLiteral("me@x.test"),
                              .displayName = QStringLiteral("me"),
                              .imapHost = QStringLiteral("imap.x.test"),
                              .imapPort = 993,
                              .smtpHost = QStringLiteral("smtp.x.test"),
                              .smtpPort = 465,
                              .createdAt = localTime(2026, 1, 1, 0, 0, 0, 0)};
        QCOMPARE(keysOf(account.toMap()), QStringList({"email", "display_name", "imap_host", "imap_port",
                                                       "smtp_host", "smtp_port", "public_key", "created_at"}));
        QCOMPARE(Account::fromMap(account.toMap()).toMap(), account.toMap());

        const Contact contact = Contact{.email = QStringLiteral("b@x.test")}.copyWith(QStringLiteral("KEY="));
        QCOMPARE(keysOf(contact.toMap()), QStringList({"email", "display_name", "public_key", "last_seen", "is_blocked"}));
        QVERIFY(contact.toMap().value("last_seen").isNull());
        QCOMPARE(contact.toMap().value("is_blocked"), QVariant(qint64(0)));
        QCOMPARE(Contact::fromMap(contact.toMap()).toMap(), contact.toMap());
    }

    void memberListEdges_data()
    {
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QStringList>("readBack");
        QTest::newRow("empty list reads back as one empty member") << QStringList() << QStringList({""});
        QTest::newRow("a comma splits a member") << QStringList({"a,b@x.test", "c@x.test"})
                                                 << QStringList({"a", "b@x.test", "c@x.test"});
    }
    void memberListEdges()
    {
        QFETCH(QStringList, members);
        QFETCH(QStringList, readBack);
        Chat chat = sampleChat();
        chat.memberEmails = members;
        QCOMPARE(Chat::fromMap(chat.toMap()).memberEmails, readBack);
    }

    void flagsAreSetOnlyByExactlyOne_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("set");
        QTest::newRow("1") << QVariant(qint64(1)) << true;
        QTest::newRow("0") << QVariant(qint64(0)) << false;
        QTest::newRow("2") << QVariant(qint64(2)) << false;
        QTest::newRow("-1") << QVariant(qint64(-1)) << false;
        QTest::newRow("empty") << QVariant() << false;
        QTest::newRow("text 1") << QVariant(QStringLiteral("1")) << false;
    }
    void flagsAreSetOnlyByExactlyOne()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, set);
        StoredMap map = sampleChat().toMap();
        map.insert("is_system", stored);
        map.insert("is_encrypted", stored);
        QCOMPARE(Chat::fromMap(map).isSystem, set);
        QCOMPARE(Chat::fromMap(map).isEncrypted, set);
    }

    void chatWithoutSystemColumnIsNotSystem()
    {
        const StoredMap full = sampleChat().toMap();
        StoredMap map;
        for (const auto& [key, value] : full.entries()) {
            if (key != u"is_system")
                map.insert(key, value);
        }
        QVERIFY(!Chat::fromMap(map).isSystem);
    }

    void unreadableRowsFail_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown type") << "type" << QVariant(QStringLiteral("sticker")) << "No enum value with that name";
        QTest::newRow("type by type name") << "type" << QVariant(QStringLiteral("MessageType.text"))
                                           << "No enum value with that name";
        QTest::newRow("unknown status") << "status" << QVariant(QStringLiteral("Sent")) << "No enum value with that name";
        QTest::newRow("missing id") << "id" << QVariant() << "Missing value for \"id\"";
        QTest::newRow("id of the wrong kind") << "id" << QVariant(qint64(5)) << "Expected text for \"id\"";
        QTest::newRow("uid of the wrong kind") << "imap_uid" << QVariant(QStringLiteral("5"))
                                               << "Expected an integer for \"imap_uid\"";
        QTest::newRow("bad date") << "sent_at" << QVariant(QStringLiteral("soon")) << "Invalid date-time for \"sent_at\"";
    }
    void unreadableRowsFail()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, error);
        StoredMap map = sampleMessage().toMap();
        map.insert(key, stored);
        try {
            Message::fromMap(map);
            QFAIL("the row must not be readable");
        } catch (const AppError& e) {
            QCOMPARE(e.message(), error);
        }
    }

    void partnerEmail_data()
    {
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QString>("partner");
        QTest::newRow("own address in another case") << QStringList({"ME@x.test", "You@x.test"}) << "You@x.test";
        QTest::newRow("partner first") << QStringList({"you@x.test", "me@x.test"}) << "you@x.test";
        QTest::newRow("own address alone") << QStringList({"Me@X.test"}) << "Me@X.test";
    }
    void partnerEmail()
    {
        QFETCH(QStringList, members);
        QFETCH(QString, partner);
        Chat chat = sampleChat();
        chat.memberEmails = members;
        QCOMPARE(chat.partnerEmail(QStringLiteral("me@x.test")), std::optional<QString>(partner));
        chat.type = ChatType::group;
        QCOMPARE(chat.partnerEmail(QStringLiteral("me@x.test")), std::nullopt);
    }

    void copyWithKeepsWhatIsNotGiven()
    {
        const Chat chat = sampleChat().copyWith({.lastMessage = sampleMessage()});
        const Chat read = chat.copyWith({.unreadCount = 0});
        QCOMPARE(read.unreadCount, 0);
        QVERIFY(read.lastMessage);
        QCOMPARE(read.lastMessage->id, QStringLiteral("m1"));
        QVERIFY(read.updatedAt == chat.updatedAt);

        const Message failed = sampleMessage().copyWith({.status = MessageStatus::failed});
        QCOMPARE(failed.status, MessageStatus::failed);
        QCOMPARE(failed.copyWith({.mediaLocalPath = QStringLiteral("/tmp/f")}).status, MessageStatus::failed);
    }

    void contactName_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<std::optional<QString>>("displayName");
        QTest::addColumn<QString>("name");
        QTest::newRow("local part") << "anna.b@x.test" << std::optional<QString>() << "anna.b";
        QTest::newRow("no at-sign") << "anna" << std::optional<QString>() << "anna";
        QTest::newRow("first at-sign") << "a@b@x.test" << std::optional<QString>() << "a";
        QTest::newRow("display name") << "anna@x.test" << std::optional<QString>("Anna") << "Anna";
    }
    void contactName()
    {
        QFETCH(QString, email);
        QFETCH(std::optional<QString>, displayName);
        QFETCH(QString, name);
        QCOMPARE((Contact{.email = email, .displayName = displayName}.name()), name);
    }

    void enumerationTexts()
    {
        QCOMPARE(enumLogText(ConnectionStatus::kickedOut), QStringLiteral("ConnectionStatus.kickedOut"));
        QCOMPARE(enumFromName<MessageStatus>(QStringLiteral("failed")), MessageStatus::failed);
        QCOMPARE(int(enumFromName<MessageType>(QStringLiteral("system"))), 8);
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
