/*
 * Tests the IMAP reading code from raw bytes up to typed results. A framer finds where a response
 * ends, ImapParser::parse turns those bytes into a tree of values, and further readers turn the
 * tree into a fetched message, a mailbox or search results. The describe() helpers flatten a
 * parsed response into one line, so table rows can state the expected outcome as text. Sequence
 * sets and mailbox name encoding are tested on their own, as they work without a response.
 */
#include "mail/imap/imap_parser.h"
#include "mail/imap/mailbox_name.h"

#include <QtTest>

namespace {

// A compact text form of a value tree, for table rows.
QByteArray describe(const ImapValue& value)
{
    // Kinds differ by form: bare text for an atom, quotes for a string, parentheses for a list, so
    // an empty list prints as () and not as NIL. Text inside quotes is not escaped again: a string
    // holding a"b\c prints as "a"b\c".
    switch (value.kind) {
    case ImapValue::Kind::nil:
        return "NIL";
    case ImapValue::Kind::atom:
        return value.text;
    case ImapValue::Kind::string:
        return '"' + value.text + '"';
    case ImapValue::Kind::list: {
        QByteArrayList items;
        for (const ImapValue& item : value.items)
            items << describe(item);
        return '(' + items.join(' ') + ')';
    }
    }
    return {};
}

// Parts follow a fixed order: tag or star, number, keyword, bracketed code, then text or values.
// Absent parts leave no trace, so * 23 EXISTS becomes "* #23 EXISTS".
QByteArray describe(const ImapResponse& response)
{
    QByteArray out;
    switch (response.kind) {
    case ImapResponse::Kind::tagged:
        out = "tag=" + response.tag;
        break;
    case ImapResponse::Kind::untagged:
        out = "*";
        break;
    // Returns early, so only the text is shown. The space belongs to the prefix, which is why a
    // bare + prints as "+ ".
    case ImapResponse::Kind::continuation:
        return "+ " + response.text.toUtf8();
    }
    if (response.number)
        out += " #" + QByteArray::number(*response.number);
    out += ' ' + response.keyword;
    if (!response.code.isEmpty())
        out += " [" + response.code + (response.codeArguments.isEmpty() ? "" : ' ' + response.codeArguments) + ']';
    // A status ends in free text, printed in place of the values. When a number is present the
    // values are listed instead.
    if (response.isStatus() && !response.number)
        return out + " text=" + response.text.toUtf8();
    for (const ImapValue& value : response.values)
        out += ' ' + describe(value);
    return out;
}

using Framer = ImapParser::ResponseFramer;

// The length of the first complete response, -1 while more bytes are needed.
int frameLength(QByteArrayView buffer)
{
    // A new framer with default limits scans from the first byte. Every status but complete gives
    // -1, so a response refused for its size looks the same here as an unfinished one; limits()
    // compares the status itself.
    Framer framer;
    return framer.scan(buffer) == Framer::Status::complete ? int(framer.position()) : -1;
}

} // namespace

// Qt Test runs each private slot as a test. A slot with the suffix _data runs first and fills a
// table, then its namesake runs once per row and fetches the columns by name, so the names and
// column types have to agree.
class TestImapParser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void framing_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<int>("length"); // -1: more bytes needed
        QTest::newRow("one line") << QByteArray("* 3 EXISTS\r\n* 4 EXISTS\r\n") << 12;
        QTest::newRow("no line break yet") << QByteArray("* 3 EXIS") << -1;
        QTest::newRow("bare LF") << QByteArray("* OK hi\n") << 8;
        // The literal starts at byte 23, its five bytes lead to 28, and the parenthesis with CR LF
        // makes 31. The line break inside the literal counts as data, and rest lies beyond the
        // frame.
        QTest::newRow("literal complete") << QByteArray("* 1 FETCH (BODY[] {5}\r\nab\r\nc)\r\nrest") << 31;
        QTest::newRow("literal still arriving") << QByteArray("* 1 FETCH (BODY[] {50}\r\nabc") << -1;
        QTest::newRow("literal holding a line break is not the end")
            << QByteArray("* 1 FETCH (BODY[] {2}\r\n\r\n)\r\n") << 28;
        // Braces within quotes announce no literal, so the frame ends at the first line break, at
        // 22, and xyz stays outside.
        QTest::newRow("brace inside a quoted string") << QByteArray("* LIST () \"/\" \"a{3}\"\r\nxyz") << 22;
        QTest::newRow("non-synchronizing literal") << QByteArray("* 1 FETCH (BODY[] {1+}\r\nx)\r\n") << 28;
        QTest::newRow("literal inside ENVELOPE")
            << QByteArray("* 1 FETCH (ENVELOPE (NIL {3}\r\nabc NIL NIL NIL NIL NIL NIL NIL NIL))\r\n") << 69;
    }
    void framing()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(int, length);
        QCOMPARE(frameLength(buffer), length);
        // Handed over a byte at a time, the scan resumes where it stopped and finds the same end.
        Framer framer;
        auto status = Framer::Status::incomplete;
        // Each prefix starts at byte 0, so position() remains an offset from the start of the
        // response and not from the newest byte. The loop stops at complete, before any bytes that
        // follow the response.
        for (qsizetype seen = 1; seen <= buffer.size() && status == Framer::Status::incomplete; ++seen)
            status = framer.scan(QByteArrayView(buffer).first(seen));
        QCOMPARE(status == Framer::Status::complete ? int(framer.position()) : -1, length);
    }

    void incompleteLiteralTellsWhatIsNeeded()
    {
        const QByteArray start("* 1 FETCH (BODY[] {10}\r\nabc");
        Framer framer;
        QCOMPARE(framer.scan(start), Framer::Status::incomplete);
        // The literal starts at byte 24 and 10 bytes are announced. The position is therefore 34
        // although the buffer holds only 27 bytes, which tells a caller how much data the next
        // scan needs.
        QCOMPARE(framer.position(), qsizetype(24 + 10));
    }

    // A server may announce or send anything: past the limits the framer says so at once, without
    // waiting for (or holding) the bytes.
    void limits_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<Framer::Status>("status");
        // The buffer ends right after the announcement, so the refusal rests on the announced
        // number alone. A length equal to the cap is accepted and waits for its data.
        QTest::newRow("literal over the cap")
            << QByteArray("* LIST () \"/\" {99999999999}\r\n") << Framer::Status::literalTooLarge;
        QTest::newRow("literal at the cap") << QByteArray("* 1 FETCH (BODY[] {1024}\r\n") << Framer::Status::incomplete;
        QTest::newRow("line over the cap") << QByteArray(2049, 'x') << Framer::Status::lineTooLong;
        QTest::newRow("line at the cap") << QByteArray(2048, 'x') << Framer::Status::incomplete;
        QTest::newRow("quoted line over the cap")
            << "* LIST () \"/\" \"" + QByteArray(2048, 'x') << Framer::Status::lineTooLong;
        // Each literal keeps to its own cap of 1024, but with A and B holding 2048 bytes, C would
        // take the total past 3072. The response as a whole is refused before any byte of C
        // arrives.
        QTest::newRow("literals past the response cap") << "* 1 FETCH (A {1024}\r\n" + QByteArray(1024, 'a') +
                                                               " B {1024}\r\n" + QByteArray(1024, 'b') + " C {1024}\r\n"
                                                        << Framer::Status::responseTooLarge;
    }
    void limits()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(Framer::Status, status);
        Framer framer({.literal = 1024, .line = 2048});
        QCOMPARE(framer.scan(buffer), status);
    }

    void responses_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("tagged ok") << QByteArray("a1 OK LOGIN completed\r\n")
                                   << QByteArray("tag=a1 OK text=LOGIN completed");
        QTest::newRow("already exists") << QByteArray("a2 NO [ALREADYEXISTS] Mailbox already exists\r\n")
                                        << QByteArray("tag=a2 NO [ALREADYEXISTS] text=Mailbox already exists");
        QTest::newRow("capability code") << QByteArray("* OK [CAPABILITY IMAP4rev1 IDLE LITERAL+] Dovecot ready.\r\n")
                                         << QByteArray("* OK [CAPABILITY IMAP4rev1 IDLE LITERAL+] text=Dovecot ready.");
        QTest::newRow("uidnext") << QByteArray("* OK [UIDNEXT 42] Predicted next UID\r\n")
                                 << QByteArray("* OK [UIDNEXT 42] text=Predicted next UID");
        QTest::newRow("appenduid") << QByteArray("a3 OK [APPENDUID 1700 9] Append completed.\r\n")
                                   << QByteArray("tag=a3 OK [APPENDUID 1700 9] text=Append completed.");
        QTest::newRow("exists") << QByteArray("* 23 EXISTS\r\n") << QByteArray("* #23 EXISTS");
        QTest::newRow("expunge") << QByteArray("* 4 EXPUNGE\r\n") << QByteArray("* #4 EXPUNGE");
        QTest::newRow("capability") << QByteArray("* CAPABILITY IMAP4rev1 MOVE UIDPLUS\r\n")
                                    << QByteArray("* CAPABILITY IMAP4rev1 MOVE UIDPLUS");
        QTest::newRow("list") << QByteArray("* LIST (\\HasNoChildren) \"/\" INBOX\r\n")
                              << QByteArray("* LIST (\\HasNoChildren) \"/\" INBOX");
        QTest::newRow("list without hierarchy")
            << QByteArray("* LIST (\\Noselect) NIL \"\"\r\n") << QByteArray("* LIST (\\Noselect) NIL \"\"");
        QTest::newRow("list with literal name")
            << QByteArray("* LIST () \".\" {5}\r\nIn Bx\r\n") << QByteArray("* LIST () \".\" \"In Bx\"");
        QTest::newRow("quoted escapes") << QByteArray("* LIST () \"/\" \"a\\\"b\\\\c\"\r\n")
                                        << QByteArray("* LIST () \"/\" \"a\"b\\c\"");
        QTest::newRow("empty search") << QByteArray("* SEARCH\r\n") << QByteArray("* SEARCH");
        QTest::newRow("search") << QByteArray("* SEARCH 2 10 11\r\n") << QByteArray("* SEARCH 2 10 11");
        QTest::newRow("idling") << QByteArray("+ idling\r\n") << QByteArray("+ idling");
        QTest::newRow("bare continuation") << QByteArray("+\r\n") << QByteArray("+ ");
        QTest::newRow("bye") << QByteArray("* BYE Shutting down\r\n") << QByteArray("* BYE text=Shutting down");
        QTest::newRow("section with spaces")
            << QByteArray("* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM)] {2}\r\nab)\r\n")
            << QByteArray("* #1 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM)] \"ab\")");
        // Atoms print as they were sent, so NIL in the expected text shows that nil and Nil were
        // read as the nil kind and not as atoms.
        QTest::newRow("nil in any case") << QByteArray("* 1 FETCH (X nil Y Nil)\r\n")
                                         << QByteArray("* #1 FETCH (X NIL Y NIL)");
    }
    void responses()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, expected);
        // The framer has to claim the whole row, so parse() gets just the bytes the framer would
        // cut out. QVERIFY leaves the test when parse() gives nothing, before the dereference.
        QCOMPARE(frameLength(raw), int(raw.size()));
        const auto parsed = ImapParser::parse(raw);
        QVERIFY(parsed);
        QCOMPARE(describe(*parsed), expected);
    }

    void malformedGivesNothing_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("unclosed list") << QByteArray("* 1 FETCH (UID 4\r\n");
        QTest::newRow("unclosed quote") << QByteArray("* LIST () \"/\" \"abc\r\n");
        QTest::newRow("literal longer than the data") << QByteArray("* 1 FETCH (BODY[] {99}\r\nab)\r\n");
        QTest::newRow("tagged without status") << QByteArray("a1 FETCH\r\n");
        QTest::newRow("empty") << QByteArray("\r\n");
        QTest::newRow("stray close") << QByteArray("* 1 FETCH )\r\n");
    }
    void malformedGivesNothing()
    {
        QFETCH(QByteArray, raw);
        QVERIFY(!ImapParser::parse(raw));
    }

    void fetchWithEverything()
    {
        // Literal lengths must match their data: "Brivolan [a:b]" is 14 bytes, and Hello, CR LF
        // and Body make 5 + 2 + 4 = 11. Envelope fields go by position: date, subject, from,
        // sender, reply-to, to, cc, bcc, in-reply-to, message-id. Dropping one NIL would shift all
        // fields after it.
        const QByteArray raw =
            "* 12 FETCH (UID 4827 FLAGS (\\Seen $Forwarded) ENVELOPE (\"Wed, 16 Dec 2026 10:00:00 +0000\" "
            "{14}\r\nBrivolan [a:b] ((\"Anna\" NIL \"anna\" \"x.test\")) NIL NIL ((NIL NIL \"bob\" \"y.test\")) "
            "NIL NIL NIL \"<id@x.test>\") BODY[] {11}\r\nHello\r\nBody)\r\n";
        const auto response = ImapParser::parse(raw);
        QVERIFY(response);
        const auto message = ImapParser::fetch(*response);
        QVERIFY(message);
        QCOMPARE(message->sequence, 12);
        QCOMPARE(message->uid, std::optional<qint64>(4827));
        QVERIFY(message->hasFlag("\\seen"));
        QVERIFY(message->envelope);
        QCOMPARE(message->envelope->subject, QByteArray("Brivolan [a:b]"));
        QCOMPARE(message->envelope->from.size(), 1);
        QCOMPARE(message->envelope->from[0].address(), QStringLiteral("anna@x.test"));
        QCOMPARE(message->envelope->from[0].name, QByteArray("Anna"));
        QCOMPARE(message->envelope->to[0].address(), QStringLiteral("bob@y.test"));
        QCOMPARE(message->envelope->messageId, QByteArray("<id@x.test>"));
        QCOMPARE(message->body, std::optional<QByteArray>("Hello\r\nBody"));
    }

    void awkwardEnvelopes_data()
    {
        QTest::addColumn<QByteArray>("fromList");
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("NIL") << QByteArray("NIL") << QStringList();
        QTest::newRow("() where NIL is expected") << QByteArray("()") << QStringList();
        // An entry with a mailbox part but no host opens a group, here team, and an entry of four
        // NILs closes it. Neither is an address, so only the two members are expected.
        QTest::newRow("group syntax")
            << QByteArray(
                   "((NIL NIL \"team\" NIL)(\"A\" NIL \"a\" \"x.test\")(NIL NIL \"b\" \"x.test\")(NIL NIL NIL NIL))")
            << QStringList({"a@x.test", "b@x.test"});
        QTest::newRow("literal name") << QByteArray("(({3}\r\nAnn NIL \"ann\" \"x.test\"))")
                                      << QStringList({"ann@x.test"});
    }
    void awkwardEnvelopes()
    {
        QFETCH(QByteArray, fromList);
        QFETCH(QStringList, addresses);
        const QByteArray raw = "* 1 FETCH (ENVELOPE (NIL \"s\" " + fromList + " NIL NIL NIL NIL NIL NIL NIL))\r\n";
        const auto message = ImapParser::fetch(*ImapParser::parse(raw));
        QVERIFY(message && message->envelope);
        QStringList found;
        for (const ImapAddress& address : message->envelope->from)
            found << address.address();
        QCOMPARE(found, addresses);
    }

    void fetchWithoutUidAndHeaderSection()
    {
        const auto message = ImapParser::fetch(*ImapParser::parse("* 7 FETCH (FLAGS () BODY[HEADER] {4}\r\nA: b)\r\n"));
        QVERIFY(message);
        QVERIFY(!message->uid);
        QCOMPARE(message->header, std::optional<QByteArray>("A: b"));
        QVERIFY(!message->body);
    }

    void fetchOfNamedHeaderFieldsAndSize()
    {
        const auto message = ImapParser::fetch(*ImapParser::parse(
            "* 7 FETCH (UID 9 RFC822.SIZE 70000000 BODY[HEADER.FIELDS (SUBJECT X-SC-TYPE)]<0> {12}\r\nSubject: x\r\n)\r\n"));
        QVERIFY(message);
        QCOMPARE(message->size, std::optional<qint64>(70'000'000));
        QCOMPARE(message->header, std::optional<QByteArray>("Subject: x\r\n"));
    }

    // What a command asked for, to match the server's answers against.
    void sequenceSets_data()
    {
        QTest::addColumn<QByteArray>("set");
        QTest::addColumn<QList<qint64>>("inside");
        QTest::addColumn<QList<qint64>>("outside");
        QTest::newRow("one") << QByteArray("7") << QList<qint64>{7} << QList<qint64>{6, 8};
        QTest::newRow("ranges and single") << QByteArray("3:5,9") << QList<qint64>{3, 4, 5, 9} << QList<qint64>{2, 6, 8, 10};
        QTest::newRow("range written high to low") << QByteArray("5:3") << QList<qint64>{3, 5} << QList<qint64>{6};
        // The set does not know the highest number in the mailbox, so a star leaves the range open
        // above. A lone star therefore has to accept 1 as well as 1000000000.
        QTest::newRow("to the end") << QByteArray("7:*") << QList<qint64>{7, 1'000'000'000} << QList<qint64>{6};
        QTest::newRow("the last, whichever it is") << QByteArray("*") << QList<qint64>{1, 1'000'000'000} << QList<qint64>{};
    }
    void sequenceSets()
    {
        QFETCH(QByteArray, set);
        QFETCH(QList<qint64>, inside);
        QFETCH(QList<qint64>, outside);
        const auto parsed = ImapParser::SequenceSet::parse(set);
        QVERIFY(parsed);
        for (const qint64 number : inside)
            QVERIFY2(parsed->contains(number), qPrintable(QString::number(number)));
        for (const qint64 number : outside)
            QVERIFY2(!parsed->contains(number), qPrintable(QString::number(number)));
    }

    void malformedSequenceSets_data()
    {
        QTest::addColumn<QByteArray>("set");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("empty member") << QByteArray("3,,4");
        QTest::newRow("trailing comma") << QByteArray("3,");
        QTest::newRow("letters") << QByteArray("3:x");
        QTest::newRow("sign") << QByteArray("-3");
        // These 19 digits still fit in a qint64, whose maximum is 9223372036854775807, so the
        // parser has to apply a tighter limit than overflow.
        QTest::newRow("too many digits") << QByteArray("1234567890123456789");
    }
    void malformedSequenceSets()
    {
        QFETCH(QByteArray, set);
        QVERIFY(!ImapParser::SequenceSet::parse(set));
    }

    void listAndSearchReadings()
    {
        // Reading a mailbox also decodes its name: INBOX/ passes through as plain ASCII and the
        // run from & to - becomes Cyrillic. The separator is optional, and NIL in its place leaves
        // it unset.
        const auto inbox = ImapParser::mailbox(
            *ImapParser::parse("* LIST (\\HasChildren) \"/\" \"INBOX/&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-\"\r\n"));
        QVERIFY(inbox);
        QCOMPARE(inbox->separator, std::optional<QChar>(u'/'));
        QCOMPARE(inbox->name, QStringLiteral("INBOX/Отправленные"));
        const auto flat = ImapParser::mailbox(*ImapParser::parse("* LIST () NIL Flat\r\n"));
        QVERIFY(flat);
        QVERIFY(!flat->separator);
        QCOMPARE(ImapParser::searchResults(*ImapParser::parse("* SEARCH 3 9\r\n")), QList<qint64>({3, 9}));
    }

    void mailboxNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("ascii") << "Chats/bob@x_test" << QByteArray("Chats/bob@x_test");
        QTest::newRow("ampersand") << "A&B" << QByteArray("A&-B");
        // An encoded run is base64 over big-endian UTF-16, without padding and with a comma in
        // place of the slash. The first three letters are 041E 0442 043F, which plain base64
        // writes as BB4EQgQ/ and this encoding as BB4EQgQ,.
        QTest::newRow("cyrillic") << "Отправленные" << QByteArray("&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-");
        QTest::newRow("mixed") << "Chats/анна@x_test" << QByteArray("Chats/&BDAEPQQ9BDA-@x_test");
        QTest::newRow("quote and backslash stay") << "a\"b\\c" << QByteArray("a\"b\\c");
        // Control characters are not printable ASCII and go into an encoded run: CR LF is 000D
        // 000A, the bytes 00 0D 00 0A, hence AA0ACg. No raw line break is left to end a command
        // line early.
        QTest::newRow("line break is encoded") << "a\r\nb" << QByteArray("a&AA0ACg-b");
    }
    void mailboxNames()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, encoded);
        QCOMPARE(MailboxName::encode(name), encoded);
        QCOMPARE(MailboxName::decode(encoded), name);
    }
};

QTEST_GUILESS_MAIN(TestImapParser)
#include "test_imap_parser.moc"
