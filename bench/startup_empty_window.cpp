// The baseline of bench/startup: an empty Qt Quick window that prints "frame" on its first frame.
#include <QGuiApplication>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QQuickWindow window;
    window.resize(420, 760);
    window.setColor(QColor(0x0A, 0x0B, 0x0D));
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &app,
        [] {
            std::puts("frame");
            std::fflush(stdout);
        },
        Qt::SingleShotConnection);
    window.show();
    return QGuiApplication::exec();
}
