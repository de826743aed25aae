#include "screen_texts.h"

#include "data/models/message.h"
#include "l10n/app_localizations.h"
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

namespace {

L10nKey keyOf(SystemNotice notice)
{
    switch (notice) {
    case SystemNotice::keyExchangeAccepted:
        return L10nKey::keyExchangeAcceptedText;
    case SystemNotice::keyExchangeCompleted:
        return L10nKey::keyExchangeCompletedText;
    case SystemNotice::keyChanged:
        return L10nKey::keyChangedText;
    case SystemNotice::keyChangeRequested:
        return L10nKey::keyChangeRequestedNotice;
    case SystemNotice::keyExchangeAnswerIgnored:
        return L10nKey::keyExchangeAnswerIgnoredText;
    }
    Q_UNREACHABLE();
}

} // namespace

QString ScreenTexts::messageText(const Message& message, const AppLocalizations& texts)
{
    if (message.isUndecryptable())
        return texts.undecryptableText();
    if (const std::optional<SystemNotice> notice = message.systemNotice())
        return texts.rawText(keyOf(*notice));
    return storedText(message.text.value_or(QString()), message.type == MessageType::system, texts);
}

QString ScreenTexts::storedText(const QString& text, bool system, const AppLocalizations& texts)
{
    // Earlier builds stored words, not kinds.
    static const QString undecryptable = QString::fromUtf8(StoredBefore::undecryptableText);
    if (text == undecryptable)
        return texts.undecryptableText();
    if (system) {
        // Made at the first system message stored as words: it needs every language's table.
        static const QHash<QString, L10nKey> systemTexts = [] {
            QHash<QString, L10nKey> keys{
                {QString::fromUtf8(StoredBefore::keyExchangeAcceptedText), L10nKey::keyExchangeAcceptedText}};
            for (const QString& language : supportedLanguageCodes) {
                for (const L10nKey key : {L10nKey::keyExchangeCompletedText, L10nKey::keyChangedText,
                                          L10nKey::keyChangeRequestedNotice, L10nKey::keyExchangeAnswerIgnoredText})
                    keys.insert(lookupAppLocalizations(language).rawText(key), key);
            }
            return keys;
        }();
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
