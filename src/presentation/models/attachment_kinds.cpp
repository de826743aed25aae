#include "attachment_kinds.h"

#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QStringList>

#include <algorithm>

namespace {

// The kinds whose programs only show what they open: the common pictures (not SVG, which may carry
// script, nor PostScript, which is a program), PDF, plain text, the common sound and video
// containers and office documents. Playlists are left out: their players fetch the addresses inside.
bool viewable(const QMimeType& type)
{
    static const QStringList exact{
        QStringLiteral("image/png"),
        QStringLiteral("image/jpeg"),
        QStringLiteral("image/gif"),
        QStringLiteral("image/webp"),
        QStringLiteral("image/bmp"),
        QStringLiteral("image/heif"),
        QStringLiteral("image/avif"),
        QStringLiteral("image/tiff"),
        QStringLiteral("audio/mpeg"),
        QStringLiteral("audio/mp4"),
        QStringLiteral("audio/ogg"),
        QStringLiteral("audio/x-vorbis+ogg"),
        QStringLiteral("audio/x-opus+ogg"),
        QStringLiteral("audio/flac"),
        QStringLiteral("audio/x-wav"),
        QStringLiteral("audio/aac"),
        QStringLiteral("video/mp4"),
        QStringLiteral("video/webm"),
        QStringLiteral("video/ogg"),
        QStringLiteral("video/quicktime"),
        QStringLiteral("video/x-matroska"),
        QStringLiteral("application/pdf"),
        QStringLiteral("text/plain"),
        QStringLiteral("application/rtf"),
        QStringLiteral("application/msword"),
        QStringLiteral("application/vnd.ms-excel"),
        QStringLiteral("application/vnd.ms-powerpoint"),
    };
    static const QStringList families{
        QStringLiteral("application/vnd.openxmlformats-officedocument."),
        QStringLiteral("application/vnd.oasis.opendocument."),
    };
    const QString name = type.name();
    return exact.contains(name) || std::any_of(families.begin(), families.end(),
                                               [&name](const QString& family) { return name.startsWith(family); });
}

bool officeDocument(const QMimeType& type)
{
    return type.name().startsWith(u"application/vnd.") || type.name() == u"application/msword";
}

} // namespace

bool AttachmentKinds::mayOpen(const QString& path)
{
    // By its name and by its content, both: a page named "notes.txt" or a program named
    // "invoice.pdf" stays unopened. Office documents are archives inside, which content alone
    // names only as such.
    const QMimeDatabase types;
    const QMimeType byName = types.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    const QMimeType byContent = types.mimeTypeForFile(path, QMimeDatabase::MatchContent);
    if (!viewable(byName) || QFileInfo(path).isExecutable())
        return false;
    if (byContent == byName || viewable(byContent))
        return true;
    static const QStringList containers{QStringLiteral("application/zip"), QStringLiteral("application/x-ole-storage")};
    return officeDocument(byName) && containers.contains(byContent.name());
}

QString AttachmentKinds::mimeFromExtension(const QString& extension)
{
    static const QHash<QString, QString> types{
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("doc"), QStringLiteral("application/msword")},
        {QStringLiteral("docx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral("xls"), QStringLiteral("application/vnd.ms-excel")},
        {QStringLiteral("xlsx"), QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
    };
    return types.value(extension.toLower(), QStringLiteral("application/octet-stream"));
}
