/*
 * Carries command frames over a local serial port or a raw TCP serial server. The static helpers
 * list, order and vet port names; open() builds a reader, routes its chunks into onReceivedData()
 * and its errors to the caller's handler; innerSend() writes each frame; close() disconnects the
 * reader and stops it. Each exit that lets go of a reader passes it to TorvaPortReader::release(),
 * never to a plain destructor, because the call may run inside that reader's own signal.
 */
#include "torva_connect_serial.h"

#include "torva_tcp_port_reader.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

const QmLogger &TorvaConnectSerial::logger()
{
    static const QmLogger log = QmLog::getLogger(QStringLiteral("TorvaCmd-Serial"));
    return log;
}

TorvaConnectSerial::TorvaConnectSerial() = default;

TorvaConnectSerial::~TorvaConnectSerial()
{
    TorvaPortReader::release(std::move(_reader));
}

bool TorvaConnectSerial::isOfferedPortName(const QString &name)
{
    // indexOf gives -1 when the word is absent and 0 when the name starts with it; both keep the
    // name. Only a later position drops it: "xBluetooth" gives 1.
    const qsizetype at = name.indexOf(QStringLiteral("Bluetooth"));
    return at <= 0;
}

QStringList TorvaConnectSerial::getAvailableSerialPorts(const QStringList &addedPorts)
{
    QStringList names;
    for (const QString &name : TorvaSerialPorts::listPortNames()) {
        if (isOfferedPortName(name))
            names << name;
    }
    // Added ports follow the listed ones, and a name already listed is not repeated.
    for (const QString &name : addedPorts) {
        if (!names.contains(name))
            names << name;
    }
    return names;
}

QStringList TorvaConnectSerial::getConnectableAddress(const QStringList &addedPorts)
{
    QStringList names = getAvailableSerialPorts(addedPorts);
    // Reversed, the added ports come first, the last added leading the scan.
    std::reverse(names.begin(), names.end());
    return names;
}

bool TorvaConnectSerial::isAcceptablePortName(const QString &portName, QString *why)
{
    // Control characters (below 0x20, and DEL) refuse the name before any other check, whatever
    // its kind.
    for (const QChar c : portName) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            *why = QStringLiteral("holds a control character");
            return false;
        }
    }
    if (TorvaTcpPortReader::isTcpPortName(portName)) {
        QString host;
        quint16 port = 0;
        // Host and port are parsed only to validate the form; their values are not kept.
        if (TorvaTcpPortReader::parse(portName, &host, &port))
            return true;
        *why = QStringLiteral("is not of the form tcp://HOST:PORT");
        return false;
    }
    // Any other scheme is refused here instead of being treated as a device path.
    if (portName.contains(QStringLiteral("://"))) {
        *why = QStringLiteral("is an address of another kind than tcp://");
        return false;
    }
#ifdef Q_OS_WIN
    // COM3, or the device path form \\.\COM12.
    const QString bare = portName.startsWith(QStringLiteral("\\\\.\\")) ? portName.mid(4) : portName;
    // "com3" matches as well; "COM0" and "COM03" do not, because the first digit must be 1 to 9.
    static const QRegularExpression com(QStringLiteral("^COM[1-9][0-9]*$"), QRegularExpression::CaseInsensitiveOption);
    if (com.match(bare).hasMatch())
        return true;
    *why = QStringLiteral("is not a serial port name such as COM3");
    return false;
#else
    struct stat info {};
    // A name that exists but is a regular file or a directory fails the character-device test
    // below.
    if (::stat(QFile::encodeName(portName).constData(), &info) != 0) {
        *why = QStringLiteral("does not exist");
        return false;
    }
    if (!S_ISCHR(info.st_mode)) {
        *why = QStringLiteral("is not a serial device");
        return false;
    }
    return true;
#endif
}

std::optional<QString> TorvaConnectSerial::getName() const
{
    if (!_reader)
        return std::nullopt;
    return _reader->name();
}

QCoro::Task<bool> TorvaConnectSerial::open(QString portName, ErrorHandler onError)
{
    // Holds the link across the co_await of the TCP connect; the weak reference given to the data
    // handler is made from it.
    std::shared_ptr<TorvaConnect> keepAlive = shared_from_this();
    _lastOpenFailure = OpenFailure::none;
    if (_isOpen) {
        logger().debug(QStringLiteral("[open] Already open."));
        close();
    }
    // A reader left from a failed or stale open is released before a new one is made.
    TorvaPortReader::release(std::move(_reader));

    std::unique_ptr<TorvaPortReader> reader;
    QString error;
    bool libraryError = false;
    bool permissionDenied = false;
    if (TorvaTcpPortReader::isTcpPortName(portName)) {
        logger().info(QStringLiteral("[open] ") + portName + QStringLiteral(", Description = raw TCP serial server"));
        reader = co_await TorvaTcpPortReader::connectTo(portName, kTcpConnectTimeoutMs, &error);
        // A failed TCP connect is logged as a port error, and because permissionDenied stays false
        // it counts as other.
        libraryError = true;
    } else {
        QString description;
        reader = TorvaSerialPorts::open(portName, &description, &error, &libraryError, &permissionDenied);
        if (!description.isEmpty())
            logger().info(QStringLiteral("[open] ") + portName + QStringLiteral(", Description = ") + description);
    }
    if (!reader) {
        if (libraryError)
            logger().error(QStringLiteral("[open] Serial port error: ") + error);
        else
            logger().error(QStringLiteral("[open] Something really unknown: ") + error);
        _lastOpenFailure = permissionDenied ? OpenFailure::permissionDenied : OpenFailure::other;
        co_return false;
    }
    // A newer open or close may have run while this one waited for the connection.
    if (_reader) {
        TorvaPortReader::release(std::move(reader));
        // The reader just made is dropped; the answer is whatever state the other call left.
        co_return _isOpen;
    }

    _reader = std::move(reader);
    std::weak_ptr<TorvaConnect> weakSelf = keepAlive;
    TorvaPortReader *raw = _reader.get();
    // Only a weak reference is captured: a chunk queued after the link is gone is ignored instead
    // of keeping the link alive.
    QObject::connect(raw, &TorvaPortReader::dataReceived, this, [weakSelf](const QByteArray &bytes) {
        if (auto self = weakSelf.lock())
            self->onReceivedData(bytes);
    });
    // The handler is copied into the connection; an empty one is skipped.
    QObject::connect(raw, &TorvaPortReader::errorOccurred, this, [onError](const QString &message) {
        if (onError)
            onError(message);
    });
    _isOpen = true;
    logger().info(QStringLiteral("[open] ") + portName + QStringLiteral(" success"));
    co_return _isOpen;
}

void TorvaConnectSerial::close()
{
    // Cleared before anything else, so innerSend() refuses frames even when no reader exists.
    _isOpen = false;
    if (!_reader) {
        logger().debug(QStringLiteral("[close]"));
        return;
    }
    logger().debug(QStringLiteral("[close] ") + _reader->name());
    logger().info(QStringLiteral("[close] ") + _reader->name() + QStringLiteral(" link: ") + _stats.toText());
    // Cuts both connections before the reader is released, so nothing the reader emits afterwards
    // reaches this link.
    QObject::disconnect(_reader.get(), nullptr, this, nullptr);
    TorvaPortReader::release(std::move(_reader));
}

QCoro::Task<bool> TorvaConnectSerial::innerSend(std::shared_ptr<TorvaCommand> command)
{
    if (!_reader || !_isOpen) {
        logger().warning(QStringLiteral("[send] not open."));
        co_return false;
    }
    // toLatin1() turns characters outside Latin-1 into '?', so the frame keeps its length.
    const QByteArray bytes = command->command.toLatin1();
    // The line of every frame is built only where it is written: in a release build its
    // formatting would cost more than the write itself.
    if (QmLog::isLogging())
        logger().info(QStringLiteral("[%1:send] Hex: %2, String: %3")
                          .arg(command->sequence)
                          .arg(TorvaCommand::toHexString(bytes), command->command));
    QString error;
    // A false answer here makes send() count a write failure and skip waiting for a reply.
    if (!_reader->write(bytes, &error)) {
        logger().error(QStringLiteral("[%1:send] Serial port error: %2").arg(command->sequence).arg(error));
        co_return false;
    }
    co_return true;
}
