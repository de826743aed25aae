#pragma once

#include "app/app_interface.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

// Drives the program's real window the way a person at the keyboard does, and keeps screenshots of
// what they see in build/screenshots.
class WindowDriver {
public:
    std::unique_ptr<AppInterface> app;

    QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(app->engine.rootObjects().value(0)); }

    // The object named `name` under `from`, through both object and visual children: screens pushed
    // onto a stack are visual children only, and dialogs object children only.
    static QObject* findNamed(QObject* from, const QString& name)
    {
        if (from->objectName() == name)
            return from;
        for (QObject* child : from->children()) {
            if (QObject* found = findNamed(child, name))
                return found;
        }
        if (auto* item = qobject_cast<QQuickItem*>(from)) {
            for (QQuickItem* child : item->childItems()) {
                if (QObject* found = findNamed(child, name))
                    return found;
            }
        }
        return nullptr;
    }
    // Whether `item` lies inside the object named `name`.
    static bool inside(QQuickItem* item, const QString& name)
    {
        for (; item; item = item->parentItem()) {
            if (item->objectName() == name)
                return true;
        }
        return false;
    }

    QObject* find(const char* name) const { return findNamed(window(), QString::fromLatin1(name)); }
    bool shown(const char* name) const
    {
        auto* item = qobject_cast<QQuickItem*>(find(name));
        return item && item->isVisible();
    }
    // Whether the popup (a dialog, a menu) named `name` is open.
    bool opened(const char* name) const { return find(name) && find(name)->property("opened").toBool(); }
    bool focusInside(const char* name) const { return inside(window()->activeFocusItem(), QString::fromLatin1(name)); }
    // Presses a key once the screens have settled: a screen that ends its transition later takes
    // the keyboard from whatever the key opened.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        settle();
        QTest::keyClick(window(), key, modifiers);
    }
    bool settle()
    {
        return QTest::qWaitFor([this] { return !moving(window()->contentItem()); }, 20000);
    }
    // Tabs on until the keyboard focus is inside `name`; false when it never gets there.
    bool tabTo(const char* name)
    {
        for (int i = 0; i < 60; ++i) {
            if (focusInside(name))
                return true;
            key(Qt::Key_Tab);
        }
        return false;
    }
    // Whether a screen stack is still moving a screen in: a screen takes the keyboard focus when
    // its transition ends, which under a slow (sanitized, loaded) build comes mid-typing.
    static bool moving(QObject* from)
    {
        if (from->inherits("QQuickStackView") && from->property("busy").toBool())
            return true;
        if (auto* item = qobject_cast<QQuickItem*>(from)) {
            for (QQuickItem* child : item->childItems()) {
                if (moving(child))
                    return true;
            }
        }
        return false;
    }
    // Replaces the text of the field `name`, as a user selecting it all and typing does; once the
    // screens have settled, and again when the field does not hold the text afterwards.
    bool type(const char* name, const QString& text)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!settle() || !tabTo(name))
                return false;
            key(Qt::Key_A, Qt::ControlModifier);
            for (const QChar c : text)
                QTest::keyClick(window(), c.toLatin1());
            if (window()->activeFocusItem() && window()->activeFocusItem()->property("text").toString() == text)
                return true;
        }
        return false;
    }
    // Loads the window at `width` × `height`, in `language`, and waits until it has the keyboard.
    bool open(int width, int height, const QString& language = QStringLiteral("en"))
    {
        app = std::make_unique<AppInterface>(language);
        if (!app->load())
            return false;
        window()->resize(width, height);
        if (!QTest::qWaitForWindowExposed(window()))
            return false;
        window()->requestActivate();
        return QTest::qWaitForWindowActive(window());
    }
    // `settleMs` lets the last change reach the screen; 0 catches a passing state as it is.
    bool screenshot(const QString& name, int settleMs = 300)
    {
        QTest::qWait(settleMs);
        const QString folder = QStringLiteral(BRIVOLAN_SCREENSHOTS);
        QDir().mkpath(folder);
        return window()->grabWindow().save(folder + u'/' + name + QStringLiteral(".png"));
    }
};
