#pragma once

#include "torva_connect.h"
#include "torva_port_reader.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The transport of the command exchange: a local serial port through libserialport, or a raw
// TCP serial server ("tcp://HOST:PORT"). Create with std::make_shared.
//
// One rule for every back end: a reader is never destroyed at once. A reply resumes the code
// waiting for it inside the reader's signal, and that code may close this link (or drop the last
// reference to it); close() and the destructor therefore close the reader and hand it to the
// event loop (TorvaPortReader::release), so no reader or socket is freed inside its own signal.
class TorvaConnectSerial : public TorvaConnect {
    Q_OBJECT
public:
    using ErrorHandler = std::function<void(const QString &)>;
    // Why the last open failed: none (it did not fail, or none was made), permissionDenied (the
    // system refused this user access to the local device), other (missing, busy, not
    // configurable, a TCP server that did not answer...).
    enum class OpenFailure { none, permissionDenied, other };

    TorvaConnectSerial();
    ~TorvaConnectSerial() override;

    // Local serial ports in libserialport's order without Bluetooth ports, then the added ports
    // (those given by the user or the simulated rack; the receiver system of a session keeps them).
    static QStringList getAvailableSerialPorts(const QStringList &addedPorts = {});
    // getAvailableSerialPorts() in reverse order: the order in which a scan tries the ports.
    static QStringList getConnectableAddress(const QStringList &addedPorts = {});

    // Whether a name given by the user can be a port: tcp://HOST:PORT (port 1 to 65535, nothing
    // after the port), or a local serial device (a character device on Unix, COMn on Windows).
    // On false, *why says what is wrong.
    static bool isAcceptablePortName(const QString &portName, QString *why);

    // The Bluetooth rule: dropped when "Bluetooth" occurs after the first character.
    static bool isOfferedPortName(const QString &name);

    // Name of the open port, or none.
    std::optional<QString> getName() const;
    bool isOpen() const { return _isOpen; }

    // Opens the port (closing any open one first); onError gets every error the reader reports
    // afterwards. Answers whether the port is now open; never throws.
    QCoro::Task<bool> open(QString portName, ErrorHandler onError);
    void close();
    OpenFailure lastOpenFailure() const { return _lastOpenFailure; }

    QCoro::Task<bool> innerSend(std::shared_ptr<TorvaCommand> command) override;

    // The link's logger ("TorvaCmd-Serial"), shared with the port back ends.
    static const QmLogger &logger();

    // How long a TCP serial server may take to accept the connection.
    static constexpr int kTcpConnectTimeoutMs = 2000;

private:
    std::unique_ptr<TorvaPortReader> _reader;
    bool _isOpen = false;
    OpenFailure _lastOpenFailure = OpenFailure::none;
};
