#pragma once

#include "frequency_strength.h"
#include "utils/qm_log.h"

#include <QList>
#include <QObject>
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
// and to the channel object across its suspensions.
class FreqMonitorNotifier : public QObject, public std::enable_shared_from_this<FreqMonitorNotifier> {
    Q_OBJECT

public:
    static constexpr int kPauseMs = 100;            // between two readings
    static constexpr int kPruneEverySeconds = 30;   // clean-up period
    static constexpr double kKeepSeconds = 30.0;    // history left by a clean-up

    static std::shared_ptr<FreqMonitorNotifier> create();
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
    // Returns when the run has ended.
    QCoro::Task<void> runRfMonitor();
    // Ends the run at its next loop check (no notification until the loop has left).
    void stopSpectrum();
    void clearSpectrum();
    QCoro::Task<void> selectSpotOnChart(int index);
    void _changeChartState(SpectrumChartState state);

    static qint64 systemMicros();
    static const QmLogger &logger();

signals:
    void changed();

private:
    void _notify();
    QString _addressText() const;
};
