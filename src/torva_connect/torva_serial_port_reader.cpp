#include "torva_port_reader.h"

#include <QCoreApplication>

#include "torva_connect_serial.h"

#include <QPointer>
#include <QThread>

#include <libserialport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

namespace {

QString lastLibraryMessage()
{
    char *msg = sp_last_error_message();
    QString text = msg ? QString::fromLocal8Bit(msg) : QString();
    if (msg)
        sp_free_error_message(msg);
    return text;
}

// libserialport 0.1.1 switches RTS/CTS flow control off in the wrong termios field, so a line
// left with it on (by an earlier program) keeps it and writes stall while CTS is low. Switch it
// off here; on failure errno holds the reason, which is what the library's last message reports.
bool clearHardwareFlowControl(sp_port *port)
{
#if !defined(Q_OS_WIN) && defined(CRTSCTS)
    int fd = -1;
    if (sp_get_port_handle(port, &fd) != SP_OK)
        return false;
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    if ((settings.c_cflag & CRTSCTS) == 0)
        return true;
    settings.c_cflag &= ~tcflag_t(CRTSCTS);
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
#else
    Q_UNUSED(port);
    return true;
#endif
}

// USB-to-serial adapters hold short replies for their latency timer (16 ms on the common chips)
// before passing them on, which makes every exchange of a sweep or a monitoring round that much
// slower. The low-latency flag makes the common drivers use a 1 ms timer. A driver that refuses
// (a pty, a plain UART driver without the request) changes nothing else: the port is used as is,
// and the refusal is logged once per port name.
void requestLowLatency(sp_port *port, const QString &portName)
{
#ifdef Q_OS_LINUX
    int fd = -1;
    if (sp_get_port_handle(port, &fd) != SP_OK)
        return;
    serial_struct serial{};
    int result = ::ioctl(fd, TIOCGSERIAL, &serial);
    if (result == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        result = ::ioctl(fd, TIOCSSERIAL, &serial);
    }
    if (result != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        static QStringList refused;
        if (!refused.contains(portName)) {
            refused.append(portName);
            TorvaConnectSerial::logger().info(QStringLiteral("[open] ") + portName
                                              + QStringLiteral(": low-latency mode not available (") + reason
                                              + QStringLiteral("); the adapter's own latency timer applies"));
        }
    }
#else
    Q_UNUSED(port);
    Q_UNUSED(portName);
#endif
}

// Reads in its own thread: waits at most 500 ms at a time for the port to become readable, reads
// exactly the waiting bytes and posts them to the owner on the event loop.
class SerialReaderThread : public QThread {
public:
    explicit SerialReaderThread(sp_port *port) : _port(port)
    {
#ifndef Q_OS_WIN
        if (::pipe(_wake) != 0) {
            _wake[0] = _wake[1] = -1;
        } else {
            ::fcntl(_wake[0], F_SETFL, O_NONBLOCK);
            ::fcntl(_wake[1], F_SETFL, O_NONBLOCK);
        }
#endif
    }
    ~SerialReaderThread() override
    {
#ifndef Q_OS_WIN
        if (_wake[0] >= 0) {
            ::close(_wake[0]);
            ::close(_wake[1]);
        }
#endif
    }

    void stop()
    {
        _stop.store(true);
#ifndef Q_OS_WIN
        if (_wake[1] >= 0) {
            const char b = 1;
            [[maybe_unused]] auto n = ::write(_wake[1], &b, 1);
        }
#endif
    }

    std::function<void(QByteArray)> onData;
    std::function<void(QString)> onError;

protected:
    void run() override
    {
        QByteArray buffer;
        while (!_stop.load()) {
            bool hangUp = false;
#ifndef Q_OS_WIN
            int fd = -1;
            if (sp_get_port_handle(_port, &fd) != SP_OK) {
                postError(lastLibraryMessage());
                return;
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {_wake[0], POLLIN, 0}};
            const int ready = ::poll(fds, _wake[0] >= 0 ? 2 : 1, 500);
            if (_stop.load())
                return;
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                postError(QString::fromLocal8Bit(std::strerror(errno)));
                return;
            }
            if (ready == 0)
                continue;
            hangUp = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
            sp_event_set *events = nullptr;
            if (sp_new_event_set(&events) != SP_OK || sp_add_port_events(events, _port, SP_EVENT_RX_READY) != SP_OK) {
                if (events)
                    sp_free_event_set(events);
                postError(lastLibraryMessage());
                return;
            }
            const sp_return waited = sp_wait(events, 500);
            sp_free_event_set(events);
            if (_stop.load())
                return;
            if (waited != SP_OK) {
                postError(lastLibraryMessage());
                return;
            }
#endif
            const int waiting = sp_input_waiting(_port);
            if (waiting < 0) {
                postError(lastLibraryMessage());
                return;
            }
            if (waiting == 0) {
                if (hangUp) {
                    // The device is gone: let the library say why.
                    char probe = 0;
                    const int n = sp_nonblocking_read(_port, &probe, 1);
                    postError(n < 0 ? lastLibraryMessage() : QString::fromLocal8Bit(std::strerror(EIO)));
                    return;
                }
                continue;
            }
            const int take = int(std::min<qint64>(waiting, TorvaPortReader::kMaxReadBytes));
            buffer.resize(take);
            const int got = sp_nonblocking_read(_port, buffer.data(), size_t(take));
            if (got < 0) {
                postError(lastLibraryMessage());
                return;
            }
            if (got > 0 && onData)
                onData(buffer.left(got));
        }
    }

private:
    void postError(const QString &message)
    {
        if (!_stop.load() && onError)
            onError(message);
    }

    sp_port *_port;
    std::atomic<bool> _stop{false};
#ifndef Q_OS_WIN
    int _wake[2] = {-1, -1};
#endif
};

class SerialPortReader : public TorvaPortReader {
public:
    SerialPortReader(sp_port *port, QString name) : _port(port), _name(std::move(name))
    {
        _thread = new SerialReaderThread(port);
        // Chunks and the error go to the event loop as queued calls on this object: they arrive
        // in order and are dropped if the reader is gone by then.
        _thread->onData = [this](QByteArray bytes) {
            QMetaObject::invokeMethod(this, [this, bytes]() {
                if (!_closed)
                    emit dataReceived(bytes);
            }, Qt::QueuedConnection);
        };
        _thread->onError = [this](QString message) {
            QMetaObject::invokeMethod(this, [this, message]() {
                if (!_closed)
                    emit errorOccurred(message);
            }, Qt::QueuedConnection);
        };
        _thread->start();
    }
    ~SerialPortReader() override { close(); }

    QString name() const override { return _name; }

    bool write(const QByteArray &bytes, QString *error) override
    {
        if (!_port)
            return false;
        const int n = sp_nonblocking_write(_port, bytes.constData(), size_t(bytes.size()));
        if (n < 0) {
            if (error)
                *error = lastLibraryMessage();
            return false;
        }
        if (n == bytes.size())
            return true;
        // The output buffer was full: the rest of the frame gets a short blocking write, so that
        // a frame never goes out cut (a cut frame would be read with the next one's bytes).
        const int rest = int(bytes.size()) - n;
        const int m = sp_blocking_write(_port, bytes.constData() + n, size_t(rest), kRestWriteMs);
        if (m == rest)
            return true;
        if (error)
            *error = m < 0 ? lastLibraryMessage()
                           : QStringLiteral("only %1 of %2 bytes written").arg(n + qMax(m, 0)).arg(bytes.size());
        return false;
    }

    void close() override
    {
        if (_closed)
            return;
        _closed = true;
        _thread->stop();
        _thread->wait();
        delete _thread;
        _thread = nullptr;
        sp_close(_port);
        sp_free_port(_port);
        _port = nullptr;
    }

private:
    static constexpr unsigned kRestWriteMs = 50;
    sp_port *_port;
    QString _name;
    SerialReaderThread *_thread = nullptr;
    bool _closed = false;
};

} // namespace

void TorvaPortReader::release(std::unique_ptr<TorvaPortReader> reader)
{
    if (!reader)
        return;
    reader->close();
    // Without an application object no signal can be on the stack: delete at once.
    if (QCoreApplication::instance())
        reader.release()->deleteLater();
}

QStringList TorvaSerialPorts::listPortNames()
{
    QStringList names;
    sp_port **ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK)
        return names;
    for (int i = 0; ports && ports[i]; ++i) {
        const char *name = sp_get_port_name(ports[i]);
        if (name)
            names << QString::fromLocal8Bit(name);
    }
    sp_free_port_list(ports);
    return names;
}

std::unique_ptr<TorvaPortReader> TorvaSerialPorts::open(const QString &portName, QString *description,
                                                        QString *error, bool *libraryError, bool *permissionDenied)
{
    *libraryError = true;
    *permissionDenied = false;
    sp_port *port = nullptr;
    if (sp_get_port_by_name(portName.toLocal8Bit().constData(), &port) != SP_OK) {
        *error = lastLibraryMessage();
        return nullptr;
    }
    const char *desc = sp_get_port_description(port);
    *description = desc ? QString::fromLocal8Bit(desc) : QStringLiteral("null");

    auto fail = [&](bool opened) -> std::unique_ptr<TorvaPortReader> {
        *error = lastLibraryMessage();
        if (opened)
            sp_close(port);
        sp_free_port(port);
        return nullptr;
    };
    const sp_return opened = sp_open(port, SP_MODE_READ_WRITE);
    if (opened != SP_OK) {
#ifndef Q_OS_WIN
        // A system failure of the open leaves its errno as the library's last error code. (On
        // Windows the code is the system's own, where "access denied" means the port is busy.)
        if (opened == SP_ERR_FAIL) {
            const int code = sp_last_error_code();
            *permissionDenied = code == EACCES || code == EPERM;
        }
#endif
        return fail(false);
    }
    if (sp_set_baudrate(port, 115200) != SP_OK || sp_set_bits(port, 8) != SP_OK
        || sp_set_parity(port, SP_PARITY_NONE) != SP_OK || sp_set_stopbits(port, 1) != SP_OK
        || sp_set_flowcontrol(port, SP_FLOWCONTROL_NONE) != SP_OK || !clearHardwareFlowControl(port))
        return fail(true);
    requestLowLatency(port, portName);
    const char *name = sp_get_port_name(port);
    return std::make_unique<SerialPortReader>(port, name ? QString::fromLocal8Bit(name) : portName);
}
