#include "imap_proxy_process.h"

#include "test_support.h"

#include <QFileInfo>

ImapProxyProcess::ImapProxyProcess(QStringList extraArguments) : _extraArguments(std::move(extraArguments))
{
}

ImapProxyProcess::~ImapProxyProcess()
{
    _process.kill();
    _process.waitForFinished();
}

bool ImapProxyProcess::start()
{
    _process.start(QStringLiteral("python3"),
                   QStringList{QStringLiteral(BRIVOLAN_TEST_SUPPORT "/imap_idle_filter.py"),
                               QStringLiteral("--tls-dir"), QFileInfo(requiredEnv("MAIL_CA_FILE")).path(),
                               QStringLiteral("--upstream"),
                               requiredEnv("MAIL_HOST") + u':' + requiredEnv("MAIL_IMAPS_PORT")} +
                       _extraArguments);
    if (!_process.waitForReadyRead(10000)) {
        _failure = QStringLiteral("the IMAP proxy did not start: ") + _process.errorString();
        return false;
    }
    const QByteArray first = _process.readLine().trimmed();
    if (!first.startsWith("listening ")) {
        _failure = QStringLiteral("the IMAP proxy said: ") + QString::fromUtf8(first);
        return false;
    }
    _port = quint16(first.mid(10).toUInt());
    return true;
}

const QByteArray& ImapProxyProcess::output()
{
    _process.waitForReadyRead(100);
    _output += _process.readAllStandardOutput();
    return _output;
}
