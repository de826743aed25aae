#pragma once

#include <QString>

class LogNotifier;
class QTime;

// The process-wide diagnostic log: every component reports through `_log`. Lines live in memory
// for the whole run and are mirrored into "brivolan_debug.log", durable before `_log` returns.
// Used from the event thread only.
class DiagnosticLog {
public:
    static constexpr auto fileName = "brivolan_debug.log";

    static void _log(const QString& message);
    // Every line since start-up or the last clearLog, each followed by a newline.
    static const QString& debugLog();
    static LogNotifier* logNotifier();
    // Empties the file; the in-memory text is kept.
    static void resetLogFile();
    // Empties the in-memory text; the file is kept.
    static void clearLog();

    // The file the log mirrors into; fixed on first use.
    static QString filePath();
    // "HH:MM:SS message", the time zero-padded.
    static QString formatLine(const QTime& time, const QString& message);
};
