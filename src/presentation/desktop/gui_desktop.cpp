/*
 * Hands Desktop callbacks for copying text, opening addresses and reading the clipboard, and
 * forwards the application's state changes to it. The clipboard is read afresh on each request and
 * reduced to plain values: local files, or else a picture as PNG bytes.
 */
#include "gui_desktop.h"

#include "presentation/providers/desktop.h"

#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <algorithm>

namespace {

Desktop::Clipboard readClipboard()
{
    Desktop::Clipboard content;
    const QMimeData* data = qGuiApp ? QGuiApplication::clipboard()->mimeData() : nullptr;
    if (!data)
        return content;
    const QList<QUrl> urls = data->urls();
    // all_of also holds for an empty list, hence the separate test. One web address among the
    // files rules out the whole list, and the picture is tried instead.
    if (!urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) {
        content.files = urls;
        return content;
    }
    content.hasImage = data->hasImage();
    if (content.hasImage) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        QBuffer png(&content.png);
        // hasImage stays true when encoding fails; ChatFilesModel::pasteFiles reports a picture
        // without bytes as unreadable.
        if (image.isNull() || !png.open(QIODevice::WriteOnly) || !image.save(&png, "PNG"))
            content.png.clear();
    }
    return content;
}

} // namespace

void installGuiDesktop()
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    Desktop& desktop = Desktop::instance();
    // Desktop outlives the application: a call after it ended does nothing.
    desktop.install({.copyText =
                         [](const QString& text) {
                             if (qGuiApp)
                                 QGuiApplication::clipboard()->setText(text);
                         },
                     .openUrl = [](const QUrl& url) { return qGuiApp && QDesktopServices::openUrl(url); },
                     .clipboard = readClipboard});
    // Unique, so that a second call does not deliver each state change twice.
    QObject::connect(application, &QGuiApplication::applicationStateChanged, &desktop,
                     &Desktop::applicationStateChanged, Qt::UniqueConnection);
}
