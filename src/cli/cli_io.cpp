#include "cli_io.h"

#include <QFile>

#include <cstdio>

QByteArray CliIo::readAllInput()
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return {};
    return in.readAll();
}

void CliIo::write(const QByteArray& bytes)
{
    QFile out;
    if (out.open(stdout, QIODevice::WriteOnly))
        out.write(bytes);
}

void CliIo::writeLine(const QString& text)
{
    write(text.toUtf8() + '\n');
}

int CliIo::fail(const QString& message)
{
    QFile err;
    if (err.open(stderr, QIODevice::WriteOnly))
        err.write("brivolan-cli: " + message.toUtf8() + '\n');
    return 1;
}

CliOptions::CliOptions(const QStringList& arguments, const QStringList& known, const QStringList& flags)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const QString name = argument.startsWith(u"--") ? argument.mid(2) : QString();
        if (flags.contains(name)) {
            _flags << name;
            continue;
        }
        if (!known.contains(name)) {
            _error = QStringLiteral("unknown argument \"%1\"").arg(argument);
            return;
        }
        if (i + 1 >= arguments.size()) {
            _error = QStringLiteral("--%1 needs a value").arg(name);
            return;
        }
        _names << name;
        _values << arguments[++i];
    }
}

QString CliOptions::value(const QString& name) const
{
    const qsizetype at = _names.lastIndexOf(name);
    return at < 0 ? QString() : _values[at];
}

std::optional<QString> CliOptions::optional(const QString& name) const
{
    const qsizetype at = _names.lastIndexOf(name);
    return at < 0 ? std::nullopt : std::optional<QString>(_values[at]);
}

bool CliOptions::required(const QString& name, QString& value, CliIo& io) const
{
    const qsizetype at = _names.lastIndexOf(name);
    if (at < 0) {
        io.fail(QStringLiteral("missing --%1").arg(name));
        return false;
    }
    value = _values[at];
    return true;
}
