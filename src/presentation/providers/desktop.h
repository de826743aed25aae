#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// What the desktop does for the screens: the clipboard, the system's browser and file manager,
// and the window coming to the front or leaving it. The window installs the graphical actions at
// start (installGuiDesktop); without them, in the headless installation, each does nothing, so
// the view models need no graphical library.
class Desktop : public QObject {
    Q_OBJECT

public:
    // What the clipboard holds for a paste: local files, or a picture (its PNG bytes; empty when
    // the picture cannot be read).
    struct Clipboard {
        QList<QUrl> files;
        bool hasImage = false;
        QByteArray png;
    };
    struct Actions {
        std::function<void(const QString&)> copyText;
        std::function<bool(const QUrl&)> openUrl;
        std::function<Clipboard()> clipboard;
    };

    static Desktop& instance();
    void install(Actions actions) { _actions = std::move(actions); }

    void copyText(const QString& text) const;
    bool openUrl(const QUrl& url) const;
    Clipboard clipboard() const;

Q_SIGNALS:
    void applicationStateChanged(Qt::ApplicationState state);

private:
    Actions _actions;
};
