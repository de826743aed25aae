#include <QCoreApplication>
#include <QTextStream>

namespace {

int printHelp(QTextStream& out)
{
    out << "usage: brivolan-cli <command> [options]\n"
           "\n"
           "commands:\n"
           "  help    show this text\n";
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brivolan"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = QCoreApplication::arguments().mid(1);
    const QString command = args.value(0, QStringLiteral("help"));
    if (command == u"help" || command == u"--help" || command == u"-h")
        return printHelp(out);
    err << "brivolan-cli: unknown command \"" << command << "\"\n";
    printHelp(err);
    return 2;
}
