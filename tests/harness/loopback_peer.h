#pragma once

// A bus peer on a real loopback TCP socket for link-level tests: the test decides what bytes
// go back for each frame the console writes.

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

class LoopbackPeer : public QObject {
public:
    // Called with each complete frame (up to and including CR); answers the chunks to send back,
    // each with the delay in ms after the frame arrived.
    struct Chunk {
        QByteArray bytes;
        int delayMs = 0;
    };
    std::function<QList<Chunk>(const QByteArray &frame)> responder;
    QList<QByteArray> frames;

    LoopbackPeer()
    {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket *s = _server.nextPendingConnection()) {
                _socket = s;
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s]() { onRead(s); });
            }
        });
    }

    QString url() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(_server.serverPort()); }
    bool hasClient() const { return _socket != nullptr; }

    void sendNow(const QByteArray &bytes)
    {
        if (_socket) {
            _socket->write(bytes);
            _socket->flush();
        }
    }
    void dropClient()
    {
        if (_socket)
            _socket->abort();
    }

private:
    void onRead(QTcpSocket *s)
    {
        _pending += s->readAll();
        qsizetype cr;
        while ((cr = _pending.indexOf('\r')) >= 0) {
            const QByteArray frame = _pending.left(cr + 1);
            _pending.remove(0, cr + 1);
            frames << frame;
            if (!responder)
                continue;
            for (const Chunk &c : responder(frame)) {
                QPointer<QTcpSocket> guard(s);
                if (c.delayMs <= 0) {
                    s->write(c.bytes);
                    s->flush();
                } else {
                    QTimer::singleShot(c.delayMs, this, [guard, bytes = c.bytes]() {
                        if (guard) {
                            guard->write(bytes);
                            guard->flush();
                        }
                    });
                }
            }
        }
    }

    QTcpServer _server;
    QPointer<QTcpSocket> _socket;
    QByteArray _pending;
};
