// The update check: which manifests offer an update, and the fetch against a loopback HTTPS
// server trusted through the test certificate (and an http one that must never be reached).
#include "data/services/update_service.h"
#include "http_stub.h"
#include "scripted_server.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

using Offer = UpdateService::Offer;

// Build 42 is the number that the rows place local builds around. The members stand without a
// space after the colon, which with() relies on.
const QByteArray manifest = R"({"version":"1.4.0","build":"42","url":"https://brivolan.test/download",
                                 "notes_ru":"Исправления","notes_en":"Fixes"})";

// Gives a copy of the manifest with one value replaced. The new value is raw JSON, so a string
// must bring its own quotes: with("build", "null") turns "build":"42" into "build":null. The
// member must exist in the manifest.
QByteArray with(const char* member, const char* json)
{
    QByteArray text = manifest;
    const qsizetype start = text.indexOf(QByteArray("\"") + member + "\":");
    // Skips the name, its two quotes and the colon: for build that is 5 + 3 = 8 characters from
    // the opening quote.
    const qsizetype valueStart = start + qstrlen(member) + 3;
    qsizetype end = valueStart;
    if (text[end] == '"')
        end = text.indexOf('"', end + 1) + 1;
    else
        while (text[end] != ',' && text[end] != '}')
            ++end;
    return text.left(valueStart) + json + text.mid(end);
}

} // namespace

class TestUpdateService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test and not just once, because untrustedCertificate() removes the
    // variable and the tests after it need it again.
    void init() { qputenv("BRIVOLAN_EXTRA_CA_FILE", ScriptedServer::certificateFile().toUtf8()); }

    void manifests_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("localBuild");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("url");
        const QString page = QStringLiteral("https://brivolan.test/download");
        QTest::newRow("a string build one higher") << manifest << "41"
                                                   << "en" << true << "Fixes" << page;
        QTest::newRow("the program's own build") << manifest << "42"
                                                 << "en" << false << ""
                                                 << "";
        QTest::newRow("a newer program") << manifest << "43"
                                         << "en" << false << ""
                                         << "";
        QTest::newRow("a number build") << with("build", "42") << "41"
                                        << "en" << true << "Fixes" << page;
        // The local build is 1, so a lenient reading of "42a" as 42 would offer an update and fail
        // the row. The fractional build works the same way, as 41 would also be higher than 1.
        QTest::newRow("a build that is not a number") << with("build", "\"42a\"") << "1"
                                                      << "en" << false << ""
                                                      << "";
        QTest::newRow("a fractional build") << with("build", "41.5") << "1"
                                            << "en" << false << ""
                                            << "";
        QTest::newRow("a missing build") << with("build", "null") << "0"
                                         << "en" << false << ""
                                         << "";
        // With "dev" counted as 0, build 42 is higher and is offered.
        QTest::newRow("a local build that is not a number counts as 0") << manifest << "dev"
                                                                        << "en" << true << "Fixes" << page;
        QTest::newRow("a number version") << with("version", "14") << "1"
                                          << "en" << false << ""
                                          << "";
        QTest::newRow("a number url") << with("url", "3") << "1"
                                      << "en" << false << ""
                                      << "";
        QTest::newRow("Russian notes for Russian") << manifest << "1"
                                                   << "ru" << true << "Исправления" << page;
        QTest::newRow("English notes for German") << manifest << "1"
                                                  << "de" << true << "Fixes" << page;
        QTest::newRow("empty notes") << with("notes_en", "\"\"") << "1"
                                     << "en" << true << "" << page;
        // Unlike a url of the wrong type, which drops the whole offer, an http address leaves the
        // offer standing and empties just its url.
        QTest::newRow("an http download page is not opened") << with("url", "\"http://brivolan.test/download\"") << "1"
                                                             << "en" << true << "Fixes"
                                                             << "";
        QTest::newRow("an array") << QByteArray("[1]") << "1"
                                  << "en" << false << ""
                                  << "";
        QTest::newRow("not JSON") << QByteArray("<html>") << "1"
                                  << "en" << false << ""
                                  << "";
    }
    void manifests()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, localBuild);
        QFETCH(QString, language);
        QFETCH(bool, offered);
        QFETCH(QString, notes);
        QFETCH(QString, url);
        // Takes the body directly, so these rows need no server. An empty optional means that
        // there is no update, or that the manifest could not be used.
        const std::optional<Offer> offer = UpdateService::_offerFrom(body, localBuild, language);
        QCOMPARE(offer.has_value(), offered);
        if (offer) {
            QCOMPARE(offer->notes, notes);
            QCOMPARE(offer->url, url);
        }
    }

    void fetchedOverHttps()
    {
        HttpStub server(true);
        server.replies = {{HttpStub::response(200, manifest, "Content-Type: application/json\r\n")}};
        const auto offer = runTask(UpdateService::check(server.baseUrl(), QStringLiteral("41"), QStringLiteral("en")));
        QVERIFY(offer.has_value());
        QCOMPARE(offer->version, QStringLiteral("1.4.0"));
        QCOMPARE(server.requests.size(), 1);
        // check() is given the base address and adds the path of the manifest itself.
        QVERIFY(server.requests[0].head.startsWith("GET /version.json HTTP/1.1"));
    }

    // A redirect is an answer other than 200: even one to a good manifest is not followed.
    void redirectsAreNotFollowed()
    {
        HttpStub server(true);
        // The second reply is a good manifest with a higher build, so a client that followed the
        // redirect would get an offer and fail the test, where a missing page would hide the
        // mistake.
        server.replies = {
            {HttpStub::response(302, {}, "Location: " + server.baseUrl().toUtf8() + "/elsewhere.json\r\n")},
            {HttpStub::response(200, manifest)}};
        QVERIFY(!runTask(UpdateService::check(server.baseUrl(), QStringLiteral("1"), QStringLiteral("en"))));
        // A request that is still on its way gets time to arrive, so the count does not pass
        // merely because it was taken early.
        QTest::qWait(100);
        QCOMPARE(server.requests.size(), 1);
    }

    void httpIsNeverContacted()
    {
        // Without the argument the stub speaks plain http. It has a good manifest ready, so an
        // empty result must come from the refusal of the address.
        HttpStub server;
        server.replies = {{HttpStub::response(200, manifest)}};
        QVERIFY(!runTask(UpdateService::check(server.baseUrl(), QStringLiteral("1"), QStringLiteral("en"))));
        QTest::qWait(100);
        QVERIFY(server.requests.isEmpty());
    }

    void untrustedCertificate()
    {
        // Without the extra certificate the TLS handshake fails, and as HTTP starts after it, the
        // stub sees no request at all.
        qunsetenv("BRIVOLAN_EXTRA_CA_FILE");
        HttpStub server(true);
        server.replies = {{HttpStub::response(200, manifest)}};
        QVERIFY(!runTask(UpdateService::check(server.baseUrl(), QStringLiteral("1"), QStringLiteral("en"))));
        QVERIFY(server.requests.isEmpty());
    }

    void silentServerGivesUpAtTheLimit()
    {
        HttpStub server(true);
        server.replies = {{{}, HttpStub::Mode::Silent}};
        QElapsedTimer clock;
        clock.start();
        // The last argument shortens the limit to 400 ms. The bound of 3000 ms is wide for slow
        // machines, and the one request received shows that the server was reached and the wait
        // for its answer given up.
        QVERIFY(!runTask(UpdateService::check(server.baseUrl(), QStringLiteral("1"), QStringLiteral("en"), 400ms)));
        QVERIFY(clock.elapsed() < 3000);
        QCOMPARE(server.requests.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestUpdateService)
#include "test_update_service.moc"
