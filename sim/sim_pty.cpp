#include "sim_pty.h"

#include "sim_bus.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace OmbrevoSim {

SimPty::SimPty(SimBus *bus, QObject *parent) : QObject(parent), _bus(bus)
{
    connect(_bus, &SimBus::transmit, this, &SimPty::onTransmit);
    connect(_bus, &SimBus::disconnectRequested, this, &SimPty::close);
    connect(_bus, &SimBus::outageStarted, this, [this]() {
        _reopen = isOpen();
        close();
    });
    connect(_bus, &SimBus::outageEnded, this, &SimPty::onOutageEnded);
}

SimPty::~SimPty() { close(); }

bool SimPty::open(QString *error)
{
#ifdef Q_OS_UNIX
    if (_master >= 0)
        return true;
    auto fail = [&](const char *what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        close();
        return false;
    };
    _master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (_master < 0)
        return fail("posix_openpt");
    if (::grantpt(_master) != 0)
        return fail("grantpt");
    if (::unlockpt(_master) != 0)
        return fail("unlockpt");
    const char *name = ::ptsname(_master);
    if (!name)
        return fail("ptsname");
    _slavePath = QString::fromLocal8Bit(name);
    ::fcntl(_master, F_SETFL, ::fcntl(_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(_master, F_SETFD, FD_CLOEXEC);

    // Our own handle on the slave: it makes the line raw before any console opens it, and keeps
    // the master from reading a hang-up each time the console closes its side.
    _slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (_slave < 0)
        return fail("open slave");
    termios tio{};
    if (::tcgetattr(_slave, &tio) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(_slave, TCSANOW, &tio) != 0)
        return fail("tcsetattr");

    _notifier = new QSocketNotifier(_master, QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &SimPty::onReadable);
    _bus->resetLine();
    return true;
#else
    if (error)
        *error = QStringLiteral("pseudo-terminals are not available on this system");
    return false;
#endif
}

void SimPty::close()
{
#ifdef Q_OS_UNIX
    const bool wasOpen = _master >= 0;
    delete _notifier;
    _notifier = nullptr;
    if (_slave >= 0)
        ::close(_slave);
    if (_master >= 0)
        ::close(_master);
    _slave = _master = -1;
    if (wasOpen) {
        _bus->resetLine();
        emit closed();
    }
#endif
}

void SimPty::onReadable()
{
#ifdef Q_OS_UNIX
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(_master, buf, sizeof buf);
        if (n > 0) {
            _bus->receive(QByteArray(buf, n));
            if (_master < 0)
                return; // the bus asked to close the line
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        // EIO: no slave side is open (we keep one, so this means the pty is gone).
        close();
        return;
    }
#endif
}

void SimPty::onTransmit(const QByteArray &bytes)
{
#ifdef Q_OS_UNIX
    if (_master < 0)
        return;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return; // the console does not read: what the pty cannot hold is lost, as on a wire
        }
    }
#endif
}

void SimPty::onOutageEnded()
{
    if (!_reopen)
        return;
    _reopen = false;
    QString why;
    if (open(&why))
        emit reopened(_slavePath);
    else
        emit reopenFailed(why);
}

} // namespace OmbrevoSim
