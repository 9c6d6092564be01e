#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

// One open port of the receiver bus and its background reading. Chunks and errors are emitted
// on the event loop, in arrival order; after an error nothing more is emitted.
class TorvaPortReader : public QObject {
    Q_OBJECT
public:
    // Most bytes a reader takes from its port per wake-up: a peer that floods the line is read at
    // the pace of the event loop, with the rest left in the kernel's buffers.
    static constexpr qint64 kMaxReadBytes = 4096;

    ~TorvaPortReader() override = default;

    // Name of the open port as the transport reports it.
    virtual QString name() const = 0;
    // Hands the bytes to the transport; false and *error set when the transport refused them.
    virtual bool write(const QByteArray &bytes, QString *error) = 0;
    // Closes the port and ends the background reading; no signal is emitted afterwards.
    virtual void close() = 0;

    // Closes reader and lets it go through the event loop, never at once: the call may come from
    // code that the reader's own signal (or its socket's) resumed, and Qt still uses the emitting
    // object after its handlers return. Every owner of a reader lets go of it this way.
    static void release(std::unique_ptr<TorvaPortReader> reader);

signals:
    void dataReceived(const QByteArray &bytes);
    void errorOccurred(const QString &message);
};

// Local serial ports through libserialport.
namespace TorvaSerialPorts {
// Names of the serial ports present, in libserialport's order (an empty list when listing fails).
QStringList listPortNames();
// Opens and configures the port (115200 8N1, no flow control, read/write) and starts the
// reader. On failure answers null and sets *error (libserialport's message), *libraryError
// (whether the library reported it) and *permissionDenied (whether the system refused this user
// access to the device: EACCES or EPERM from the open itself).
std::unique_ptr<TorvaPortReader> open(const QString &portName, QString *description, QString *error,
                                      bool *libraryError, bool *permissionDenied);
} // namespace TorvaSerialPorts
