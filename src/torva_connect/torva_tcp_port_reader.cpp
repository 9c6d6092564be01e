#include "torva_tcp_port_reader.h"

#include <QUrl>

#include "utils/qm_one_shot.h"

bool TorvaTcpPortReader::isTcpPortName(const QString &portName)
{
    return portName.startsWith(QStringLiteral("tcp://"), Qt::CaseInsensitive);
}

bool TorvaTcpPortReader::parse(const QString &portName, QString *host, quint16 *port)
{
    if (!isTcpPortName(portName))
        return false;
    const QUrl url(portName, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.port() <= 0 || url.port() > 65535)
        return false;
    if (!url.path().isEmpty() && url.path() != QStringLiteral("/"))
        return false;
    if (url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return false;
    *host = url.host();
    *port = quint16(url.port());
    return true;
}

TorvaTcpPortReader::TorvaTcpPortReader(QString name) : _name(std::move(name)), _socket(new QTcpSocket(this))
{
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

TorvaTcpPortReader::~TorvaTcpPortReader()
{
    close();
}

QCoro::Task<std::unique_ptr<TorvaPortReader>> TorvaTcpPortReader::connectTo(QString portName, int timeoutMs, QString *error)
{
    QString host;
    quint16 port = 0;
    if (!parse(portName, &host, &port)) {
        *error = QStringLiteral("not a tcp://HOST:PORT address: ") + portName;
        co_return std::unique_ptr<TorvaPortReader>();
    }
    auto reader = std::make_unique<TorvaTcpPortReader>(portName);
    QTcpSocket *socket = reader->_socket;
    // Connected, refused or unreachable: whichever comes first, within the time-out.
    auto settled = std::make_shared<QmOneShot>();
    QObject::connect(socket, &QTcpSocket::connected, reader.get(), [settled]() { settled->complete(); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, reader.get(), [settled]() { settled->complete(); });
    // Unbuffered: a frame goes to the kernel in one call, without the write notifier being armed
    // and disarmed around it (each of which wakes the event loop).
    socket->connectToHost(host, port, QIODevice::ReadWrite | QIODevice::Unbuffered);
    co_await settled->wait(timeoutMs);
    QObject::disconnect(socket, nullptr, reader.get(), nullptr);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        *error = socket->error() == QAbstractSocket::UnknownSocketError
                     ? QStringLiteral("connection timed out after %1 ms").arg(timeoutMs)
                     : socket->errorString();
        socket->abort();
        // This may run inside the socket's own error signal.
        TorvaPortReader::release(std::move(reader));
        co_return std::unique_ptr<TorvaPortReader>();
    }
    TorvaTcpPortReader *raw = reader.get();
    QObject::connect(socket, &QTcpSocket::readyRead, raw, [raw]() {
        // One chunk of at most kMaxReadBytes per wake-up, straight from the kernel: bytes left
        // there wake the event loop again, so a peer that floods the line is read at the pace of
        // the event loop. A reader closed by whoever heard the chunk stays alive until the event
        // loop releases it.
        if (raw->_closed)
            return;
        char buffer[kMaxReadBytes];
        const qint64 n = raw->_socket->read(buffer, kMaxReadBytes);
        if (n > 0)
            emit raw->dataReceived(QByteArray(buffer, qsizetype(n)));
        else if (n < 0)
            // An unbuffered socket learns of the peer's close (or a reset) from this read, and Qt
            // then drops the connection without a signal of its own.
            raw->reportError(raw->_socket->errorString());
    });
    QObject::connect(socket, &QTcpSocket::disconnected, raw, [raw]() {
        raw->reportError(QStringLiteral("The remote host closed the connection"));
    });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, raw, [raw](QAbstractSocket::SocketError) {
        raw->reportError(raw->_socket->errorString());
    });
    co_return std::unique_ptr<TorvaPortReader>(std::move(reader));
}

void TorvaTcpPortReader::reportError(const QString &message)
{
    // One error per connection, as a pulled adapter gives one.
    if (_closed || _errorSent)
        return;
    _errorSent = true;
    emit errorOccurred(message);
}

bool TorvaTcpPortReader::write(const QByteArray &bytes, QString *error)
{
    if (_closed || _socket->state() != QAbstractSocket::ConnectedState) {
        if (error)
            *error = QStringLiteral("connection is not open");
        return false;
    }
    const qint64 n = _socket->write(bytes);
    if (n != bytes.size()) {
        if (error)
            *error = n < 0 ? _socket->errorString()
                           : QStringLiteral("only %1 of %2 bytes written").arg(n).arg(bytes.size());
        return false;
    }
    _socket->flush();
    return true;
}

void TorvaTcpPortReader::close()
{
    if (_closed)
        return;
    _closed = true;
    _socket->disconnect(this);
    _socket->abort();
}
