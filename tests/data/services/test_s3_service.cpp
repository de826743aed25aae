// The object store requests against a loopback stub: how each status is judged, the upload
// retries and their waits, progress, and the time limits of a store that stops answering.
#include "core/app_error.h"
#include "core/log/diagnostic_log.h"
#include "data/services/s3_service.h"
#include "http_stub.h"
#include "test_support.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {

// The access key AK given here is what the upload test later looks for in the Authorization
// header.
S3Service serviceFor(const HttpStub& stub)
{
    return S3Service(stub.baseUrl(), QStringLiteral("bucket"), QStringLiteral("AK"), QStringLiteral("SK"),
                     QStringLiteral("us-east-1"));
}

// The log is shared by the whole process, so a test notes its size before acting and reads only
// what was added after that offset.
QString logSince(qsizetype start)
{
    return DiagnosticLog::debugLog().mid(start);
}

} // namespace

// Each test scripts the replies of its own stub, points a service at it and then checks up to
// three sides: the result or error text, the lines added to the log, and the requests the stub
// recorded. An empty string from errorOf stands for success.
class TestS3Service : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A 404 is judged by method: for DELETE the object is gone, which is the wanted state, so it
    // succeeds, while for GET it is an error. The expected errors carry the status but not the
    // reply's body, unlike those of uploads.
    void statusesAreJudged_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error"); // empty: success
        QTest::addColumn<QString>("logLine");
        const QByteArray xml = "<Error><Code>NoSuchKey</Code></Error>";
        QTest::newRow("DELETE 204") << "DELETE" << HttpStub::response(204, {}) << ""
                                    << "[S3] DELETE OK";
        QTest::newRow("DELETE of an object already gone") << "DELETE" << HttpStub::response(404, xml) << ""
                                                          << "[S3] DELETE OK";
        QTest::newRow("DELETE 500") << "DELETE" << HttpStub::response(500, "oops") << "S3 delete failed: 500"
                                    << "[S3] DELETE 127.0.0.1";
        QTest::newRow("GET 200") << "GET" << HttpStub::response(200, "abc") << ""
                                 << "[S3] GET OK (3 bytes)";
        QTest::newRow("GET 404") << "GET" << HttpStub::response(404, xml) << "S3 download failed: 404"
                                 << "[S3] GET 127.0.0.1";
        // The target is a port where nothing is expected to listen, so following the redirect
        // would give a connection error in place of the 307.
        QTest::newRow("GET redirect is not followed")
            << "GET" << HttpStub::response(307, {}, "Location: http://127.0.0.1:1/elsewhere\r\n")
            << "S3 download failed: 307"
            << "[S3] GET 127.0.0.1";
        // An empty object is a valid download and must not be taken for a failure.
        QTest::newRow("GET 200 with an empty body") << "GET" << HttpStub::response(200, {}) << ""
                                                    << "[S3] GET OK (0 bytes)";
    }
    void statusesAreJudged()
    {
        QFETCH(QString, method);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        QFETCH(QString, logLine);
        HttpStub stub;
        stub.replies = {{reply}};
        S3Service s3 = serviceFor(stub);
        // Taken before the request, since everything logged from here on is searched for the
        // expected line and for the key.
        const qsizetype start = DiagnosticLog::debugLog().size();
        const QString key = QStringLiteral("chat/object");
        const QString got = method == u"GET" ? errorOf(s3.downloadFile(key)) : errorOf(s3.deleteFile(key));
        QCOMPARE(got, error);
        QVERIFY2(logSince(start).contains(logLine), qPrintable(logSince(start)));
        QVERIFY(!logSince(start).contains(key)); // the host only: a key names its chat
        QCOMPARE(stub.requests.size(), 1); // downloads and deletes are tried once
        // The bucket is the first segment of the path and the key follows it with its slash
        // unescaped.
        QVERIFY(stub.requests[0].head.startsWith(method.toLatin1() + " /bucket/chat/object HTTP/1.1\r\n"));
    }

    // Two failures, then success: two attempt lines, progress back to 0 twice, waits of 2 and 4 s.
    void uploadRetriesTwiceThenSucceeds()
    {
        HttpStub stub;
        // One reply per attempt, in order. A 403 is retried just like a 500.
        stub.replies = {{HttpStub::response(500, "busy")},
                        {HttpStub::response(403, "<Error>denied</Error>")},
                        {HttpStub::response(200, {})}};
        S3Service s3 = serviceFor(stub);
        QList<double> progress;
        const qsizetype start = DiagnosticLog::debugLog().size();
        // The waits alone take 2 + 4 = 6 s, so the task gets an explicit limit of 60 s.
        const QString url = runTask(s3.uploadFile(QByteArray(4096, 'e'), QStringLiteral("c_d/k"),
                                                  [&progress](double fraction) { progress << fraction; }),
                                    60s);
        QCOMPARE(url, stub.baseUrl() + QStringLiteral("/bucket/c_d/k"));
        const QString log = logSince(start);
        QCOMPARE(log.count(QStringLiteral("[S3] attempt")), 2);
        QVERIFY(log.contains(QStringLiteral("[S3] attempt 1 failed: S3 upload failed: 500 busy — retry in 2s")));
        QVERIFY(log.contains(
            QStringLiteral("[S3] attempt 2 failed: S3 upload failed: 403 <Error>denied</Error> — retry in 4s")));
        // Three PUT lines against two attempt lines: the first are written for every try, the
        // second only for a failed one that will be retried.
        QCOMPARE(log.count(QStringLiteral("[S3] PUT 127.0.0.1 (4096 bytes)")), 3);
        QVERIFY(!log.contains(QStringLiteral("c_d/k")));
        QVERIFY(log.endsWith(QStringLiteral("[S3] PUT OK\n")));
        // Exactly two zeros means one reset per failed attempt, and that the first attempt does
        // not report 0 itself.
        QCOMPARE(progress.count(0.0), 2);
        QCOMPARE(progress.last(), 1.0);
        QCOMPARE(stub.requests.size(), 3);
        // Measured between arrivals at the stub. The lower bound is the wait itself, and the upper
        // one leaves 1.5 s for the failed request and a slow machine.
        const qint64 firstWait = stub.requests[1].atMs - stub.requests[0].atMs;
        const qint64 secondWait = stub.requests[2].atMs - stub.requests[1].atMs;
        QVERIFY2(firstWait >= 2000 && firstWait < 3500, qPrintable(QString::number(firstWait)));
        QVERIFY2(secondWait >= 4000 && secondWait < 5500, qPrintable(QString::number(secondWait)));
        // Each attempt signs anew and sends the same body.
        for (const HttpStub::Request& request : stub.requests) {
            QCOMPARE(request.body, QByteArray(4096, 'e'));
            QVERIFY(request.head.contains("Authorization: AWS4-HMAC-SHA256 Credential=AK/"));
        }
    }

    // The single scripted reply answers all three attempts. After the third there is no further
    // wait, and the caller gets the status with the body's text. This test also spends about 6 s
    // in the two waits.
    void thirdUploadFailureIsPassedOn()
    {
        HttpStub stub;
        stub.replies = {{HttpStub::response(503, "slow down")}};
        S3Service s3 = serviceFor(stub);
        QCOMPARE(errorOf(s3.uploadFile("x", QStringLiteral("c/k"), {})),
                 QStringLiteral("S3 upload failed: 503 slow down"));
        QCOMPARE(stub.requests.size(), 3);
    }

    void downloadReportsProgress()
    {
        HttpStub stub;
        const QByteArray body(300000, 'b');
        stub.replies = {{HttpStub::response(200, body)}};
        S3Service s3 = serviceFor(stub);
        QList<double> progress;
        QCOMPARE(runTask(s3.downloadFile(QStringLiteral("c/k"), [&progress](double f) { progress << f; })), body);
        // Checked first because last() must not be called on an empty list.
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
        // Equal neighbours are allowed; only a step backwards fails. A download is tried once, so
        // unlike an upload it has no reason to fall back to 0.
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    }

    // A store that stops answering, or answers without end, fails at the limit instead of hanging.
    void limitsEndStalledRequests_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("mode");
        QTest::newRow("GET never answered") << "GET" << int(HttpStub::Mode::Silent);
        QTest::newRow("GET body without end") << "GET" << int(HttpStub::Mode::Endless);
        QTest::newRow("DELETE never answered") << "DELETE" << int(HttpStub::Mode::Silent);
    }
    void limitsEndStalledRequests()
    {
        QFETCH(QString, method);
        QFETCH(int, mode);
        HttpStub stub;
        stub.replies = {{{}, HttpStub::Mode(mode)}};
        S3Service s3 = serviceFor(stub);
        // Both limits are shortened although a row uses only one of them, so the same setup serves
        // GET and DELETE.
        s3.limits.download = 400ms;
        s3.limits.remove = 400ms;
        QElapsedTimer clock;
        clock.start();
        const QString key = QStringLiteral("c/k");
        const QString got = method == u"GET" ? errorOf(s3.downloadFile(key)) : errorOf(s3.deleteFile(key));
        // The method's name is part of the message, as in S3 GET timed out.
        QCOMPARE(got, QStringLiteral("S3 %1 timed out").arg(method));
        // Far above the 400 ms limit to allow for a slow machine, yet low enough to show that the
        // shortened limit ended the request.
        QVERIFY(clock.elapsed() < 3000);
    }

    // The receiving limit of an upload starts when the body is out.
    void uploadReceivingLimit()
    {
        HttpStub stub;
        // The first attempt gets no answer and runs into the limit; the second gets a 201, which
        // counts as success just as 200 does.
        stub.replies = {{{}, HttpStub::Mode::Silent}, {HttpStub::response(201, {})}};
        S3Service s3 = serviceFor(stub);
        s3.limits.uploadReceiving = 400ms;
        const qsizetype start = DiagnosticLog::debugLog().size();
        // A timeout is retried like a bad status, so this takes about 0.4 s plus the 2 s wait. A
        // non-empty URL shows that the second attempt succeeded.
        QVERIFY(!runTask(s3.uploadFile("x", QStringLiteral("c/k"), {}), 30s).isEmpty());
        QVERIFY(logSince(start).contains(QStringLiteral("[S3] attempt 1 failed: S3 PUT timed out — retry in 2s")));
    }

    // With no HTTP status to report, the network layer's own text is passed on without an S3
    // prefix. Loopback refuses a port without a listener at once, so no time limit is involved.
    void unreachableStoreFailsWithTheNetworkError()
    {
        S3Service s3(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("b"), QStringLiteral("a"),
                     QStringLiteral("s"), QStringLiteral("r"));
        QCOMPARE(errorOf(s3.downloadFile(QStringLiteral("c/k"))), QStringLiteral("Connection refused"));
    }
};

// No GUI is needed, but the requests, retry waits and time limits depend on the event loop of the
// application object created here.
QTEST_GUILESS_MAIN(TestS3Service)
#include "test_s3_service.moc"
