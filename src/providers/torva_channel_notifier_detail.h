#pragma once

// What the channel state's jobs (monitoring and set-ups in torva_channel_notifier.cpp, control
// operations in torva_channel_notifier_control.cpp) share: their timing constants and helpers.
// Included by those two files only.

#include "bus_exclusive_slot.h"
#include "utils/torva_helper.h"

#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace TorvaChannelNotifierDetail {

inline constexpr int kOnlinePaceMs = 100;
inline constexpr int kOfflinePaceMs = 3000;
inline constexpr int kSkipPaceMs = 1000;
inline constexpr int kOfflineAfterFailures = 2; // offline once the count is above this
inline constexpr int kCorrectionDelayMs = 1000;
inline constexpr int kFrequencyWriteTimeoutMs = 150;
inline constexpr int kFrequencyStepKHz = 25;
inline constexpr int kSquelchTop = 5;
inline constexpr int kLocationCheckMs = 5000;
inline constexpr int kLocationToggleMs = 500;
inline constexpr int kLocationRestoreTries = 3;
inline constexpr int kQirCountDownSeconds = 15;
inline constexpr int kQirCheckSeconds = 3;
inline constexpr int kQirWaitStepMs = 250;
inline constexpr int kMuteWriteTries = 4;
inline constexpr int kMuteWriteGapMs = 100;
inline constexpr int kMuteReadTries = 4;
inline constexpr int kRenameTries = 3;

// Waits ms on a precise timer (a coarse one may fire up to 5 % early). The timer lives in the
// waiting coroutine's frame, so it outlives the wait.
inline QCoro::Task<void> sleepPrecise(int ms)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(std::max(ms, 0));
    co_await timer;
}

inline QString num(double value)
{
    return TorvaHelper::doubleToString(value);
}

// The operation holding the exclusive slot, as the skip lines name it.
inline QString exclusiveText(BusExclusiveSlot::Kind kind)
{
    switch (kind) {
    case BusExclusiveSlot::Kind::infraRedSync:
        return QStringLiteral("QIR");
    case BusExclusiveSlot::Kind::locationCheck:
        return QStringLiteral("checkLocation");
    case BusExclusiveSlot::Kind::freeChannelAnalysis:
        return QStringLiteral("free channel analysis");
    case BusExclusiveSlot::Kind::none:
        break;
    }
    return QString();
}

inline double thresholdOf(int level)
{
    return 6.0 + 6.8 * level;
}

} // namespace TorvaChannelNotifierDetail
