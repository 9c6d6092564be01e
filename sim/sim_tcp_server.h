#pragma once

// Serves a SimBus on a TCP port the way a raw serial device server would: the same bytes both
// ways, no negotiation. One console at a time: a new connection takes the bus over and the
// previous one is closed (a console that reopens its port never waits for the old socket to
// be noticed as gone). During an outage of the bus (SimBus::startOutage) it listens no more and
// the connection is closed; afterwards it listens again on the same address and port.

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace OmbrevoSim {

class SimBus;

class SimTcpServer : public QObject {
    Q_OBJECT
public:
    // The bus is not owned and must outlive the server.
    explicit SimTcpServer(SimBus *bus, QObject *parent = nullptr);
    ~SimTcpServer() override;

    // Listens on host:port (port 0 = an ephemeral port). Answers false with *error set on failure.
    bool listen(const QHostAddress &host = QHostAddress::LocalHost, quint16 port = 0,
                QString *error = nullptr);
    quint16 port() const;
    QString url() const; // "tcp://127.0.0.1:PORT" (the listening host)
    bool hasClient() const;
    bool isListening() const;
    int connectionCount() const { return _connections; } // connections accepted so far
    SimBus *bus() const { return _bus; }

    // Closes the current connection, as an adapter pulled out would (also on bus.requestDisconnect()).
    void dropClient();

signals:
    void clientConnected();
    void clientDisconnected();
    // After an outage the port could not be listened on again (taken meanwhile): the server stays closed.
    void relistenFailed(const QString &error);

private:
    void onNewConnection();
    void onReadyRead();
    void onTransmit(const QByteArray &bytes);
    void onOutageStarted();
    void onOutageEnded();

    SimBus *_bus;
    QTcpServer *_server;
    QPointer<QTcpSocket> _socket;
    int _connections = 0;
    bool _relisten = false; // listening when the outage began
    QHostAddress _host;
    quint16 _port = 0;
};

} // namespace OmbrevoSim
