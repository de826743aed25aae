/*
 * Checks the encryption of chat texts and files by round trip and by tampering. Text tests encrypt
 * to one shared key pair, take the envelope apart as JSON, alter a single member and expect
 * decryption to throw AppError. File tests do the same with a ciphertext and its separate key
 * bundle. Two more groups check which storage URLs yield an object key for a chat, and the digits
 * two public keys produce. Several tests also look at OpenSSL's per-thread error queue, because a
 * failed decryption shares that queue with the TLS connections of its thread.
 */
#include "core/app_error.h"
#include "core/crypto/base64.h"
#include "data/services/cloud_storage_service.h"
#include "data/services/crypto_service.h"
#include "mail/imap/imap_client.h"
#include "scripted_server.h"
#include "test_support.h"

#include <QtTest>

#include <nlohmann/json.hpp>
#include <openssl/err.h>

namespace {

// An envelope is base64 around JSON text. The ordered JSON type keeps members in the order they
// were written, which the round-trip test compares; the plain type would sort them by name.
nlohmann::ordered_json envelopeJson(const QString& envelope)
{
    return nlohmann::ordered_json::parse(QByteArray::fromBase64(envelope.toLatin1()).toStdString());
}

// Reverses envelopeJson. Since member order survives, a tampered envelope differs from the good
// one just in the member a test changed.
QString envelopeText(const nlohmann::ordered_json& json)
{
    return QString::fromLatin1(QByteArray::fromStdString(json.dump()).toBase64());
}

// Flips the lowest bit of the first decoded byte, then encodes again. The result is still
// well-formed base64 of the same length, so a refusal must come from authentication and not from
// decoding. The input must decode to at least one byte.
QString flipFirstCharacter(const std::string& base64)
{
    QByteArray bytes = *Base64::decode(QByteArray::fromStdString(base64));
    bytes[0] = char(bytes[0] ^ 1);
    return Base64::encode(bytes);
}

} // namespace

// The key pair is made once, when the test object is constructed, and shared by the tests. QtTest
// runs a slot ending in _data first and then its namesake once for each row.
class TestCryptoService : public QObject {
    Q_OBJECT

    CryptoService::KeyPair _recipient = CryptoService::generateKeyPair();

private Q_SLOTS:
    void envelopeRoundTrips_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("ascii") << "hello";
        // These 16 UTF-16 units become 29 bytes of UTF-8, so mixing up the two lengths shows in
        // the ciphertext size.
        QTest::newRow("cyrillic and emoji") << "Привет, мир 👋🏽";
        QTest::newRow("long") << QString(5000, u'x');
    }
    void envelopeRoundTrips()
    {
        QFETCH(QString, text);
        const QString envelope = CryptoService::encrypt(text, _recipient.publicKey);
        const auto json = envelopeJson(envelope);
        QStringList keys;
        for (const auto& [key, value] : json.items())
            keys << QString::fromStdString(key);
        // The order counts here as well as the names: a reordered envelope fails this comparison.
        QCOMPARE(keys, QStringList({"epk", "n", "m", "c"}));
        QCOMPARE(Base64::decode(QByteArray::fromStdString(json["m"].get<std::string>()))->size(), 16);
        // The ciphertext is exactly as long as the UTF-8 text, with no padding and the 16-byte tag
        // kept apart in "m". An empty text therefore gives an empty "c".
        QCOMPARE(Base64::decode(QByteArray::fromStdString(json["c"].get<std::string>()))->size(), text.toUtf8().size());
        QCOMPARE(CryptoService::decrypt(envelope, _recipient.privateKey, _recipient.publicKey), text);
    }

    void keysAreBase64Of32Bytes()
    {
        // 32 bytes make ten full groups of three and a rest of two: 11 groups of four characters,
        // 44 in all, the last ending in one '='.
        QCOMPARE(_recipient.publicKey.size(), 44);
        QCOMPARE(_recipient.privateKey.size(), 44);
        QVERIFY(_recipient.publicKey.endsWith(u'='));
    }

    void sameTextTwiceGivesDifferentEnvelopes()
    {
        const QString a = CryptoService::encrypt(QStringLiteral("same"), _recipient.publicKey);
        const QString b = CryptoService::encrypt(QStringLiteral("same"), _recipient.publicKey);
        QVERIFY(a != b);
        // Comparing the members one by one matters: the envelopes would already differ if just one
        // of ephemeral key and nonce were fresh.
        QVERIFY(envelopeJson(a)["epk"] != envelopeJson(b)["epk"]);
        QVERIFY(envelopeJson(a)["n"] != envelopeJson(b)["n"]);
        QCOMPARE(CryptoService::decrypt(b, _recipient.privateKey, _recipient.publicKey), QStringLiteral("same"));
    }

    void badEnvelopesFail_data()
    {
        QTest::addColumn<QString>("envelope");
        QTest::addColumn<QString>("privateKey");
        const QString good = CryptoService::encrypt(QStringLiteral("secret"), _recipient.publicKey);
        const auto json = envelopeJson(good);
        // Works on a copy, so each row starts from the intact envelope and carries a single fault.
        auto changed = [&json](const char* member, const nlohmann::ordered_json& value) {
            auto copy = json;
            copy[member] = value;
            return envelopeText(copy);
        };
        auto without = [&json](const char* member) {
            auto copy = json;
            copy.erase(member);
            return envelopeText(copy);
        };
        const QString own = _recipient.privateKey;
        QTest::newRow("another installation's key") << good << CryptoService::generateKeyPair().privateKey;
        QTest::newRow("ciphertext changed") << changed("c", flipFirstCharacter(json["c"]).toStdString()) << own;
        QTest::newRow("tag changed") << changed("m", flipFirstCharacter(json["m"]).toStdString()) << own;
        QTest::newRow("no tag") << without("m") << own;
        QTest::newRow("no ephemeral key") << without("epk") << own;
        QTest::newRow("nonce not text") << changed("n", 12) << own;
        // Well-formed base64, but of three bytes, so the length of the nonce has to be checked
        // after decoding.
        QTest::newRow("short nonce") << changed("n", "AAAA") << own;
        QTest::newRow("ciphertext not base64") << changed("c", "***") << own;
        // 15 characters are three full groups and a rest of three, which needs a '=' that is
        // missing here.
        QTest::newRow("unpadded base64") << changed("n", json["n"].get<std::string>().substr(0, 15)) << own;
        // 43 characters and one '=' are well-formed base64 of 32 bytes, so neither decoding nor
        // length can be the reason for the refusal.
        QTest::newRow("low-order ephemeral key") << changed("epk", std::string(43, 'A') + "=") << own;
        QTest::newRow("not base64") << "%%%" << own;
        QTest::newRow("not JSON") << QString::fromLatin1(QByteArray("hello").toBase64()) << own;
        QTest::newRow("JSON array") << QString::fromLatin1(QByteArray("[1,2]").toBase64()) << own;
        // The byte 0xFF never occurs in UTF-8. The outer base64 is valid, so the fault first
        // appears when the JSON is parsed.
        QTest::newRow("not UTF-8") << QString::fromLatin1(QByteArray("{\"epk\":\"\xff\"}").toBase64()) << own;
        QTest::newRow("empty") << "" << own;
        QTest::newRow("private key of 31 bytes") << good << Base64::encode(QByteArray(31, 'k'));
    }
    void badEnvelopesFail()
    {
        QFETCH(QString, envelope);
        QFETCH(QString, privateKey);
        QVERIFY_THROWS_EXCEPTION(AppError, CryptoService::decrypt(envelope, privateKey, _recipient.publicKey));
        // ERR_peek_error returns the oldest entry without removing it, and 0 for an empty queue.
        QCOMPARE(ERR_peek_error(), 0ul); // nothing left for the thread's next TLS call to trip over
    }

    // An envelope from anyone whose key agreement is refused must not cost the thread's mail
    // connection: the next TLS read on it would take OpenSSL's leftover error as its own.
    void refusedKeyAgreementKeepsTheTlsConnection()
    {
        qputenv("BRIVOLAN_EXTRA_CA_FILE", ScriptedServer::certificateFile().toUtf8());
        // The last exchange is held back until after the refused decryption, to show that the
        // connection still works.
        ScriptedServer server(true,
                              {{.replies = {"* OK [CAPABILITY IMAP4rev1] ready\r\n"}},
                               {.expect = "LOGIN", .replies = {"$TAG OK [CAPABILITY IMAP4rev1] Logged in\r\n"}},
                               {.expect = "NOOP", .replies = {"* 1 EXISTS\r\n", "$TAG OK done\r\n"}, .pauseMs = 50}});
        ImapClient client;
        runTask(client.connectToServer(QStringLiteral("127.0.0.1"), server.serverPort(), true));
        runTask(client.login(QStringLiteral("u"), QStringLiteral("p")));
        auto json = envelopeJson(CryptoService::encrypt(QStringLiteral("x"), _recipient.publicKey));
        json["epk"] = Base64::encode(QByteArray(32, '\0')).toStdString();
        QVERIFY_THROWS_EXCEPTION(
            AppError, CryptoService::decrypt(envelopeText(json), _recipient.privateKey, _recipient.publicKey));
        // The search is just a round trip whose argument contains the word the script waits for.
        // It must run on the same thread as the decryption above, since the error queue belongs to
        // the thread.
        QCOMPARE(errorOf(client.search({ImapArgument::atom("NOOP")})), QString());
        QVERIFY(client.isConnected());
    }

    void encryptingToUnusableKeysFails_data()
    {
        QTest::addColumn<QString>("publicKey");
        // The rows fail at different points: a key of the right length that cannot be used, one of
        // the wrong length, and text that does not decode.
        QTest::newRow("all zeros (low order)") << Base64::encode(QByteArray(32, '\0'));
        QTest::newRow("short") << Base64::encode(QByteArray(16, 'k'));
        QTest::newRow("not base64") << "not a key";
    }
    void encryptingToUnusableKeysFails()
    {
        QFETCH(QString, publicKey);
        QVERIFY_THROWS_EXCEPTION(AppError, CryptoService::encrypt(QStringLiteral("x"), publicKey));
        QCOMPARE(ERR_peek_error(), 0ul);
    }

    void fileRoundTrips_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("small") << QByteArray("photo bytes");
        QTest::newRow("one MiB") << QByteArray(1 << 20, '\x5a');
    }
    void fileRoundTrips()
    {
        QFETCH(QByteArray, bytes);
        const auto encrypted = runTask(CloudStorageService::encryptFile(bytes));
        // The file's 16-byte tag is part of the ciphertext, unlike a text's: an empty file gives
        // 16 bytes, one MiB gives 1,048,592.
        QCOMPARE(encrypted.ciphertext.size(), bytes.size() + 16);
        const auto bundle = nlohmann::ordered_json::parse(encrypted.keyBundle.toStdString());
        // "k" must come first: badFilesFail_data cuts the key out of the bundle by position.
        QCOMPARE(QString::fromStdString(bundle.begin().key()), QStringLiteral("k"));
        QCOMPARE(bundle.size(), 2u);
        QCOMPARE(runTask(CloudStorageService::decryptFile(encrypted.ciphertext, encrypted.keyBundle)), bytes);
    }

    void sameFileTwiceDiffers()
    {
        const QByteArray bytes("same file");
        const auto a = runTask(CloudStorageService::encryptFile(bytes));
        const auto b = runTask(CloudStorageService::encryptFile(bytes));
        QVERIFY(a.ciphertext != b.ciphertext);
        QVERIFY(a.keyBundle != b.keyBundle);
    }

    void objectKeysStayInTheirChat_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key"); // empty: refused
        // The key is the decoded path without the bucket "files", and the ':' of the chat id
        // appears as '_' in it.
        QTest::newRow("own chat") << "http://s3.test/files/anna%40x.test_bob%40y.test/0b0c5a3e"
                                  << "anna@x.test_bob@y.test/0b0c5a3e";
        QTest::newRow("another chat") << "http://s3.test/files/carl%40z.test_bob%40y.test/1"
                                      << "";
        QTest::newRow("prefix only") << "http://s3.test/files/anna%40x.test_bob%40y.test/"
                                     << "";
        QTest::newRow("climbing out") << "http://s3.test/files/anna%40x.test_bob%40y.test/../other/1"
                                      << "";
        // Decodes to "..", so checking the path before decoding would miss it.
        QTest::newRow("encoded climb") << "http://s3.test/files/anna%40x.test_bob%40y.test/%2E%2E/x"
                                       << "";
        // Once decoded, this path starts with the chat's own prefix and a slash, yet it must be
        // refused.
        QTest::newRow("encoded slash") << "http://s3.test/files/anna%40x.test_bob%40y.test%2Fx/1"
                                       << "";
        // Matches the chat's name up to ".evil", so the comparison has to include the slash after
        // the name.
        QTest::newRow("prefix of a longer chat") << "http://s3.test/files/anna%40x.test_bob%40y.test.evil/1"
                                                 << "";
        QTest::newRow("bucket only") << "http://s3.test/files"
                                     << "";
        QTest::newRow("not a URL") << "::"
                                   << "";
    }
    void objectKeysStayInTheirChat()
    {
        QFETCH(QString, url);
        QFETCH(QString, key);
        const QString chat = QStringLiteral("anna@x.test:bob@y.test");
        if (key.isEmpty())
            QVERIFY_THROWS_EXCEPTION(AppError, CloudStorageService::objectKeyFromUrl(url, chat));
        else
            QCOMPARE(CloudStorageService::objectKeyFromUrl(url, chat), key);
    }

    void badFilesFail_data()
    {
        QTest::addColumn<QByteArray>("encrypted");
        QTest::addColumn<QString>("bundle");
        const auto file = CloudStorageService::encryptBlocking(QByteArray("the file's bytes"));
        const auto other = CloudStorageService::encryptBlocking(QByteArray("another file"));
        QByteArray changed = file.ciphertext;
        // The plaintext has 16 bytes, so the ciphertext has 32: index 5 lies in the encrypted
        // bytes, the last index in the tag.
        changed[5] = char(changed[5] ^ 0x80);
        QByteArray changedTag = file.ciphertext;
        changedTag[changedTag.size() - 1] = char(changedTag.back() ^ 1);
        QTest::newRow("another file's bundle") << file.ciphertext << other.keyBundle;
        QTest::newRow("byte changed") << changed << file.keyBundle;
        QTest::newRow("tag changed") << changedTag << file.keyBundle;
        // One byte less than a tag alone, so there is no room for even an empty file.
        QTest::newRow("15 bytes") << file.ciphertext.left(15) << file.keyBundle;
        QTest::newRow("nothing") << QByteArray() << file.keyBundle;
        QTest::newRow("bundle not JSON") << file.ciphertext << "k=1";
        // The opening {"k":" takes six characters and a 32-byte key 44 in base64, so mid(6, 44) is
        // the intact key. This relies on "k" being first and on JSON without spaces.
        QTest::newRow("bundle without n") << file.ciphertext << "{\"k\":\"" + file.keyBundle.mid(6, 44) + "\"}";
        QTest::newRow("key not base64") << file.ciphertext << "{\"k\":\"!!\",\"n\":\"AAAAAAAAAAAAAAAA\"}";
    }
    void badFilesFail()
    {
        QFETCH(QByteArray, encrypted);
        QFETCH(QString, bundle);
        QVERIFY_THROWS_EXCEPTION(AppError, runTask(CloudStorageService::decryptFile(encrypted, bundle)));
    }

    // Two people read the same digits whichever of them looks; the digits are fixed by the keys
    // alone (worked out independently of this code), so both programs agree across versions.
    void safetyNumbers_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("digits");
        const QString ascending = u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="_qs;
        const QString descending = u"//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA="_qs;
        const QString nine = u"CQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="_qs;
        // Twelve groups of five digits, with leading zeros kept, as in 08159.
        const QString one = u"73620 75962 27781 30995 32869 31680 38817 90145 08159 24368 14382 10847"_qs;
        const QString other = u"72339 12794 75009 51887 16437 15048 04732 75425 16820 00084 91885 82209"_qs;
        QTest::newRow("mine first") << ascending << descending << one;
        QTest::newRow("theirs first") << descending << ascending << one;
        QTest::newRow("another key") << ascending << nine << other;
        QTest::newRow("another key, turned") << nine << ascending << other;
    }
    void safetyNumbers()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, digits);
        QCOMPARE(CryptoService::safetyNumber(first, second), digits);
    }
    void safetyNumberOfAMalformedKeyFails()
    {
        const CryptoService::KeyPair pair = CryptoService::generateKeyPair();
        // The first key is valid, so the refusal must come from the second.
        QVERIFY_THROWS_EXCEPTION(AppError, CryptoService::safetyNumber(pair.publicKey, u"not a key"_qs));
    }
};

QTEST_GUILESS_MAIN(TestCryptoService)
#include "test_crypto_service.moc"
