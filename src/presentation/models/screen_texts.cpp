#include "screen_texts.h"

#include <QClipboard>
#include <QGuiApplication>

QString ScreenTexts::avatarLetter(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper();
}

void ScreenTexts::copyToClipboard(const QString& text)
{
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        application->clipboard()->setText(text);
}
