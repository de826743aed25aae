#include "relay_process.h"

#include "test_support.h"

#include <QProcessEnvironment>
#include <QRegularExpression>

RelayProcess::RelayProcess(bool tls, QStringList extraArguments) : _tls(tls), _extraArguments(std::move(extraArguments))
{
}

RelayProcess::~RelayProcess()
{
    stop();
}

QString RelayProcess::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(_port);
}

bool RelayProcess::start()
{
    QStringList arguments{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                          QString::number(_port)};
    if (_tls)
        arguments << QStringLiteral("--cert") << QStringLiteral(BRIVOLAN_TEST_FIXTURES "/test-server.crt")
                  << QStringLiteral("--key") << QStringLiteral(BRIVOLAN_TEST_FIXTURES "/test-server.key");
    else
        arguments << QStringLiteral("--plain");
    arguments << _extraArguments;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRIVOLAN_RELAY_SECRET"), QString::fromLatin1(secret));
    _process.setProcessEnvironment(environment);
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(QStringLiteral(BRIVOLAN_RELAY_BINARY), arguments);
    if (!_process.waitForReadyRead(10000)) {
        _failure = QStringLiteral("the relay did not start: ") + _process.errorString();
        return false;
    }
    const QString line = QString::fromUtf8(_process.readLine());
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral(":(\\d+) \\(")).match(line);
    if (!match.hasMatch()) {
        _failure = QStringLiteral("unexpected relay output: ") + line;
        return false;
    }
    _port = quint16(match.captured(1).toUInt());
    return true;
}

void RelayProcess::stop()
{
    stopProcess(_process);
}
