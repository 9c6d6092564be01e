#pragma once

#include "http_request.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

// An answer the front writes for the server (or on its own refusals).
struct HttpResponse {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // beside Content-Type, Content-Length and Connection
};

class HttpFront;

// One client connection of the front: the request heads read one at a time, each checked before
// its body is read; the answer of one request written before the next request is read.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(HttpFront &front, QTcpSocket *socket);
    ~HttpConnection() override;

    // Answers the request being handled and goes on with the next one (or closes the
    // connection when the request asked for it or close is set).
    void answer(const HttpResponse &answer, bool close = false);
    QHostAddress peer() const { return _peer; }

private:
    static constexpr int kLingerMs = 2000;                 // a closing connection's last answer leaves within this
    static constexpr qint64 kMaxDrainBytes = 1024 * 1024;  // what is read and dropped after it at most
    enum class Phase { head, body, handling, closing };
    void _finishAnswer();
    void _process();
    void _refuse(int status, const QString &error);
    void _arm(int ms);
    void _onTimeout();
    void _dispatch();

    HttpFront &_front;
    QTcpSocket *_socket; // a child of this object until handed over to the WebSocket server
    QHostAddress _peer;
    Phase _phase = Phase::head;
    bool _idle = false; // between requests: nothing of the next head received yet
    bool _closeAfter = false;
    HttpRequest _request;
    QTimer _timer;
    bool _processQueued = false;
    bool _stalled = false;
    qint64 _drained = 0; // the next request waits for the client to read its answers
};

// The server's front door, in front of the routes and the WebSocket server: it takes the
// connections, counts them per client address and in all (a connection over either cap is
// answered 503 before anything of it is read), and reads each request within limits before any
// of it is handed on: the head (bounded, timed), then the body its Content-Length announces
// (bounded, timed; refused with 413 before it is read). An admitted WebSocket upgrade leaves the
// socket untouched (the head not even consumed) to the WebSocket server. What a client sends
// while its answer is not written stays in the kernel: the socket's read buffer is bounded and
// the next request is read only once the answers queued for the client are under a cap.
class HttpFront : public QObject {
    Q_OBJECT
public:
    struct Limits {
        qsizetype maxHeadBytes = 16 * 1024;
        int maxHeaders = 100;
        qint64 maxBodyBytes = 64 * 1024;
        int headTimeoutMs = 10000;     // from the first byte of a head to its end
        int bodyTimeoutMs = 10000;     // from the end of the head to the end of the body
        int idleTimeoutMs = 60000;     // a kept-alive connection with no next request
        int maxConnectionsPerAddress = 32;
        int maxConnections = 256;      // below the process's 1,024 descriptors
        qint64 maxQueuedBytes = 64 * 1024; // answers written but not read by the client
        int writeStallMs = 10000;      // queue over the cap that long: the client is dropped
    };

    HttpFront(Limits limits, QObject *parent = nullptr);
    ~HttpFront() override;

    // Every complete request (head checked, body read): the handler answers through the
    // connection, now or later (the connection may be gone by then: hold it in a QPointer).
    std::function<void(const HttpRequest &, HttpConnection *)> onRequest;
    // A WebSocket upgrade: nullopt hands the socket over to webSockets, an answer refuses it.
    std::function<std::optional<HttpResponse>(const HttpRequest &)> onUpgrade;
    QWebSocketServer *webSockets = nullptr;
    // The property the owner of a handed-over socket sets (true) once it holds it as a
    // WebSocket; a socket without it is let go after the handshake's time.
    static constexpr const char *kClaimed = "ombrevoClaimed";
    // The socket of an upgrade, just handed over (the WebSocket server owns it from now).
    std::function<void(QTcpSocket *)> onHandedOver;

    bool listen(const QHostAddress &host, quint16 port);
    quint16 port() const;
    const Limits &limits() const { return _limits; }
    int connectionCount() const { return _total; }
    // The client's address, an IPv4 one as such even on a dual-stack socket.
    static QHostAddress clientAddress(const QTcpSocket &socket);

private:
    friend class HttpConnection;
    void _onNewConnection();
    void _release(const QHostAddress &peer);

    Limits _limits;
    QTcpServer *_server;
    QHash<QHostAddress, int> _perAddress;
    int _total = 0;
};
