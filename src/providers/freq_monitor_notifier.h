#pragma once

#include "frequency_strength.h"
#include "utils/qm_log.h"
#include "utils/qm_task_scope.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QPointF>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// The RF-level monitor of one channel address: polls the channel's levels at whatever frequency
// it is tuned to and keeps the last 30 to 60 seconds of samples against wall-clock time, as one
// curve (the stronger antenna) or two (antenna A and B of the analog models).
//
// Screens watch single public fields: connect to changed(), compare, redraw on a difference.
//
// Lifetimes: always owned by std::shared_ptr (the registry keeps one per address for the whole
// program; make it with create() or std::make_shared). A run holds a shared_ptr to this object
// and to the channel object across its suspensions. The run is a task of this object's scope:
// runRfMonitor() answers its outcome, dispose() ends it at its next step, whenIdle() completes
// once it has ended.
class BusSession;
class TorvaChannel;

class FreqMonitorNotifier : public QObject, public std::enable_shared_from_this<FreqMonitorNotifier> {
    Q_OBJECT

public:
    static constexpr int kPauseMs = 100;            // between two readings
    static constexpr int kPruneEverySeconds = 30;   // clean-up period
    static constexpr double kKeepSeconds = 30.0;    // history left by a clean-up

    // session: the bus whose channel at `address` this state uses; none = no bus (nothing found).
    static std::shared_ptr<FreqMonitorNotifier> create(BusSession *session = nullptr);
    FreqMonitorNotifier();
    ~FreqMonitorNotifier() override;

    int address = 0;
    bool isDualAntenna = false;
    double startSeconds = 0.0;
    double latestSeconds = 0.0;
    QList<QPointF> spotsA; // x = seconds, y = dBµV (antenna A, or the stronger of A and B)
    QList<QPointF> spotsB; // antenna B (dual-antenna models only)
    SpectrumChartState chartState = SpectrumChartState::none;
    int selectedIndex = -1;
    double selectedSeconds = 0.0;

    // The wall clock in microseconds since the epoch. Replaceable (before a run) by a clock that
    // runs faster, so the clean-up can be observed without waiting half a minute.
    std::function<qint64()> nowMicros;

    QCoro::Task<void> initWithAddress(int address);
    // Completes when the run has ended (false when it could not start).
    QmOutcome<bool> runRfMonitor();
    // Ends the run at its next loop check (no notification until the loop has left).
    void stopSpectrum();
    void clearSpectrum();
    QCoro::Task<void> selectSpotOnChart(int index);
    void _changeChartState(SpectrumChartState state);

    // Ends a run at its next step and lets no new one start. Final.
    void dispose();
    bool isDisposed() const { return _tasks.isStopRequested(); }
    int runningTaskCount() const { return _tasks.taskCount(); }
    QCoro::Task<void> whenIdle() const { return _tasks.whenIdle(); }

    static qint64 systemMicros();
    static const QmLogger &logger();

signals:
    void changed();

private:
    QCoro::Task<bool> _runRfMonitor();
    QmTaskScope _tasks;
    // A reading loop exists (it may have been asked to stop and not have noticed yet).
    bool _loopAlive = false;
    void _notify();
    QString _addressText() const;
    // The channel at address on this state's bus, or null.
    std::shared_ptr<TorvaChannel> _channelAt(int address) const;
    QPointer<BusSession> _session;
};
