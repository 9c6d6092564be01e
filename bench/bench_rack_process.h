#pragma once

// Helpers shared by the benchmarks that run the simulated rack in its own `ombrevo-sim` process
// (so that the CPU time measured in the benchmark's process is the console's own), and a bare
// client: a plain TCP socket that writes frames and waits for each reply, nothing else.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryFile>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

namespace BenchRack {

// The ombrevo-sim of the same build tree.
inline QString defaultSimPath()
{
    const QString dir = QCoreApplication::applicationDirPath();
    QString path = dir + QStringLiteral("/../ombrevo-sim");
    if (!QFileInfo(path).isExecutable())
        path = dir + QStringLiteral("/../sim/ombrevo-sim");
    return path;
}

// CPU seconds (user + system) of another process, from /proc/PID/stat; -1 when unreadable.
inline double processCpuSeconds(qint64 pid)
{
    FILE *f = std::fopen(QStringLiteral("/proc/%1/stat").arg(pid).toLatin1().constData(), "r");
    if (!f)
        return -1;
    char buffer[1024];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    // Fields after the command name (which is in parentheses and may hold spaces).
    const char *p = std::strrchr(buffer, ')');
    if (!p)
        return -1;
    unsigned long utime = 0, stime = 0;
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Waits ms milliseconds with the event loop running. Objects deleted later (a dialog closed by
// a click) are deleted as the application's own event loop would do it: a nested loop leaves
// them to the outer one, which a benchmark driving the window from outside never returns to.
inline void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Waits until done() answers true (checked every step ms) or timeoutMs passed; answers done().
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs, int step = 20)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        wait(step);
    }
    return true;
}

// ombrevo-sim serving a rack on a loopback port, with --stats: counts of the frames it received.
class Process {
public:
    struct Counts {
        qint64 frames = -1;
        qint64 levels = -1;
        qint64 replies = -1;
    };

    bool start(const QString &simPath, const QByteArray &rackJson)
    {
        if (!QFileInfo(simPath).isExecutable()) {
            std::fprintf(stderr, "no ombrevo-sim at %s (give --sim PATH)\n", qPrintable(simPath));
            return false;
        }
        if (!_rackFile.open() || _rackFile.write(rackJson) != rackJson.size() || !_rackFile.flush()) {
            std::fprintf(stderr, "cannot write the rack file\n");
            return false;
        }
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(simPath, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--rack"),
                                 _rackFile.fileName(), QStringLiteral("--stats")});
        if (!_process.waitForStarted(5000))
            return false;
        while (!_process.canReadLine() && _process.waitForReadyRead(5000)) {
        }
        _url = QString::fromLatin1(_process.readLine()).trimmed();
        if (!_url.startsWith(QLatin1String("tcp://"))) {
            std::fprintf(stderr, "ombrevo-sim printed %s\n", qPrintable(_url));
            return false;
        }
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, &_process, [this] { _readCounts(); });
        return true;
    }

    QString url() const { return _url; }
    quint16 port() const { return quint16(_url.section(QLatin1Char(':'), -1).toUInt()); }
    qint64 pid() const { return _process.processId(); }
    double cpuSeconds() const { return processCpuSeconds(pid()); }

    // Asks the rack for its counts and waits (event loop running) for the answer.
    Counts counts()
    {
        const quint64 before = _answers;
        _process.write("\n");
        waitUntil([&] { return _answers != before; }, 5000, 2);
        return _last;
    }

    void stop()
    {
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.closeWriteChannel(); // the rack ends with its input
        if (!_process.waitForFinished(3000)) {
            _process.terminate();
            if (!_process.waitForFinished(3000))
                _process.kill();
            _process.waitForFinished(3000);
        }
    }

    ~Process() { stop(); }

private:
    void _readCounts()
    {
        while (_process.canReadLine()) {
            const QByteArray line = _process.readLine().trimmed();
            Counts c;
            if (std::sscanf(line.constData(), "frames %lld levels %lld replies %lld", &c.frames, &c.levels, &c.replies)
                == 3) {
                _last = c;
                ++_answers;
            }
        }
    }

    QTemporaryFile _rackFile;
    QProcess _process;
    QString _url;
    Counts _last;
    quint64 _answers = 0;
};

// A plain TCP client of the rack: one frame written, its reply (up to CR) read, the next frame.
// No logging, no objects, no event loop: the least a console can do on this bus.
class BareClient {
public:
    ~BareClient() { close(); }

    bool connectTo(quint16 port)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (_fd < 0)
            return false;
        const int one = 1;
        ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(_fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
            close();
            return false;
        }
        return true;
    }

    void close()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

    // Writes frame and reads up to the CR of its reply; false on a socket error or a closed peer.
    bool exchange(const QByteArray &frame)
    {
        qsizetype sent = 0;
        while (sent < frame.size()) {
            const ssize_t n = ::send(_fd, frame.constData() + sent, size_t(frame.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        for (;;) {
            char buffer[64];
            const ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            // One command is outstanding at a time, so a CR ends its reply.
            if (std::memchr(buffer, '\r', size_t(n)))
                return true;
        }
    }

private:
    int _fd = -1;
};

// The frequency write of a sweep point: "#" + address + "E" + the count of 25 kHz steps in four
// upper-case hexadecimal digits + CR.
inline QByteArray frequencyWriteFrame(int address, int kHz)
{
    return QStringLiteral("#%1E%2\r")
        .arg(address, 2, 10, QLatin1Char('0'))
        .arg(kHz / 25, 4, 16, QLatin1Char('0'))
        .toUpper()
        .toLatin1();
}

} // namespace BenchRack
