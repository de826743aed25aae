/*
 * Answers a WebSocket handshake, then turns the socket's byte stream into text messages and frames
 * what goes out. Bytes gather in _buffer until a whole frame is there; _onReadable checks the
 * header and unmasks the payload, _onFrame joins fragments and emits the text, and outgoing frames
 * go through _send. Setting _closing ends both directions, so a close frame must be sent before
 * the flag is set.
 */
#include "server_web_socket.h"

#include "http_head.h"

#include <QCryptographicHash>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QtEndian>

#include <utility>

namespace {

bool isValidUtf8(const QByteArray& bytes, QString* text = nullptr)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder converts only when its result becomes a QString, so this line must run even when
    // no text is wanted, or hasError would have nothing to report.
    QString decoded = decoder.decode(bytes);
    if (text)
        *text = std::move(decoded);
    return !decoder.hasError();
}

// The close codes a peer may send (RFC 6455, 7.4).
bool isValidCloseCode(quint16 code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

} // namespace

QByteArray ServerWebSocket::handshakeAnswer(const HttpHead& head)
{
    const QByteArray key = head.headers.value("sec-websocket-key").trimmed();
    // The key must be the Base64 of exactly 16 bytes; a character outside the alphabet leaves
    // decoded false instead of being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
    const bool upgrade = head.headers.value("connection").toLower().contains("upgrade");
    if (head.method != "GET" || !upgrade || !decoded || decoded.decoded.size() != 16)
        return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    if (head.headers.value("sec-websocket-version").trimmed() != "13")
        return "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\n"
               "Connection: close\r\n\r\n";
    // The hash runs over the key's text as sent, not over its 16 decoded bytes.
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           accept + "\r\n\r\n";
}

ServerWebSocket::ServerWebSocket(QTcpSocket* socket, qsizetype maxMessageSize, QObject* parent) :
    QObject(parent), _socket(socket), _maxMessageSize(maxMessageSize)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &ServerWebSocket::_onReadable);
    connect(socket, &QTcpSocket::disconnected, this, &ServerWebSocket::disconnected);
    // Bytes that came before the connection above raise no readyRead of their own. The queued call
    // lets the creator connect to the signals first.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &ServerWebSocket::_onReadable, Qt::QueuedConnection);
}

void ServerWebSocket::_onReadable()
{
    if (_closing) {
        _socket->readAll(); // after a close frame nothing more counts
        return;
    }
    _buffer += _socket->readAll();
    // Counts the bytes of _buffer used up so far. A break leaves an incomplete frame in place, to
    // be parsed again from its first byte when more arrives.
    qsizetype at = 0;
    while (!_closing) {
        const qsizetype available = _buffer.size() - at;
        if (available < 2)
            break;
        const auto* bytes = reinterpret_cast<const uchar*>(_buffer.constData() + at);
        const bool final = bytes[0] & 0x80;
        const quint8 opcode = bytes[0] & 0x0F;
        const bool control = opcode & 0x08;
        quint64 length = bytes[1] & 0x7F;
        qsizetype head = 2;
        if (bytes[0] & 0x70)
            return close(ProtocolError, QStringLiteral("reserved bits set"));
        if (!(bytes[1] & 0x80))
            return close(ProtocolError, QStringLiteral("client frames must be masked"));
        if (opcode != Continuation && opcode != Text && opcode != Binary && opcode != Close && opcode != Ping &&
            opcode != Pong)
            return close(ProtocolError, QStringLiteral("unknown opcode"));
        if (control && (!final || length > 125))
            return close(ProtocolError, QStringLiteral("control frames are short and whole"));
        if (length == 126) {
            if (available < 4)
                break;
            length = qFromBigEndian<quint16>(bytes + 2);
            head = 4;
            if (length < 126)
                return close(ProtocolError, QStringLiteral("length not in its shortest form"));
        } else if (length == 127) {
            if (available < 10)
                break;
            length = qFromBigEndian<quint64>(bytes + 2);
            head = 10;
            // The eight-byte form starts at 65536, and the top bit must be clear, which also keeps
            // the value within a signed 64-bit size.
            if (length <= 0xFFFF || (length >> 63))
                return close(ProtocolError, QStringLiteral("length not in its shortest form"));
        }
        // Judged from the header alone, so an oversized frame is refused without being gathered
        // first. It also keeps the casts below in range.
        if (length > quint64(_maxMessageSize))
            return close(TooBig, QStringLiteral("frame too large"));
        if (available < head + 4 + qsizetype(length))
            break;
        const uchar* mask = bytes + head;
        QByteArray payload(reinterpret_cast<const char*>(bytes + head + 4), qsizetype(length));
        // The four mask bytes repeat: payload byte 5 is undone with mask[1].
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ mask[i % 4]);
        at += head + 4 + qsizetype(length);
        // _closing is set whenever this is false, so the rest of _buffer is never parsed and needs
        // no trimming.
        if (!_onFrame(opcode, final, payload))
            return;
    }
    _answerPing();
    // Kept at the size of what is left: what the socket hands over comes in blocks of 16 KiB,
    // which ten thousand idle sockets would otherwise hold on to.
    _buffer = at == _buffer.size() ? QByteArray() : _buffer.mid(at);
}

bool ServerWebSocket::_onFrame(quint8 opcode, bool final, const QByteArray& payload)
{
    Q_EMIT heard();
    switch (opcode) {
    case Close:
        return _onClose(payload);
    case Ping:
        // Answered once the read is done, the newest ping only (as the protocol allows): a
        // flood of pings costs one pong, not one write each.
        _pongOwed = payload;
        return true;
    case Pong:
        return true;
    case Continuation:
        // Ping and pong return above without touching _message, so they may come between the
        // fragments of a message. Continuation is itself 0, so _messageOpcode can use 0 for none.
        if (_messageOpcode == 0) {
            close(ProtocolError, QStringLiteral("continuation without a message"));
            return false;
        }
        _message += payload;
        break;
    default: // Text or Binary
        if (_messageOpcode != 0) {
            close(ProtocolError, QStringLiteral("a new message inside another"));
            return false;
        }
        _messageOpcode = opcode;
        _message = payload;
    }
    // Each fragment passed the frame limit, but their sum may not: with a limit of 1000, two of
    // 600 make 1200.
    if (_message.size() > _maxMessageSize) {
        close(TooBig, QStringLiteral("message too large"));
        return false;
    }
    if (!final)
        return true;
    const quint8 kind = std::exchange(_messageOpcode, 0);
    const QByteArray message = std::exchange(_message, {});
    if (kind != Text)
        return true; // the relay has no use for binary messages
    QString text;
    // Checked on the joined message, as a fragment may end in the middle of a character.
    if (!isValidUtf8(message, &text)) {
        close(InvalidPayload, QStringLiteral("text is not UTF-8"));
        return false;
    }
    _answerPing(); // before what the message brings, in the order the client sent them
    Q_EMIT textReceived(text);
    // A receiver of the signal may have called close, and then the remaining frames must not be
    // handled.
    return !_closing;
}

void ServerWebSocket::_answerPing()
{
    if (_pongOwed)
        _send(Pong, *std::exchange(_pongOwed, std::nullopt));
}

// The client's close frame is answered with its own code, and the connection ends.
bool ServerWebSocket::_onClose(const QByteArray& payload)
{
    if (payload.size() == 1) {
        close(ProtocolError, QStringLiteral("close frame without a whole code"));
        return false;
    }
    if (payload.size() >= 2) {
        const quint16 code = qFromBigEndian<quint16>(payload.constData());
        if (!isValidCloseCode(code)) {
            close(ProtocolError, QStringLiteral("invalid close code"));
            return false;
        }
        if (!isValidUtf8(payload.mid(2))) {
            close(InvalidPayload, QStringLiteral("close reason is not UTF-8"));
            return false;
        }
        // Only the code goes back, without the reason. _closing is set after this, as _send drops
        // everything once it is.
        _send(Close, payload.left(2));
    } else {
        _send(Close, {});
    }
    _closing = true;
    _socket->disconnectFromHost();
    return false;
}

void ServerWebSocket::sendText(const QString& text)
{
    _send(Text, text.toUtf8());
}

void ServerWebSocket::ping()
{
    _send(Ping, {});
}

void ServerWebSocket::close(CloseCode code, const QString& reason)
{
    if (_closing)
        return;
    QByteArray payload(2, '\0');
    qToBigEndian<quint16>(code, payload.data());
    // Two bytes of code and at most 123 of reason keep within the 125 a control frame may carry.
    _send(Close, payload + reason.toUtf8().left(123));
    _closing = true;
    _socket->disconnectFromHost();
}

void ServerWebSocket::abort()
{
    _socket->abort();
}

void ServerWebSocket::_send(quint8 opcode, const QByteArray& payload)
{
    if (_closing || _socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray frame;
    // The longest header is 10 bytes: two, and eight of length.
    frame.reserve(payload.size() + 10);
    frame += char(0x80 | opcode);
    if (payload.size() < 126) {
        frame += char(payload.size());
    } else if (payload.size() <= 0xFFFF) {
        // A payload of 300 bytes gives 126, 1, 44, as 300 is 1 * 256 + 44.
        frame += char(126);
        frame += char(payload.size() >> 8);
        frame += char(payload.size() & 0xFF);
    } else {
        frame += char(127);
        QByteArray length(8, '\0');
        qToBigEndian<quint64>(quint64(payload.size()), length.data());
        frame += length;
    }
    _socket->write(frame + payload);
    _socket->flush(); // a wake-up is worth a system call now rather than on the next turn
}
