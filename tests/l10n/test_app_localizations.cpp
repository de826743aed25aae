// The six tables: complete, with every parameter kept, the texts fixed for every language, and
// the choice of a table by locale.
#include "core/app_error.h"
#include "l10n/app_localizations.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

QStringList placeholders(const QString& text)
{
    QStringList found;
    for (const QRegularExpressionMatch& match : QRegularExpression(QStringLiteral("\\{(\\w+)\\}")).globalMatch(text))
        found << match.captured(1);
    found.sort();
    return found;
}

} // namespace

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
        for (int i = 0; i < int(L10nKey::count); ++i) {
            const auto key = L10nKey(i);
            const QString name = AppLocalizations::keyName(key);
            QVERIFY2(!table.rawText(key).trimmed().isEmpty(), qPrintable(language + u' ' + name));
            QVERIFY2(placeholders(table.rawText(key)) == placeholders(english.rawText(key)),
                     qPrintable(language + u' ' + name + QStringLiteral(": ") + table.rawText(key)));
        }
        // Every text without parameters is offered to the screens.
#define BRIVOLAN_L10N_COUNT(name) +1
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
        row("fr deleteChatTitle", "fr", fr.deleteChatTitle(QStringLiteral("Anna")),
            QStringLiteral("Supprimer la discussion avec Anna ?"));
        row("en errorConnection empty", "en", en.errorConnection({}), QStringLiteral("Connection error: "));
        row("de errorProviderDetection", "de", de.errorProviderDetection(QStringLiteral("x.de")),
            QStringLiteral("Einstellungen für x.de konnten nicht ermittelt werden"));
        row("es supportAttachLogSize", "es", es.supportAttachLogSize(QStringLiteral("2 KB")),
            QStringLiteral("2 KB: nos ayuda a diagnosticar el problema más rápido"));
        row("fr cacheSizeMb", "fr", fr.cacheSizeMb(QStringLiteral("5")), QStringLiteral("5 Mo"));
        row("ru cacheSizeMb", "ru", ru.cacheSizeMb(QStringLiteral("5")), QStringLiteral("5 МБ"));
        row("pt statsFiles", "pt", pt.statsFiles(QStringLiteral("3")), QStringLiteral("Arquivos no dispositivo: 3"));
        row("ru updateAvailableVersion", "ru", ru.updateAvailableVersion(QStringLiteral("2.1")),
            QStringLiteral("Версия 2.1 готова к установке."));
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

    void lookupByLanguageCode()
    {
        QCOMPARE(lookupAppLocalizations(QStringLiteral("pt-BR")).languageCode(), QStringLiteral("pt"));
        QCOMPARE(lookupAppLocalizations(QStringLiteral("de_AT")).languageCode(), QStringLiteral("de"));
        QCOMPARE(lookupAppLocalizations(QStringLiteral("RU")).languageCode(), QStringLiteral("ru"));
        try {
            lookupAppLocalizations(QStringLiteral("it"));
            QFAIL("Italian has no table");
        } catch (const AppError& error) {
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

QTEST_GUILESS_MAIN(TestAppLocalizations)
#include "test_app_localizations.moc"
