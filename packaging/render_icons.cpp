// Writes the program's icon as PNGs in the hicolor theme's sizes: OUT/NxN/apps/ID.png.
//   brivolan-render-icons OUT ID
#include "app/app_icon.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

// Writes one PNG for each size in AppIcon::sizes and stops at the first that fails, with status 1;
// sizes written before it stay on disk. A wrong argument count gives 2.
int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: brivolan-render-icons OUT ID\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString id = QString::fromLocal8Bit(argv[2]);
    for (const int size : AppIcon::sizes) {
        // One arg() fills both %2: size 48 gives OUT/48x48/apps.
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        if (!QDir().mkpath(folder) || !AppIcon::render(size).save(folder + u'/' + id + QStringLiteral(".png"))) {
            std::fprintf(stderr, "brivolan-render-icons: cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
