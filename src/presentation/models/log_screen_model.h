#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// The full log screen: the whole log, auto-scroll, copy all and clear.
class LogScreenModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY textChanged)
    Q_PROPERTY(bool autoScroll READ autoScroll NOTIFY autoScrollChanged)
    Q_PROPERTY(bool copiedNoticeVisible READ copiedNoticeVisible NOTIFY copiedNoticeVisibleChanged)

public:
    static constexpr int noticeMs = 2000;

    explicit LogScreenModel(QObject* parent = nullptr);

    const QString& text() const;
    bool empty() const { return text().isEmpty(); }
    bool autoScroll() const { return _autoScroll; }
    bool copiedNoticeVisible() const { return _notice.isActive(); }

    // Turning it on does not jump at once; the next log line does.
    Q_INVOKABLE void toggleAutoScroll();
    Q_INVOKABLE void copyAll();
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void textChanged();
    void autoScrollChanged();
    void copiedNoticeVisibleChanged();
    // A new line arrived while auto-scroll is on: the view jumps to the end.
    void scrollToEnd();

private:
    bool _autoScroll = true;
    QTimer _notice;
};
