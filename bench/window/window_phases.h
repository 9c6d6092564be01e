#pragma once

// The phases of bench_window: the real window driven through its widgets (tab bars, buttons, the
// scanner grid, found by object name) on the 64-channel rack, each phase measured by the kit's
// PhaseMeter and printed as one line of its table. The state layer is only read, to know when a
// scan or a channel's preparation has ended.
//
// Each phase also states what makes its figures measurements (BenchCheck::expect): every channel
// found, every tile shown, level readings counted, every sweep point measured.

#include "../kit/measure_kit.h"

#include "views/home_page.h"

class BusSession;
class FrequencyAnalysisPage;
class HomeUiState;
class MonitorPage;
class QTabBar;

namespace BenchWindow {

constexpr int kChannels = 64;

// The window as the program's entry builds it, on session.
struct Window {
    explicit Window(BusSession &session);
    BusSession &session;
    HomePage home;
    HomeUiState &ui() { return home.uiState(); }
    QTabBar *tabs();
    FrequencyAnalysisPage *fran();
    MonitorPage *monitor();
};

// The rack's own ceiling for level readings: a bare client reading channel 01's level back to
// back for seconds (after switching remote control on). Exchanges per second, -1 on a failure.
double measureCeiling(quint16 port, double seconds);

// The first scan: the window is shown (its show() and first frame timed on their own) and its
// scanner list scans by itself.
void firstScan(BenchKit::PhaseMeter &meter, Window &w);
// Opens the Monitor tab; ticks every channel in the drawer that opens by itself, and closes it;
// then times paints of the whole Monitor page.
void enterMonitor(BenchKit::PhaseMeter &meter, Window &w);
// The Monitor tab with the 64 tiles live for seconds.
void monitorPhase(BenchKit::PhaseMeter &meter, Window &w, int seconds, double ceiling);
// The spectrum screen during a full single sweep of channel 01 at 25 kHz.
void sweepPhase(BenchKit::PhaseMeter &meter, Window &w);
// The RF-monitor screen running on channel 01 for seconds.
void rfMonitorPhase(BenchKit::PhaseMeter &meter, Window &w, int seconds);
// minutes of monitoring, a line a minute; channel 01's control dialog opened and closed each
// minute, a rescan every rescanEvery minutes.
void hourRun(BenchKit::PhaseMeter &meter, Window &w, int minutes, int rescanEvery, double ceiling);

// Moves the window to its Device Arrangement tab (the end of a run).
void leaveOnDeviceArrangement(Window &w);

} // namespace BenchWindow
