// 100,000 lines through the diagnostic log with a listener that reads the whole text on every
// change, against the same lines appended and flushed to a file.
#include "core/log/diagnostic_log.h"
#include "core/log/log_notifier.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTime>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("BRIVOLAN_HOME", home.path().toUtf8());
    constexpr int lineCount = 100000;

    QStringList messages;
    messages.reserve(lineCount);
    for (int i = 0; i < lineCount; ++i)
        messages << QStringLiteral("[IMAP] header %1 of the newest 50: subject=\"Chat message\"").arg(i);

    QElapsedTimer clock;
    clock.start();
    {
        QFile file(home.filePath(QStringLiteral("baseline.log")));
        file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
        const QTime now = QTime::currentTime();
        for (const QString& message : messages)
            file.write((DiagnosticLog::formatLine(now, message) + u'\n').toUtf8());
    }
    const qint64 baselineNs = clock.nsecsElapsed();

    qsizetype seen = 0;
    QObject::connect(DiagnosticLog::logNotifier(), &LogNotifier::valueChanged,
                     [&seen] { seen = DiagnosticLog::logNotifier()->value().size(); });
    DiagnosticLog::resetLogFile();
    clock.restart();
    for (const QString& message : messages)
        DiagnosticLog::write(message);
    const qint64 logNs = clock.nsecsElapsed();

    std::printf("lines=%d text_chars=%lld\n", lineCount, static_cast<long long>(seen));
    std::printf("baseline_file_append_ms=%.1f\n", baselineNs / 1e6);
    std::printf("diagnostic_log_ms=%.1f\n", logNs / 1e6);
    std::printf("ratio=%.2f\n", double(logNs) / double(baselineNs));
    return 0;
}
