// The six tables: complete, with every parameter kept, the texts fixed for every language, and
// the choice of a table by locale.
#include "core/app_error.h"
#include "l10n/app_localizations.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// Collects the names inside {name} marks; the \w+ needs at least one word character, so "{}" is
// passed over. Repeats are kept: "{b} {a} {a}" gives a, a, b, so a translation that uses a
// parameter once where English uses it twice compares as different.
QStringList placeholders(const QString& text)
{
    QStringList found;
    for (const QRegularExpressionMatch& match : QRegularExpression(QStringLiteral("\\{(\\w+)\\}")).globalMatch(text))
        found << match.captured(1);
    // Sorting lets a translation put its parameters in another order than English, since only the
    // names and how often they occur have to agree.
    found.sort();
    return found;
}

} // namespace

// Each private slot is one test. A slot with a partner named with the suffix _data runs once per
// row of the table its partner fills, and QFETCH reads that row's columns by name and type, so the
// names and types in both must match.
class TestAppLocalizations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyTableHasEveryKeyAndParameter_data()
    {
        QTest::addColumn<QString>("language");
        for (const QString& code : supportedLanguageCodes)
            QTest::newRow(qPrintable(code)) << code;
    }
    void everyTableHasEveryKeyAndParameter()
    {
        QFETCH(QString, language);
        const AppLocalizations& table = lookupAppLocalizations(language);
        const AppLocalizations& english = lookupAppLocalizations(QStringLiteral("en"));
        QCOMPARE(table.languageCode(), language);
        // Walks the keys by number, which relies on the enumerators running from 0 without gaps
        // and on count standing after the last of them.
        for (int i = 0; i < int(L10nKey::count); ++i) {
            const auto key = L10nKey(i);
            const QString name = AppLocalizations::keyName(key);
            // A text of nothing but white space counts as missing. QVERIFY2 leaves the function
            // when it fails, so a run reports the first faulty key of each language and not the
            // later ones.
            QVERIFY2(!table.rawText(key).trimmed().isEmpty(), qPrintable(language + u' ' + name));
            QVERIFY2(placeholders(table.rawText(key)) == placeholders(english.rawText(key)),
                     qPrintable(language + u' ' + name + QStringLiteral(": ") + table.rawText(key)));
        }
        // Every text without parameters is offered to the screens.
#define BRIVOLAN_L10N_COUNT(name) +1
        // The list macro applies the counting macro to each name, so three entries would expand to
        // 0 +1 +1 +1, which is 3. The parentheses make the subtraction take off the whole sum;
        // without them the ones would be added back.
        QCOMPARE(table.textMap().size(), int(L10nKey::count) - (0 BRIVOLAN_L10N_FORMATS(BRIVOLAN_L10N_COUNT)));
#undef BRIVOLAN_L10N_COUNT
        // The same in every language.
        QCOMPARE(table.appName(), QStringLiteral("Brivolan"));
        QCOMPARE(table.debugLog(), QStringLiteral("IMAP Log"));
        QCOMPARE(table.copyrightNotice(2026), english.copyrightNotice(2026));
    }

    void fixedTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        // The texts are built here, while the table is being filled, and fixedTexts only compares
        // the finished strings.
        auto row = [](const char* name, const char* language, const QString& got, const QString& expected) {
            QTest::newRow(name) << QString::fromLatin1(language) << got << expected;
        };
        const auto& en = lookupAppLocalizations(QStringLiteral("en"));
        const auto& de = lookupAppLocalizations(QStringLiteral("de"));
        const auto& es = lookupAppLocalizations(QStringLiteral("es"));
        const auto& fr = lookupAppLocalizations(QStringLiteral("fr"));
        const auto& pt = lookupAppLocalizations(QStringLiteral("pt"));
        const auto& ru = lookupAppLocalizations(QStringLiteral("ru"));
        row("en deleteChatTitle", "en", en.deleteChatTitle(QStringLiteral("Anna")),
            QStringLiteral("Delete chat with Anna?"));
        row("de deleteChatTitle", "de", de.deleteChatTitle(QStringLiteral("Anna")),
            QStringLiteral("Chat mit Anna löschen?"));
        // The expected text has a narrow no-break space, U+202F, before the question mark; an
        // ordinary space looks much the same in an editor but fails the comparison.
        row("fr deleteChatTitle", "fr", fr.deleteChatTitle(QStringLiteral("Anna")),
            QStringLiteral("Supprimer la discussion avec Anna\u202f?"));
        // An empty value still leaves the rest of the text as it is, including the space after the
        // colon.
        row("en errorConnection empty", "en", en.errorConnection({}), QStringLiteral("Connection error: "));
        row("de errorProviderDetection", "de", de.errorProviderDetection(QStringLiteral("x.de")),
            QStringLiteral("Einstellungen für x.de konnten nicht ermittelt werden"));
        row("es supportAttachLogSize", "es", es.supportAttachLogSize(QStringLiteral("2 KB")),
            QStringLiteral("2 KB: nos ayuda a diagnosticar el problema más rápido"));
        // The number is passed as ready text and the table supplies the unit, which is why French
        // gives "Mo" and Russian "МБ" for the same "5".
        row("fr cacheSizeMb", "fr", fr.cacheSizeMb(QStringLiteral("5")), QStringLiteral("5 Mo"));
        row("ru cacheSizeMb", "ru", ru.cacheSizeMb(QStringLiteral("5")), QStringLiteral("5 МБ"));
        row("pt statsFiles", "pt", pt.statsFiles(QStringLiteral("3")), QStringLiteral("Arquivos no dispositivo: 3"));
        row("ru updateAvailableVersion", "ru", ru.updateAvailableVersion(QStringLiteral("2.1")),
            QStringLiteral("Версия 2.1 готова к установке."));
        // Russian words the button and the action differently, so these two keys can't be merged
        // into one even where another language has the same word for both.
        row("ru btnCopy", "ru", ru.btnCopy(), QStringLiteral("Скопировать"));
        row("ru actionCopy", "ru", ru.actionCopy(), QStringLiteral("Копировать"));
        row("pt btnDelete", "pt", pt.btnDelete(), QStringLiteral("Excluir"));
        row("en privacyMini", "en", en.privacyMini(),
            QStringLiteral("Messages are stored only in your mailbox\nand encrypted on your device."));
        // A value holding a placeholder is inserted as it is, never filled again.
        row("en inviteEmailBody", "en", en.inviteEmailBody(QStringLiteral("{senderEmail}"), QStringLiteral("a@b.c")),
            QStringLiteral(
                "Hello!\n\n{senderEmail} is inviting you to Brivolan — a secure, encrypted messenger that works "
                "through your regular email.\n\nDownload the app: https://brivolan.app/download\n\nIf you'd "
                "rather use a different e-mail, just add me in the app at a@b.c."));
    }
    void fixedTexts()
    {
        QFETCH(QString, got);
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }

    // French keeps a no-break space before ":", "?", "!" and ";" and inside « », so that none of
    // them wraps to a line of its own; colons inside addresses and times are no punctuation.
    void frenchTypography()
    {
        const AppLocalizations& fr = lookupAppLocalizations(QStringLiteral("fr"));
        auto noBreak = [](QChar c) { return c == QChar(0x00A0) || c == QChar(0x202F); };
        // Faults are gathered over the whole table and reported together at the end, so one run
        // shows every text to correct. A text with two faults is listed twice.
        QStringList faults;
        for (int key = 0; key < int(L10nKey::count); ++key) {
            const QString& text = fr.rawText(L10nKey(key));
            for (qsizetype i = 0; i < text.size(); ++i) {
                const QChar c = text[i];
                // Two kinds of colon are exempt: the one that starts "://", and one with a digit
                // on both sides, as in "10:30". The index checks come first in each condition, so
                // a colon at either end of the text never reads outside it.
                const bool colonInToken =
                    c == u':' && (text.mid(i, 3) == u"://" ||
                                  (i > 0 && text[i - 1].isDigit() && i + 1 < text.size() && text[i + 1].isDigit()));
                const bool before = QStringView(u"?!:;").contains(c) && !colonInToken;
                // A mark at the very start, or an opening « at the very end, is a fault as well,
                // since it has no neighbour to hold the space. Each mark is judged alone: in "?!"
                // the second one follows "?" and not a space, so the pair is reported.
                if ((before && (i == 0 || !noBreak(text[i - 1]))) || (c == u'»' && (i == 0 || !noBreak(text[i - 1]))) ||
                    (c == u'«' && (i + 1 == text.size() || !noBreak(text[i + 1]))))
                    faults << AppLocalizations::keyName(L10nKey(key)) + QStringLiteral(": ") + text;
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // Sample addresses use the domains reserved for examples, never one someone may register.
    void sampleAddresses()
    {
        static const QRegularExpression address(QStringLiteral("[\\w.+-]+@([\\w-]+\\.)*([\\w-]+\\.[\\w-]+)\\b"));
        QStringList faults;
        // The languages are written out here, so a newly supported one is checked only once it is
        // added to this list.
        for (const char* language : {"en", "ru", "de", "es", "fr", "pt"}) {
            const AppLocalizations& texts = lookupAppLocalizations(QString::fromLatin1(language));
            for (int key = 0; key < int(L10nKey::count); ++key) {
                const QString& text = texts.rawText(L10nKey(key));
                for (const QRegularExpressionMatch& match : address.globalMatch(text)) {
                    // Domain names ignore case, so "Example.COM" has to pass like "example.com".
                    const QString domain = match.captured(2).toLower();
                    if (domain != u"example.com" && domain != u"example.org" && domain != u"example.net")
                        faults << QString::fromLatin1(language) + u' ' + AppLocalizations::keyName(L10nKey(key)) +
                                      QStringLiteral(": ") + match.captured(0);
                }
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // Sizes in each language's own decimal separator, never grouped.
    void sizes_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // In this table -1 stands for a size that isn't known; sizes() turns any negative number
        // into an empty optional before the call.
        QTest::newRow("unknown") << "en" << qint64(-1) << "";
        QTest::newRow("zero") << "en" << qint64(0) << "0 B";
        QTest::newRow("below a KiB") << "en" << qint64(1023) << "1023 B";
        QTest::newRow("one KiB") << "en" << qint64(1024) << "1.0 KB";
        // The unit follows from the byte count before rounding: 1048575 / 1024 is 1023.999, still
        // in KB, and one decimal place rounds it up to 1024.0.
        QTest::newRow("just below a MiB") << "en" << qint64(1048575) << "1024.0 KB";
        QTest::newRow("one MiB") << "en" << qint64(1048576) << "1.0 MB";
        // The first factor is made 64 bits wide because 5 GiB, 5368709120 bytes, overflows a
        // 32-bit int. MB is the largest unit expected, so the number grows to 5120.0.
        QTest::newRow("large, not grouped") << "en" << qint64(5) * 1024 * 1024 * 1024 << "5120.0 MB";
        // Each language's units, after its own decimal separator.
        const struct {
            const char* language;
            const char* bytes;
            const char* kilobytes;
            const char* megabytes;
        } units[] = {{"ru", "Б", "КБ", "МБ"}, {"de", "B", "KB", "MB"}, {"es", "B", "KB", "MB"},
                     {"fr", "o", "Ko", "Mo"}, {"pt", "B", "KB", "MB"}};
        for (const auto& unit : units) {
            // The language goes into the row name, so that a failure tells which of the five
            // languages it belongs to.
            auto row = [&unit](const char* name, qint64 bytes, const QString& text) {
                QTest::addRow("%s %s", unit.language, name) << unit.language << bytes << text;
            };
            row("bytes", 512, QStringLiteral("512 ") + QString::fromUtf8(unit.bytes));
            row("one and a half KiB", 1536, QStringLiteral("1,5 ") + QString::fromUtf8(unit.kilobytes));
            // 1572864 is 1.5 times 1048576, and the half makes the decimal comma visible.
            row("one and a half MiB", 1572864, QStringLiteral("1,5 ") + QString::fromUtf8(unit.megabytes));
            row("large, not grouped", qint64(5) * 1024 * 1024 * 1024,
                QStringLiteral("5120,0 ") + QString::fromUtf8(unit.megabytes));
        }
    }
    void sizes()
    {
        QFETCH(QString, language);
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        const AppLocalizations& texts = lookupAppLocalizations(language);
        // Both branches need a common type, so the known size is wrapped in an optional
        // explicitly.
        QCOMPARE(texts.fileSize(bytes < 0 ? std::nullopt : std::optional<qint64>(bytes)), text);
    }

    // Percentages and "name: failure" pairs follow each language's spacing.
    void composedTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<QString>("fileFailure");
        QTest::newRow("en") << "en" << "45%" << "a.txt: gone";
        // Russian and Spanish expect U+00A0 before the percent sign, German and French the
        // narrower U+202F, English and Portuguese nothing.
        QTest::newRow("ru") << "ru" << "45\u00a0%" << "a.txt: gone";
        QTest::newRow("de") << "de" << "45\u202f%" << "a.txt: gone";
        QTest::newRow("es") << "es" << "45\u00a0%" << "a.txt: gone";
        // French is the one language here that also puts a no-break space before the colon after
        // the file name.
        QTest::newRow("fr") << "fr" << "45\u202f%" << "a.txt\u00a0: gone";
        QTest::newRow("pt") << "pt" << "45%" << "a.txt: gone";
    }
    void composedTexts()
    {
        QFETCH(QString, language);
        QFETCH(QString, percent);
        QFETCH(QString, fileFailure);
        const AppLocalizations& texts = lookupAppLocalizations(language);
        QCOMPARE(texts.percent(45), percent);
        QCOMPARE(texts.fileFailure(QStringLiteral("a.txt"), QStringLiteral("gone")), fileFailure);
    }

    void lookupByLanguageCode()
    {
        // The region is dropped whether a hyphen or an underscore precedes it, and the case of the
        // code doesn't matter.
        QCOMPARE(lookupAppLocalizations(QStringLiteral("pt-BR")).languageCode(), QStringLiteral("pt"));
        QCOMPARE(lookupAppLocalizations(QStringLiteral("de_AT")).languageCode(), QStringLiteral("de"));
        QCOMPARE(lookupAppLocalizations(QStringLiteral("RU")).languageCode(), QStringLiteral("ru"));
        // An unsupported language has to throw. If the call returns instead, QFAIL records the
        // failure and leaves the test.
        try {
            lookupAppLocalizations(QStringLiteral("it"));
            QFAIL("Italian has no table");
        } catch (const AppError& error) {
            // Only the start of the message is compared, so the wording after it can change
            // freely.
            QVERIFY2(error.message().startsWith(
                         QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"it\". ")),
                     qPrintable(error.message()));
        }
    }

    void interfaceLanguage_data()
    {
        QTest::addColumn<QString>("locale"); // empty: none reported
        QTest::addColumn<QString>("language");
        QTest::newRow("German of Austria") << "de_AT"
                                           << "de";
        QTest::newRow("Swiss German") << "de_CH"
                                      << "de";
        QTest::newRow("Portuguese of Brazil") << "pt_BR"
                                              << "pt";
        QTest::newRow("Portuguese of Portugal") << "pt_PT"
                                                << "pt";
        QTest::newRow("Russian") << "ru_RU"
                                 << "ru";
        // A locale without a table falls back to English here, whereas lookupAppLocalizations
        // throws for the same language.
        QTest::newRow("Italian") << "it_IT"
                                 << "en";
        QTest::newRow("none") << ""
                              << "en";
    }
    void interfaceLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, language);
        const std::optional<QLocale> device = locale.isEmpty() ? std::nullopt : std::optional(QLocale(locale));
        QCOMPARE(resolveInterfaceLanguage(device), language);
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The .moc file
// is included after the class because Q_OBJECT stands in a source file, and the generated code
// needs the full class definition.
QTEST_GUILESS_MAIN(TestAppLocalizations)
#include "test_app_localizations.moc"
