#pragma once

// The device end of a pseudo-terminal: the test holds the pty master and decides what bytes go
// back for each frame the console writes to the slave (the port under test). Closing the
// master hangs the slave up, as pulling out a USB serial adapter does.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

class PtyPeer : public QObject {
public:
    // Called with each complete frame (up to and including CR); answers the chunks to send back,
    // each with the delay in ms after the frame arrived.
    struct Chunk {
        QByteArray bytes;
        int delayMs = 0;
    };
    std::function<QList<Chunk>(const QByteArray &frame)> responder;
    QList<QByteArray> frames;

    // Takes over the master; it stays open until closeMaster().
    explicit PtyPeer(int masterFd) : _fd(masterFd)
    {
        ::fcntl(_fd, F_SETFL, ::fcntl(_fd, F_GETFL) | O_NONBLOCK);
        _notifier = new QSocketNotifier(_fd, QSocketNotifier::Read, this);
        QObject::connect(_notifier, &QSocketNotifier::activated, this, [this]() { onReadable(); });
    }

    bool isOpen() const { return _fd >= 0; }

    void sendNow(const QByteArray &bytes)
    {
        if (_fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(_fd, bytes.constData(), size_t(bytes.size()));
        }
    }

    // The adapter is gone: the slave side is hung up.
    void closeMaster()
    {
        delete _notifier;
        _notifier = nullptr;
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

private:
    void onReadable()
    {
        char buf[256];
        for (;;) {
            const ssize_t n = ::read(_fd, buf, sizeof buf);
            if (n > 0) {
                _pending.append(buf, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN) {
                // EIO: nobody has the slave open right now; look again shortly instead of
                // spinning on the hang-up.
                _notifier->setEnabled(false);
                QTimer::singleShot(20, this, [this]() {
                    if (_notifier)
                        _notifier->setEnabled(true);
                });
            }
            break;
        }
        qsizetype cr;
        while ((cr = _pending.indexOf('\r')) >= 0) {
            const QByteArray frame = _pending.left(cr + 1);
            _pending.remove(0, cr + 1);
            frames << frame;
            if (!responder)
                continue;
            for (const Chunk &c : responder(frame)) {
                if (c.delayMs <= 0)
                    sendNow(c.bytes);
                else
                    QTimer::singleShot(c.delayMs, this, [this, bytes = c.bytes]() { sendNow(bytes); });
            }
        }
    }

    int _fd;
    QSocketNotifier *_notifier = nullptr;
    QByteArray _pending;
};
