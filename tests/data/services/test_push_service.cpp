// Desktop notifications over a private session bus, against a notification service this test
// serves itself: one notification per key replaced in place (even while the service has not yet
// answered), withdrawn by closing it, chosen by its default action, and nothing broken where no
// service runs.
#include "core/log/diagnostic_log.h"
#include "data/services/push/push_service.h"
#include "fake_notifications.h"

#include <QtTest>

#include <memory>

class TestPushService : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeNotifications> _service;

    const QList<FakeNotifications::Shown>& notified() const { return _service->notified; }

private Q_SLOTS:
    void init()
    {
        _service = std::make_unique<FakeNotifications>();
        QVERIFY2(_service->serve(), "run under a private session bus");
    }
    void cleanup()
    {
        _service->stop();
        _service.reset();
    }

    void oneNotificationPerKey()
    {
        PushService push;
        push.showMessageNotification(u"chat-a"_qs, u"anna"_qs, u"hello"_qs);
        // Before the service answered the first: the second must replace it, not stack.
        push.showMessageNotification(u"chat-a"_qs, u"anna (2)"_qs, u"again"_qs);
        QTRY_COMPARE(notified().size(), 2);
        QCOMPARE(notified()[0].replaces, 0u);
        QVERIFY(notified()[0].actions.contains(u"default"_qs)); // what makes it choosable
        QCOMPARE(notified()[1].replaces, 1u);
        QCOMPARE(notified()[1].summary, u"anna (2)"_qs);
        QCOMPARE(notified()[1].body, u"again"_qs);
        push.showMessageNotification(u"chat-b"_qs, u"bob"_qs, u"hi"_qs);
        QTRY_COMPARE(notified().size(), 3);
        QCOMPARE(notified()[2].replaces, 0u);
        push.withdraw(u"chat-a"_qs);
        QTRY_COMPARE(_service->closed, QList<uint>{1u});
    }

    // A message's text is text: on a service that renders markup, a link in it arrives escaped.
    void markupInABodyIsEscaped_data()
    {
        QTest::addColumn<bool>("rendersMarkup");
        QTest::addColumn<QString>("body");
        QTest::newRow("renders markup") << true << u"&lt;a href=&quot;https://x.example&quot;&gt;bank&lt;/a&gt; &amp;"_qs;
        QTest::newRow("shows bodies as they are") << false << u"<a href=\"https://x.example\">bank</a> &"_qs;
    }
    void markupInABodyIsEscaped()
    {
        QFETCH(bool, rendersMarkup);
        QFETCH(QString, body);
        if (!rendersMarkup)
            _service->capabilities.removeAll(u"body-markup"_qs);
        PushService push;
        QTRY_COMPARE(push.escapesBody(), rendersMarkup);
        push.showMessageNotification(u"chat-a"_qs, u"<b>anna</b>"_qs, u"<a href=\"https://x.example\">bank</a> &"_qs);
        QTRY_COMPARE(notified().size(), 1);
        QCOMPARE(notified()[0].body, body);
        QCOMPARE(notified()[0].summary, u"<b>anna</b>"_qs);
    }

    void withdrawnBeforeTheServiceAnswered()
    {
        PushService push;
        push.showMessageNotification(u"chat-a"_qs, u"anna"_qs, u"hello"_qs);
        push.withdraw(u"chat-a"_qs);
        QTRY_COMPARE(_service->closed, QList<uint>{1u});
        QCOMPARE(notified().size(), 1);
    }

    void choosingReportsTheKey()
    {
        PushService push;
        QSignalSpy activated(&push, &PushService::activated);
        push.showMessageNotification(u"chat-a"_qs, u"anna"_qs, u"hello"_qs);
        QTRY_COMPARE(notified().size(), 1);
        QTRY_VERIFY(push.isShown(u"chat-a"_qs)); // the service's answer reaches the client
        QVERIFY(_service->choose(1));
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(activated[0][0].toString(), u"chat-a"_qs);
        // Someone else's notification is no choice of ours.
        QVERIFY(_service->choose(7));
        QTest::qWait(100);
        QCOMPARE(activated.size(), 1);
    }

    // Closed by the user, a notification is not replaced: the next message makes a new one.
    void closedOnTheDesktop()
    {
        PushService push;
        push.showMessageNotification(u"chat-a"_qs, u"anna"_qs, u"hello"_qs);
        QTRY_COMPARE(notified().size(), 1);
        QTRY_VERIFY(push.isShown(u"chat-a"_qs));
        QVERIFY(_service->closeOnTheDesktop(1));
        QTRY_VERIFY(!push.isShown(u"chat-a"_qs)); // the signal reaches the client
        push.showMessageNotification(u"chat-a"_qs, u"anna"_qs, u"again"_qs);
        QTRY_COMPARE(notified().size(), 2);
        QCOMPARE(notified()[1].replaces, 0u);
    }

    void noServiceOnTheBus()
    {
        _service->stop();
        PushService push;
        QSignalSpy notShown(&push, &PushService::notShown);
        const qsizetype start = DiagnosticLog::debugLog().size();
        push.showMessageNotification(u"chat-a"_qs, u"anna"_qs, u"hello"_qs);
        QTRY_VERIFY(DiagnosticLog::debugLog().mid(start).contains(u"[Notify] not shown"_qs));
        // What the tray's message is to show instead.
        QCOMPARE(notShown.size(), 1);
        QCOMPARE(notShown[0], (QVariantList{u"chat-a"_qs, u"anna"_qs, u"hello"_qs}));
        // The next message is tried again, and shown once a service is there.
        push.showMessageNotification(u"chat-a"_qs, u"anna"_qs, u"again"_qs);
        QVERIFY(_service->serve());
        push.showMessageNotification(u"chat-a"_qs, u"anna"_qs, u"third"_qs);
        QTRY_VERIFY(!notified().isEmpty());
        QCOMPARE(notified().last().body, u"third"_qs);
    }
};

QTEST_GUILESS_MAIN(TestPushService)
#include "test_push_service.moc"
