/*
 * Arms a one-shot deadline given in nanoseconds. On Linux a monotonic timerfd, watched by a
 * QSocketNotifier, drives timeout(); elsewhere a single-shot precise QTimer rounded up to whole
 * milliseconds does. start() replaces any earlier deadline, and stop() disarms it.
 */
#include "sim_deadline_timer.h"

#include <QSocketNotifier>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace OmbrevoSim {

SimDeadlineTimer::SimDeadlineTimer(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_LINUX
    _fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (_fd >= 0) {
        _notifier = new QSocketNotifier(_fd, QSocketNotifier::Read, this);
        connect(_notifier, &QSocketNotifier::activated, this, [this]() {
            uint64_t expirations = 0;
            // The read clears the fd's readiness. A failed or short read, or zero expirations,
            // emits nothing.
            if (::read(_fd, &expirations, sizeof expirations) == sizeof expirations && expirations > 0)
                emit timeout();
        });
        return;
    }
#endif
    _fallback = new QTimer(this);
    _fallback->setSingleShot(true);
    _fallback->setTimerType(Qt::PreciseTimer);
    connect(_fallback, &QTimer::timeout, this, &SimDeadlineTimer::timeout);
}

SimDeadlineTimer::~SimDeadlineTimer()
{
#ifdef Q_OS_LINUX
    // The notifier is deleted before the fd is closed, so it never watches a closed descriptor.
    if (_fd >= 0) {
        delete _notifier;
        ::close(_fd);
    }
#endif
}

void SimDeadlineTimer::start(qint64 fromNowNs)
{
    if (fromNowNs < 1)
        fromNowNs = 1; // a zero it_value would disarm the timerfd
#ifdef Q_OS_LINUX
    if (_fd >= 0) {
        itimerspec setting{};
        setting.it_value.tv_sec = time_t(fromNowNs / 1000000000);
        setting.it_value.tv_nsec = long(fromNowNs % 1000000000);
        ::timerfd_settime(_fd, 0, &setting, nullptr);
        return;
    }
#endif
    // Rounds up to whole milliseconds, so 1500000 ns waits 2 ms and never less than asked.
    _fallback->start(int((fromNowNs + 999999) / 1000000));
}

void SimDeadlineTimer::stop()
{
#ifdef Q_OS_LINUX
    if (_fd >= 0) {
        // An all-zero itimerspec disarms the timerfd.
        itimerspec setting{};
        ::timerfd_settime(_fd, 0, &setting, nullptr);
        uint64_t expirations = 0;
        (void)!::read(_fd, &expirations, sizeof expirations); // drop an expiry not read yet
        return;
    }
#endif
    _fallback->stop();
}

} // namespace OmbrevoSim
