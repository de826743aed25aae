// Project Wycheproof's X25519 and AES-GCM vectors, and RFC 7748's, through the primitives the
// services use.
#include "core/app_error.h"
#include "core/crypto/aes_gcm.h"
#include "core/crypto/x25519.h"

#include <QFile>
#include <QtTest>

#include <nlohmann/json.hpp>

namespace {

QByteArray hex(const nlohmann::json& value)
{
    return QByteArray::fromHex(QByteArray::fromStdString(value.get<std::string>()));
}

nlohmann::json loadVectors(const char* name)
{
    QFile file(QStringLiteral(BRIVOLAN_SHARED_TESTDATA "/wycheproof/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return nlohmann::json::parse(file.readAll().toStdString());
}

bool hasFlag(const nlohmann::json& test, const char* flag)
{
    for (const auto& f : test["flags"]) {
        if (f == flag)
            return true;
    }
    return false;
}

} // namespace

class TestWycheproof : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void x25519Vectors()
    {
        const nlohmann::json vectors = loadVectors("x25519_test.json");
        if (vectors.is_null())
            QSKIP("the shared Wycheproof vectors are not beside this checkout (../shared/testdata)");
        int checked = 0;
        for (const auto& group : vectors["testGroups"]) {
            for (const auto& test : group["tests"]) {
                const int id = test["tcId"].get<int>();
                const std::string result = test["result"].get<std::string>();
                // Low-order peer keys give a known (all-zero) secret: they must be refused.
                const bool mustRefuse = result == "invalid" || hasFlag(test, "ZeroSharedSecret") ||
                                        hasFlag(test, "LowOrderPublic");
                try {
                    const QByteArray shared = X25519::sharedSecret(hex(test["private"]), hex(test["public"]));
                    QVERIFY2(!mustRefuse, qPrintable(QStringLiteral("tcId %1 was accepted").arg(id)));
                    QVERIFY2(shared == hex(test["shared"]), qPrintable(QStringLiteral("tcId %1 shared secret").arg(id)));
                } catch (const AppError& error) {
                    QVERIFY2(mustRefuse, qPrintable(QStringLiteral("tcId %1: %2").arg(id).arg(error.message())));
                }
                ++checked;
            }
        }
        QCOMPARE(checked, vectors["numberOfTests"].get<int>());
    }

    void aesGcmVectors()
    {
        const nlohmann::json vectors = loadVectors("aes_gcm_test.json");
        if (vectors.is_null())
            QSKIP("the shared Wycheproof vectors are not beside this checkout (../shared/testdata)");
        int checked = 0;
        for (const auto& group : vectors["testGroups"]) {
            if (group["keySize"] != 256 || group["ivSize"] != 96 || group["tagSize"] != 128)
                continue;
            for (const auto& test : group["tests"]) {
                const int id = test["tcId"].get<int>();
                const QByteArray key = hex(test["key"]), iv = hex(test["iv"]), aad = hex(test["aad"]);
                const QByteArray sealed = hex(test["ct"]) + hex(test["tag"]);
                const bool valid = test["result"] == "valid";
                try {
                    const QByteArray plain = AesGcm::open(key, iv, sealed, aad);
                    QVERIFY2(valid, qPrintable(QStringLiteral("tcId %1 was opened").arg(id)));
                    QVERIFY2(plain == hex(test["msg"]), qPrintable(QStringLiteral("tcId %1 plaintext").arg(id)));
                    QVERIFY2(AesGcm::seal(key, iv, plain, aad) == sealed, qPrintable(QStringLiteral("tcId %1 seal").arg(id)));
                } catch (const AppError& error) {
                    QVERIFY2(!valid, qPrintable(QStringLiteral("tcId %1: %2").arg(id).arg(error.message())));
                }
                ++checked;
            }
        }
        QVERIFY(checked > 60);
    }

    // Sizes the system never uses are refused, where OpenSSL alone would accept them.
    void aesGcmRefusesOtherSizes_data()
    {
        QTest::addColumn<int>("keySize");
        QTest::addColumn<int>("nonceSize");
        QTest::addColumn<int>("sealedSize");
        QTest::newRow("empty nonce") << 32 << 0 << 16;
        QTest::newRow("8-byte nonce") << 32 << 8 << 16;
        QTest::newRow("16-byte nonce") << 32 << 16 << 16;
        QTest::newRow("128-bit key") << 16 << 12 << 16;
        QTest::newRow("short tag") << 32 << 12 << 15;
        QTest::newRow("no tag") << 32 << 12 << 0;
    }
    void aesGcmRefusesOtherSizes()
    {
        QFETCH(int, keySize);
        QFETCH(int, nonceSize);
        QFETCH(int, sealedSize);
        QVERIFY_THROWS_EXCEPTION(AppError,
                                 AesGcm::open(QByteArray(keySize, 'k'), QByteArray(nonceSize, 'n'), QByteArray(sealedSize, 's')));
    }

    void rfc7748Vectors_data()
    {
        QTest::addColumn<QByteArray>("privateKey");
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<QByteArray>("expected");
        // Section 5.2, the two scalar multiplication examples.
        QTest::newRow("5.2 first") << QByteArray("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4")
                                   << QByteArray("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c")
                                   << QByteArray("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
        QTest::newRow("5.2 second") << QByteArray("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d")
                                    << QByteArray("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493")
                                    << QByteArray("95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
        // Section 6.1: Alice's and Bob's public keys from their private keys, and their shared secret.
        QTest::newRow("6.1 alice public") << QByteArray("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")
                                          << QByteArray("0900000000000000000000000000000000000000000000000000000000000000")
                                          << QByteArray("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
        QTest::newRow("6.1 bob public") << QByteArray("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb")
                                        << QByteArray("0900000000000000000000000000000000000000000000000000000000000000")
                                        << QByteArray("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
        QTest::newRow("6.1 shared") << QByteArray("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")
                                    << QByteArray("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f")
                                    << QByteArray("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    }
    void rfc7748Vectors()
    {
        QFETCH(QByteArray, privateKey);
        QFETCH(QByteArray, publicKey);
        QFETCH(QByteArray, expected);
        QCOMPARE(X25519::sharedSecret(QByteArray::fromHex(privateKey), QByteArray::fromHex(publicKey)).toHex(), expected);
    }

    void rfc7748PublicKeyDerivation()
    {
        QCOMPARE(X25519::publicKeyOf(QByteArray::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"))
                     .toHex(),
                 QByteArray("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    }

    void generatedKeysAreClamped()
    {
        for (int i = 0; i < 20; ++i) {
            const X25519::KeyPair pair = X25519::generate();
            QCOMPARE(pair.privateKey.size(), 32);
            QCOMPARE(quint8(pair.privateKey[0]) & 7, 0);
            QCOMPARE(quint8(pair.privateKey[31]) & 0xC0, 0x40);
            QCOMPARE(X25519::publicKeyOf(pair.privateKey), pair.publicKey);
        }
    }
};

QTEST_GUILESS_MAIN(TestWycheproof)
#include "test_wycheproof.moc"
