/*
 * Passes log changes on to a view and times the notice shown after copying.
 */
#include "log_screen_model.h"

#include "screen_texts.h"

#include "core/log/diagnostic_log.h"
#include "core/log/log_notifier.h"

LogScreenModel::LogScreenModel(QObject* parent) : QObject(parent)
{
    // The running timer is itself the notice's visible state, so it must stop after one timeout
    // for the notice to go.
    _notice.setSingleShot(true);
    connect(&_notice, &QTimer::timeout, this, &LogScreenModel::copiedNoticeVisibleChanged);
    connect(DiagnosticLog::logNotifier(), &LogNotifier::valueChanged, this, [this] {
        // Text goes first, so the scroll reaches the new end.
        Q_EMIT textChanged();
        if (_autoScroll)
            Q_EMIT scrollToEnd();
    });
}

const QString& LogScreenModel::text() const
{
    return DiagnosticLog::debugLog();
}

void LogScreenModel::toggleAutoScroll()
{
    _autoScroll = !_autoScroll;
    Q_EMIT autoScrollChanged();
}

void LogScreenModel::copyAll()
{
    ScreenTexts::copyToClipboard(text());
    _notice.start(noticeMs);
    Q_EMIT copiedNoticeVisibleChanged();
}

void LogScreenModel::clear()
{
    DiagnosticLog::clearLog();
}
