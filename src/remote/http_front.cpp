#include "http_front.h"

#include "utils/qm_log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocketServer>

#include <sys/socket.h>

#include <memory>
#include <utility>

namespace {

const QmLogger &logger()
{
    static const QmLogger instance(QStringLiteral("HttpFront"));
    return instance;
}

QByteArray errorBody(const QString &error)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact);
}

QByteArray serialise(const HttpResponse &answer, bool close)
{
    QByteArray out;
    out.reserve(answer.body.size() + 256);
    out += "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + httpReason(answer.status) + "\r\n";
    if (!answer.contentType.isEmpty())
        out += "Content-Type: " + answer.contentType + "\r\n";
    for (const auto &[name, value] : answer.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    out += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    out += answer.body;
    return out;
}

} // namespace

// --- a connection ---

HttpConnection::HttpConnection(HttpFront &front, QTcpSocket *socket) : QObject(&front), _front(front), _socket(socket)
{
    _socket->setParent(this);
    _peer = HttpFront::clientAddress(*_socket);
    // Qt holds at most one head of what the client sent; the rest waits in the kernel.
    _socket->setReadBufferSize(front.limits().maxHeadBytes);
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &HttpConnection::_onTimeout);
    connect(_socket, &QTcpSocket::readyRead, this, &HttpConnection::_process);
    connect(_socket, &QTcpSocket::bytesWritten, this, [this]() {
        if (_phase == Phase::closing && _socket->bytesToWrite() == 0)
            _finishAnswer();
        else if (_phase == Phase::head && _socket->bytesToWrite() <= _front.limits().maxQueuedBytes)
            _process();
    });
    connect(_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // A new connection owes its head within the head's time.
    _arm(front.limits().headTimeoutMs);
    _process();
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::_arm(int ms)
{
    _timer.start(ms);
}

void HttpConnection::_onTimeout()
{
    if (!_socket)
        return;
    if (_phase == Phase::head && _stalled && _socket->bytesToWrite() > _front.limits().maxQueuedBytes) {
        logger().info(QStringLiteral("%1 dropped: it does not read its answers").arg(_peer.toString()));
        _socket->abort();
        deleteLater();
        return;
    }
    if (_phase == Phase::head && _idle) {
        _socket->abort(); // a kept-alive connection left unused
        deleteLater();
        return;
    }
    if (_phase == Phase::head || _phase == Phase::body) {
        logger().info(QStringLiteral("%1 dropped: its request took longer than %2 s")
                          .arg(_peer.toString())
                          .arg((_phase == Phase::head ? _front.limits().headTimeoutMs : _front.limits().bodyTimeoutMs) / 1000));
        _refuse(408, QStringLiteral("the request took too long"));
        return;
    }
    if (_phase == Phase::closing) {
        _socket->abort(); // the refusal was not read
        deleteLater();
    }
}

void HttpConnection::_refuse(int status, const QString &error)
{
    HttpResponse refusal;
    refusal.status = status;
    refusal.body = errorBody(error);
    refusal.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    _phase = Phase::handling;
    answer(refusal, true);
}

void HttpConnection::answer(const HttpResponse &response, bool close)
{
    if (!_socket || _phase != Phase::handling)
        return;
    close = close || _closeAfter;
    _socket->write(serialise(response, close));
    _closeAfter = false;
    if (close) {
        _phase = Phase::closing;
        _arm(kLingerMs);
        if (_socket->bytesToWrite() == 0)
            _finishAnswer();
        return;
    }
    _phase = Phase::head;
    _idle = true;
    _arm(_front.limits().idleTimeoutMs);
    // A pipelined next request may already wait in the buffer.
    if (!_processQueued) {
        _processQueued = true;
        QMetaObject::invokeMethod(this, [this]() {
            _processQueued = false;
            _process();
        }, Qt::QueuedConnection);
    }
}

void HttpConnection::_finishAnswer()
{
    // The answer is out: the sending side is shut, and what the client still sends (the rest of
    // a refused body) is read and dropped for a while, so that the close does not reset the
    // connection before the client has read the answer.
    if (_socket->socketDescriptor() >= 0)
        ::shutdown(int(_socket->socketDescriptor()), SHUT_WR);
    _process();
}

void HttpConnection::_process()
{
    if (!_socket)
        return;
    if (_phase == Phase::closing) {
        _drained += _socket->skip(_socket->bytesAvailable());
        if (_drained > kMaxDrainBytes) {
            _socket->abort();
            deleteLater();
        }
        return;
    }
    const HttpFront::Limits &limits = _front.limits();
    if (_phase == Phase::head) {
        if (_socket->bytesAvailable() == 0)
            return;
        // The answers this client has not read yet hold the next request back.
        if (_socket->bytesToWrite() > limits.maxQueuedBytes) {
            if (!_stalled)
                _arm(limits.writeStallMs);
            _stalled = true;
            return;
        }
        if (_stalled) {
            _stalled = false;
            _arm(_idle ? limits.idleTimeoutMs : limits.headTimeoutMs);
        }
        if (_idle) {
            _idle = false;
            _arm(limits.headTimeoutMs);
        }
        const QByteArray seen = _socket->peek(limits.maxHeadBytes);
        HttpHead head = parseHttpHead(seen, limits.maxHeadBytes, limits.maxHeaders);
        if (head.state == HttpHead::State::incomplete)
            return;
        if (head.state == HttpHead::State::refused)
            return _refuse(head.status, head.error);
        _request = std::move(head.request);
        _request.peer = _peer;
        if (_request.isWebSocketUpgrade() && _front.onUpgrade && _front.webSockets) {
            _phase = Phase::handling;
            std::optional<HttpResponse> refused;
            if (_request.method != "GET" || !_request.has("sec-websocket-key") || _request.value("sec-websocket-version") != "13"
                || _request.contentLength != 0)
                refused = HttpResponse{400, "application/json", errorBody(QStringLiteral("not a WebSocket handshake")), {}};
            else
                refused = _front.onUpgrade(_request);
            if (refused) {
                _socket->read(head.headBytes);
                return answer(*refused, true);
            }
            // The WebSocket server reads the handshake itself from the socket as it is.
            _timer.stop();
            QTcpSocket *socket = _socket;
            _socket = nullptr;
            socket->disconnect(this);
            socket->setParent(_front.webSockets);
            if (_front.onHandedOver)
                _front.onHandedOver(socket);
            // It reads the handshake already in the buffer at once.
            _front.webSockets->handleConnection(socket);
            // A socket the WebSocket server has not made a WebSocket of within its handshake
            // time (the server claims each one it takes) is let go here.
            QTimer::singleShot(_front.limits().headTimeoutMs + 1000, socket, [socket]() {
                if (!socket->property(HttpFront::kClaimed).toBool()) {
                    socket->abort();
                    socket->deleteLater();
                }
            });
            deleteLater();
            return;
        }
        _socket->read(head.headBytes);
        if (_request.contentLength > limits.maxBodyBytes)
            return _refuse(413, QStringLiteral("the body is over %1 KiB").arg(limits.maxBodyBytes / 1024));
        _phase = Phase::body;
        _request.body.reserve(_request.contentLength);
        _arm(limits.bodyTimeoutMs);
    }
    if (_phase == Phase::body) {
        const qint64 missing = _request.contentLength - _request.body.size();
        if (missing > 0)
            _request.body += _socket->read(missing);
        if (_request.body.size() < _request.contentLength)
            return;
        _dispatch();
    }
}

void HttpConnection::_dispatch()
{
    _phase = Phase::handling;
    _timer.stop(); // the handler answers (a control write waits for the receiver, bounded there)
    _closeAfter = !_request.keepAlive;
    const HttpRequest request = std::move(_request);
    _request = HttpRequest();
    if (_front.onRequest)
        _front.onRequest(request, this);
}

// --- the front ---

HttpFront::HttpFront(Limits limits, QObject *parent) : QObject(parent), _limits(limits), _server(new QTcpServer(this))
{
    connect(_server, &QTcpServer::newConnection, this, &HttpFront::_onNewConnection);
}

HttpFront::~HttpFront()
{
    // The connections go first, while the counts they release still exist.
    for (HttpConnection *c : findChildren<HttpConnection *>(Qt::FindDirectChildrenOnly))
        delete c;
}

bool HttpFront::listen(const QHostAddress &host, quint16 port)
{
    return _server->listen(host, port);
}

quint16 HttpFront::port() const
{
    return _server->serverPort();
}

void HttpFront::_onNewConnection()
{
    while (QTcpSocket *socket = _server->nextPendingConnection()) {
        const QHostAddress peer = clientAddress(*socket);
        if (_total >= _limits.maxConnections || _perAddress.value(peer) >= _limits.maxConnectionsPerAddress) {
            // Refused before anything of it is read; told why, and closed.
            socket->setReadBufferSize(1);
            HttpResponse busy{503, "application/json", errorBody(QStringLiteral("too many connections, try again later")), {{"Retry-After", "5"}}};
            socket->write(serialise(busy, true));
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(2000, socket, [socket]() {
                socket->abort();
                socket->deleteLater();
            });
            continue;
        }
        ++_total;
        ++_perAddress[peer];
        // The count is given back when the connection closes or its socket goes, whichever
        // comes first, whoever owns the socket then.
        auto released = std::make_shared<bool>(false);
        const auto release = [this, peer, released]() {
            if (!std::exchange(*released, true))
                _release(peer);
        };
        connect(socket, &QObject::destroyed, this, release);
        connect(socket, &QAbstractSocket::disconnected, this, release);
        new HttpConnection(*this, socket);
    }
}

QHostAddress HttpFront::clientAddress(const QTcpSocket &socket)
{
    const QHostAddress peer = socket.peerAddress();
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : peer;
}

void HttpFront::_release(const QHostAddress &peer)
{
    --_total;
    auto it = _perAddress.find(peer);
    if (it != _perAddress.end() && --it.value() <= 0)
        _perAddress.erase(it);
}
