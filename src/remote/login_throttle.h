#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>

// Wrong tokens per client address: after kMaxFailures within kWindowMs an address is refused
// (429) until its oldest failure of that window is kWindowMs old. Other addresses are not
// affected. Pure rules against the clock the caller gives (ms of a monotonic clock).
class LoginThrottle {
public:
    static constexpr int kMaxFailures = 10;
    static constexpr qint64 kWindowMs = 60000;
    static constexpr int kMaxAddresses = 4096; // addresses remembered at once

    // Seconds until the address may try again (rounded up), 0 when it may now.
    int retryAfter(const QHostAddress &address, qint64 nowMs)
    {
        auto it = _failures.find(address);
        if (it == _failures.end())
            return 0;
        _expire(*it, nowMs);
        if (it->isEmpty()) {
            _failures.erase(it);
            return 0;
        }
        if (it->size() < kMaxFailures)
            return 0;
        return int((it->at(it->size() - kMaxFailures) + kWindowMs - nowMs + 999) / 1000);
    }

    // Counts a wrong token; true when it is the one that makes the address wait.
    bool fail(const QHostAddress &address, qint64 nowMs)
    {
        if (_failures.size() >= kMaxAddresses && !_failures.contains(address)) {
            for (auto it = _failures.begin(); it != _failures.end();) {
                _expire(*it, nowMs);
                it = it->isEmpty() ? _failures.erase(it) : std::next(it);
            }
            if (_failures.size() >= kMaxAddresses)
                _failures.erase(_failures.begin());
        }
        QList<qint64> &times = _failures[address];
        _expire(times, nowMs);
        times.append(nowMs);
        // Only the latest kMaxFailures decide.
        while (times.size() > kMaxFailures)
            times.removeFirst();
        return times.size() == kMaxFailures;
    }

private:
    static void _expire(QList<qint64> &times, qint64 nowMs)
    {
        while (!times.isEmpty() && nowMs - times.first() >= kWindowMs)
            times.removeFirst();
    }

    QHash<QHostAddress, QList<qint64>> _failures; // the latest failures' times, oldest first
};
