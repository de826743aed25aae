#include "screen_texts.h"

#include "l10n/app_localizations.h"
#include "messaging/chat_repository.h"

#include <QClipboard>
#include <QGuiApplication>

QString ScreenTexts::avatarLetter(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper();
}

QString ScreenTexts::messageText(const Message& message, const AppLocalizations& texts)
{
    static const QString undecryptable = QString::fromUtf8(ChatRepository::undecryptableText);
    static const QString accepted = QString::fromUtf8(ChatRepository::acceptedKeyExchangeText);
    const QString text = message.text.value_or(QString());
    if (text == undecryptable)
        return texts.undecryptableText();
    if (message.type == MessageType::system && text == accepted)
        return texts.keyExchangeAcceptedText();
    return text;
}

void ScreenTexts::copyToClipboard(const QString& text)
{
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        application->clipboard()->setText(text);
}
