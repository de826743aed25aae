#pragma once

#include <QString>

class LogNotifier;
class QTime;

// The process-wide diagnostic log: every component reports through `write`. Lines live in memory
// (the newest of them, see LogNotifier) and are mirrored into "brivolan_debug.log", durable before
// `write` returns. The log is shown and sent with support reports: it names no address, subject,
// file name or object key of the user's. Used from the event thread only.
class DiagnosticLog {
public:
    static constexpr auto fileName = "brivolan_debug.log";
    // Past this size the file keeps only its newest half.
    static constexpr qint64 maxFileBytes = 2 * 1024 * 1024;
    // A longer message is cut: one line may not crowd the others out of the bounds.
    static constexpr qsizetype maxMessageLength = 10'000;

    // Every word of `message` holding an "@" is written as its addressTag: an error or a server's
    // answer may name anyone.
    static void write(const QString& message);
    // The newest lines, each followed by a newline.
    static const QString& debugLog();
    static LogNotifier* logNotifier();
    // Empties the file; the in-memory text is kept.
    static void resetLogFile();
    // Empties the in-memory text; the file is kept.
    static void clearLog();

    // How the log names an e-mail address: "addr:" and the first 8 hex digits of the SHA-256 of
    // the address lower-cased, the same in every run. Dots count as "_", so that a chat folder,
    // named after its peer's address with the dots made "_", reads as that address does.
    static QString addressTag(const QString& address);

    // The file the log mirrors into; fixed on first use.
    static QString filePath();
    // "HH:MM:SS message", the time zero-padded.
    static QString formatLine(const QTime& time, const QString& message);
};
