#include "screen_texts.h"

#include "l10n/app_localizations.h"
#include "messaging/chat_repository.h"

#include <QClipboard>
#include <QHash>
#include <QGuiApplication>

QString ScreenTexts::avatarLetter(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper();
}

QString ScreenTexts::messageText(const Message& message, const AppLocalizations& texts)
{
    static const QString undecryptable = QString::fromUtf8(ChatRepository::undecryptableText);
    // The engine's system messages, in whichever language they were stored, by the key that says them.
    static const QHash<QString, L10nKey> systemTexts = [] {
        QHash<QString, L10nKey> keys{
            {QString::fromUtf8(ChatRepository::acceptedKeyExchangeText), L10nKey::keyExchangeAcceptedText}};
        for (const QString& language : supportedLanguageCodes) {
            for (const L10nKey key : {L10nKey::keyExchangeCompletedText, L10nKey::keyChangedText,
                                      L10nKey::keyChangeRequestedNotice, L10nKey::keyExchangeAnswerIgnoredText})
                keys.insert(lookupAppLocalizations(language).rawText(key), key);
        }
        return keys;
    }();
    const QString text = message.text.value_or(QString());
    if (text == undecryptable)
        return texts.undecryptableText();
    if (message.type == MessageType::system) {
        const auto key = systemTexts.constFind(text);
        if (key != systemTexts.cend())
            return texts.rawText(*key);
    }
    return text;
}

void ScreenTexts::copyToClipboard(const QString& text)
{
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        application->clipboard()->setText(text);
}
