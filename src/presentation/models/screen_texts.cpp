#include "screen_texts.h"

#include "l10n/app_localizations.h"
#include "messaging/chat_repository.h"
#include "presentation/providers/desktop.h"

#include <QHash>

QString ScreenTexts::addressName(const QString& address)
{
    return address.left(address.indexOf(u'@'));
}

QString ScreenTexts::avatarLetter(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper();
}

QString ScreenTexts::messageText(const Message& message, const AppLocalizations& texts)
{
    return storedText(message.text.value_or(QString()), message.type == MessageType::system, texts);
}

QString ScreenTexts::storedText(const QString& text, bool system, const AppLocalizations& texts)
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
    if (text == undecryptable)
        return texts.undecryptableText();
    if (system) {
        const auto key = systemTexts.constFind(text);
        if (key != systemTexts.cend())
            return texts.rawText(*key);
    }
    return text;
}

void ScreenTexts::copyToClipboard(const QString& text)
{
    Desktop::instance().copyText(text);
}
