#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

class QTcpSocket;
struct HttpHead;

// The relay's end of one WebSocket (RFC 6455), spoken here rather than by Qt's WebSocket server,
// which lets a client's unmasked or otherwise malformed frames through: any breach of the protocol
// closes the connection with the status the RFC names. Client messages are small, so a frame or
// message over `maxMessageSize` closes it too, before its payload is read.
class ServerWebSocket : public QObject {
    Q_OBJECT

public:
    enum CloseCode : quint16 {
        Normal = 1000,
        ProtocolError = 1002,
        InvalidPayload = 1007,
        PolicyViolated = 1008,
        TooBig = 1009,
    };

    // The answer to a WebSocket handshake `head`: "101 Switching Protocols", or the refusal.
    static QByteArray handshakeAnswer(const HttpHead& head);

    // Takes over `socket`, whose handshake has been answered and read.
    ServerWebSocket(QTcpSocket* socket, qsizetype maxMessageSize, QObject* parent = nullptr);

    void sendText(const QString& text);
    void ping();
    // Sends a close frame and ends the connection.
    void close(CloseCode code, const QString& reason);
    void abort();

Q_SIGNALS:
    void textReceived(const QString& text);
    // Any frame from the client: it is alive.
    void heard();
    void disconnected();

private:
    enum Opcode : quint8 { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

    void _onReadable();
    // False when the frame ended the connection.
    bool _onFrame(quint8 opcode, bool final, const QByteArray& payload);
    bool _onClose(const QByteArray& payload);
    void _answerPing();
    void _send(quint8 opcode, const QByteArray& payload);

    QTcpSocket* _socket;
    qsizetype _maxMessageSize;
    QByteArray _buffer;
    QByteArray _message; // the fragments of a message so far
    quint8 _messageOpcode = 0; // 0: no message under way
    bool _closing = false;
    std::optional<QByteArray> _pongOwed; // the payload of the newest ping of this read
};
