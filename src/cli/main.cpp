#include "cli_io.h"
#include "core/app_paths.h"
#include "core/large_buffers.h"
#include "core/local_time.h"
#include "crypto_commands.h"
#include "headless/headless_installation.h"
#include "mail_commands.h"
#include "storage_commands.h"

#include <QCoreApplication>

namespace {

QList<CliCommand> allCommands()
{
    const CliCommand run{QStringLiteral("run"),
                         QStringLiteral("--home DIR: one installation without a window, driven by JSON lines on "
                                        "standard input"),
                         [](const QStringList& arguments, CliIo&) { return runHeadless(arguments); }};
    return cryptoCommands() + mailCommands() + storageCommands() + QList<CliCommand>{run};
}

QString usage()
{
    QString text =
        QStringLiteral("usage: brivolan-cli <command> [options]\n\ncommands:\n  help            show this text\n");
    for (const CliCommand& command : allCommands())
        text += QStringLiteral("  %1%2\n").arg(command.name.leftJustified(16), command.usage);
    return text;
}

} // namespace

int main(int argc, char* argv[])
{
    AppPaths::keepPrivate();
    returnLargeBuffersToTheSystem();
    readLocalTimeZoneOnce();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brivolan"));
    QCoreApplication::setOrganizationName(QStringLiteral("Brivolan"));
    CliIo io;
    const QStringList args = QCoreApplication::arguments().mid(1);
    const QString name = args.value(0, QStringLiteral("help"));
    if (name == u"help" || name == u"--help" || name == u"-h") {
        io.write(usage().toUtf8());
        return 0;
    }
    for (const CliCommand& command : allCommands()) {
        if (command.name == name)
            return command.run(args.mid(1), io);
    }
    io.fail(QStringLiteral("unknown command \"%1\"\n\n").arg(name) + usage());
    return 2;
}
