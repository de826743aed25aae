/*
 * Passes clipboard and browser requests to the installed functions; without one, openUrl() returns
 * false and clipboard() an empty value.
 */
#include "desktop.h"

Desktop& Desktop::instance()
{
    static Desktop desktop;
    return desktop;
}

void Desktop::copyText(const QString& text) const
{
    if (_actions.copyText)
        _actions.copyText(text);
}

bool Desktop::openUrl(const QUrl& url) const
{
    return _actions.openUrl && _actions.openUrl(url);
}

Desktop::Clipboard Desktop::clipboard() const
{
    return _actions.clipboard ? _actions.clipboard() : Clipboard{};
}
