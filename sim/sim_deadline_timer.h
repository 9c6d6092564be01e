#pragma once

// A one-shot timer with sub-millisecond resolution (a timerfd on Linux, a precise QTimer
// elsewhere), so that reply timing can follow the wire time of a few bytes at 115200 baud.

#include <QObject>

class QSocketNotifier;
class QTimer;

namespace OmbrevoSim {

class SimDeadlineTimer : public QObject {
    Q_OBJECT
public:
    explicit SimDeadlineTimer(QObject *parent = nullptr);
    ~SimDeadlineTimer() override;

    // Fires timeout() once, fromNowNs nanoseconds from now (re-arming replaces the deadline).
    void start(qint64 fromNowNs);
    void stop();

signals:
    void timeout();

private:
    int _fd = -1;
    QSocketNotifier *_notifier = nullptr;
    QTimer *_fallback = nullptr;
};

} // namespace OmbrevoSim
