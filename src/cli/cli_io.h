#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What a brivolan-cli command gets: its own arguments and the three standard streams as bytes.
class CliIo {
public:
    QByteArray readAllInput();
    void write(const QByteArray& bytes);
    void writeLine(const QString& text);
    // Reports a failure on standard error; the command then returns 1 with nothing on standard output.
    int fail(const QString& message);
};

// A command's arguments parsed as "--name value" pairs; a missing one is reported by `required`.
class CliOptions {
public:
    // `flags` take no value.
    CliOptions(const QStringList& arguments, const QStringList& known, const QStringList& flags = {});

    bool ok() const { return _error.isEmpty(); }
    const QString& error() const { return _error; }
    QString value(const QString& name) const;
    std::optional<QString> optional(const QString& name) const;
    bool flag(const QString& name) const { return _flags.contains(name); }
    // The value, or the error "missing --name" through `io` when absent.
    bool required(const QString& name, QString& value, CliIo& io) const;

private:
    QStringList _names;
    QStringList _values;
    QStringList _flags;
    QString _error;
};

struct CliCommand {
    QString name;
    QString usage;
    std::function<int(const QStringList& arguments, CliIo& io)> run;
};
