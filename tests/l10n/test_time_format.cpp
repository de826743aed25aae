// Relative times in the chat list's steps and dates by skeleton, in several interface languages.
#include "l10n/time_format.h"

#include <QtTest>

// Both ends of each relative time are passed in and the dated time has a fixed offset, so the
// results depend neither on the clock nor on the time zone of the machine.
class TestTimeFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The English rows sit on both sides of the edges where the unit changes; the others check
    // plural forms and word order.
    void relative_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("expected");
        // qint64 and not int, because QtTest insists that a streamed value has exactly the type of
        // its column.
        const qint64 minute = 60, hour = 3600, day = 86400;
        QTest::newRow("44 s") << "en" << qint64(44) << "now";
        // A negative age puts the time five minutes ahead of now, as a sender's fast clock might;
        // it reads as "now".
        QTest::newRow("in the future") << "en" << qint64(-300) << "now";
        QTest::newRow("45 s") << "en" << qint64(45) << "1 minute ago";
        QTest::newRow("89 s") << "en" << qint64(89) << "1 minute ago";
        // 90 / 60 = 1.5 rounds up to 2, while 89 / 60 = 1.48 above rounds down to 1.
        QTest::newRow("90 s rounds to 2 minutes") << "en" << qint64(90) << "2 minutes ago";
        // The unit is chosen before rounding: 2670 s is 44.5 minutes, still below the 45 where
        // hours begin, and only then becomes "45 minutes".
        QTest::newRow("44.5 min rounds up") << "en" << qint64(44 * minute + 30) << "45 minutes ago";
        QTest::newRow("45 min") << "en" << 45 * minute << "1 hour ago";
        QTest::newRow("90 min") << "en" << 90 * minute << "2 hours ago";
        QTest::newRow("23 h") << "en" << 23 * hour << "23 hours ago";
        QTest::newRow("24 h") << "en" << 24 * hour << "1 day ago";
        QTest::newRow("48 h") << "en" << 48 * hour << "2 days ago";
        QTest::newRow("29 days") << "en" << 29 * day << "29 days ago";
        QTest::newRow("30 days") << "en" << 30 * day << "1 month ago";
        QTest::newRow("60 days") << "en" << 60 * day << "2 months ago";
        // Months count as 30 days, 364 / 30 = 12.1, so twelve months can appear before the year
        // begins at 365 days.
        QTest::newRow("364 days") << "en" << 364 * day << "12 months ago";
        QTest::newRow("365 days") << "en" << 365 * day << "1 year ago";
        QTest::newRow("730 days") << "en" << 730 * day << "2 years ago";
        QTest::newRow("de minutes") << "de" << 10 * minute << "vor 10 Minuten";
        QTest::newRow("ru minutes") << "ru" << 10 * minute << "10 минут назад";
        QTest::newRow("fr hours") << "fr" << 3 * hour << "il y a 3 heures";
        QTest::newRow("es days") << "es" << 3 * day << "hace 3 días";
        QTest::newRow("pt months") << "pt" << 90 * day << "há 3 meses";
    }
    void relative()
    {
        QFETCH(QString, language);
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, expected);
        const QDateTime now(QDate(2026, 12, 16), QTime(12, 0));
        QCOMPARE(TimeFormat::relative(now.addSecs(-secondsAgo), now, language), expected);
    }

    void skeletons_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("skeleton");
        QTest::addColumn<QString>("expected");
        // A skeleton names the fields wanted, and the language supplies their order and
        // punctuation. H asks for the 24-hour clock, so English shows no PM.
        QTest::newRow("en Hm") << "en"
                               << "Hm"
                               << "14:05";
        QTest::newRow("en yMMMMd") << "en"
                                   << "yMMMMd"
                                   << "May 15, 2026";
        QTest::newRow("de yMMMMd") << "de"
                                   << "yMMMMd"
                                   << "15. Mai 2026";
        QTest::newRow("ru yMMMMd") << "ru"
                                   << "yMMMMd"
                                   << "15 мая 2026\u202Fг."; // ICU puts a narrow no-break space before the year mark
        QTest::newRow("fr yMMMMd") << "fr"
                                   << "yMMMMd"
                                   << "15 mai 2026";
    }
    void skeletons()
    {
        QFETCH(QString, language);
        QFETCH(QString, skeleton);
        QFETCH(QString, expected);
        // The zone is a fixed two hours east of UTC, and the expected 14:05 is the time in that
        // zone, not converted to the machine's own.
        const QDateTime time(QDate(2026, 5, 15), QTime(14, 5), QTimeZone(7200));
        QCOMPARE(TimeFormat::skeleton(time, skeleton, language), expected);
    }
};

QTEST_GUILESS_MAIN(TestTimeFormat)
#include "test_time_format.moc"
