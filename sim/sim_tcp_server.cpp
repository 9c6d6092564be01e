/*
 * Bridges one TCP client to a SimBus. Bytes read from the socket go to SimBus::receive, and the
 * bus's transmit signal is written back to the socket. The constructor also wires the bus's
 * disconnect and outage signals, so the bus can drop the client, close the listener and later open
 * it again. _socket is a QPointer holding the single current client. Every path that replaces or
 * drops that client clears _socket first, cuts the socket's connections to this object, aborts it
 * and resets the bus line.
 */
#include "sim_tcp_server.h"

#include "sim_bus.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace OmbrevoSim {

SimTcpServer::SimTcpServer(SimBus *bus, QObject *parent)
    : QObject(parent), _bus(bus), _server(new QTcpServer(this))
{
    connect(_server, &QTcpServer::newConnection, this, &SimTcpServer::onNewConnection);
    connect(_bus, &SimBus::transmit, this, &SimTcpServer::onTransmit);
    connect(_bus, &SimBus::disconnectRequested, this, &SimTcpServer::dropClient);
    connect(_bus, &SimBus::outageStarted, this, &SimTcpServer::onOutageStarted);
    connect(_bus, &SimBus::outageEnded, this, &SimTcpServer::onOutageEnded);
}

SimTcpServer::~SimTcpServer()
{
    // Aborting closes at once and discards unsent bytes. Accepted sockets are children of the
    // QTcpServer, which is itself a child of this object, so they are freed along with it.
    if (_socket)
        _socket->abort();
}

bool SimTcpServer::listen(const QHostAddress &host, quint16 port, QString *error)
{
    if (_server->listen(host, port))
        return true;
    if (error)
        *error = _server->errorString();
    return false;
}

quint16 SimTcpServer::port() const { return _server->serverPort(); }

QString SimTcpServer::url() const
{
    QHostAddress host = _server->serverAddress();
    if (host == QHostAddress::Any || host == QHostAddress::AnyIPv4 || host == QHostAddress::AnyIPv6)
        host = QHostAddress::LocalHost;
    const QString h = host.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(host.toString())
        : host.toString();
    return QStringLiteral("tcp://%1:%2").arg(h).arg(port());
}

bool SimTcpServer::isListening() const { return _server->isListening(); }

bool SimTcpServer::hasClient() const
{
    return _socket && _socket->state() == QAbstractSocket::ConnectedState;
}

void SimTcpServer::onNewConnection()
{
    // Drains every connection queued since the signal; when several arrive together only the last
    // one stays current.
    while (QTcpSocket *s = _server->nextPendingConnection()) {
        // The newest connection takes the bus over, as a console that reopens its port expects.
        if (_socket) {
            QTcpSocket *old = _socket;
            _socket = nullptr;
            // Cutting the old socket's connections first keeps its disconnected handler from
            // running, so no clientDisconnected is emitted for a replaced socket, only
            // clientConnected for the new one.
            old->disconnect(this);
            old->abort();
            old->deleteLater();
        }
        _socket = s;
        ++_connections;
        _bus->resetLine();
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(s, &QTcpSocket::readyRead, this, &SimTcpServer::onReadyRead);
        connect(s, &QTcpSocket::disconnected, this, [this, s]() {
            // Only the current socket clears _socket and reports the loss; a socket already
            // replaced is just freed.
            if (_socket == s) {
                _socket = nullptr;
                _bus->resetLine();
                emit clientDisconnected();
            }
            s->deleteLater();
        });
        emit clientConnected();
    }
}

void SimTcpServer::onReadyRead()
{
    if (_socket)
        _bus->receive(_socket->readAll());
}

void SimTcpServer::onTransmit(const QByteArray &bytes)
{
    // Bytes the bus sends while no client is connected are dropped, not queued. flush hands the
    // written bytes on without waiting for the event loop.
    if (_socket && _socket->state() == QAbstractSocket::ConnectedState) {
        _socket->write(bytes);
        _socket->flush();
    }
}

void SimTcpServer::dropClient()
{
    if (!_socket)
        return;
    QTcpSocket *s = _socket;
    _socket = nullptr;
    // The handlers are cut before abort, so the disconnected lambda never runs and this method
    // emits clientDisconnected itself.
    s->disconnect(this);
    s->abort();
    s->deleteLater();
    _bus->resetLine();
    emit clientDisconnected();
}

void SimTcpServer::onOutageStarted()
{
    // Records whether and where to listen again. serverPort is the port actually bound, so a
    // server started on port 0 comes back on the same ephemeral number.
    _relisten = _server->isListening();
    if (_relisten) {
        _host = _server->serverAddress();
        _port = _server->serverPort();
        // Connections not taken yet go with the listening socket.
        _server->close();
    }
    dropClient();
}

void SimTcpServer::onOutageEnded()
{
    if (!_relisten)
        return;
    // Cleared before listening again, so a second outageEnded does nothing. On failure the server
    // stays closed and only the signal reports it.
    _relisten = false;
    if (!_server->listen(_host, _port))
        emit relistenFailed(_server->errorString());
}

} // namespace OmbrevoSim
