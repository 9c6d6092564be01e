// The whole window under load: the real home shell with its three tabs (offscreen), on a
// simulated rack of 64 channels served by `ombrevo-sim` in its own process at realistic reply
// timing (wire time at 115200 baud plus the receivers' processing time), so that every CPU second
// measured here is the console's own.
//
//   bench_window [--sim PATH] [--seconds S]     the phases, S seconds each where a phase has a length (60)
//   bench_window [--sim PATH] --minutes N       N minutes of monitoring (an hour: --minutes 60);
//                                               --rescan-every M rescans every M minutes (10)
//   --alerts                                    the window's alert engine runs beside the session (its own
//                                               leases on every channel, the tiles' alert marks, the
//                                               alert list); a paired run without it gives its cost;
//   --alerts-engine                             the engine alone, not shown by the window
//   --record                                    the window's show recorder runs beside the session (it
//                                               starts when the scan finds the rack and records the
//                                               Monitor list into a file of a temporary folder); a
//                                               paired run without it gives its cost
//   --slow-events                               also lists, per phase, the slowest deliveries of single
//                                               events on the main thread (receiver, event type, the
//                                               paints inside them by class) and what ran while the
//                                               phase's latest sample waited
//   --smoke                                     the phases at 3 s each (the sweep whole) and a 1 s
//                                               ceiling: proves the phases still measure
//
// Throughout, a 5 ms precise timer measures how late the event loop runs it (max and 99th
// percentile per phase). Per phase: CPU time of this process (and of the rack's), resident memory.
//
// Phases: the first scan (the scanner list starts it itself; the phase begins once the window's
// first frame is painted, which is timed apart with show() as start-up); the Monitor tab with all 64 tiles
// live (level readings per second, counted by the rack, against the rack's own ceiling, measured
// before the window starts by a bare client reading levels back to back); the spectrum screen
// during a full 470.000-608.000 MHz sweep at 25 kHz; the RF-monitor screen.
//
// --minutes N: the Monitor tab stays visible with the 64 tiles live; every minute the control
// dialog of channel 01 is opened from its tile and closed again, every 10 minutes the channels are
// scanned again (from the Device Arrangement tab, the only one with a Scan button, and back). One
// line a minute: resident memory, open file descriptors, live QObjects and live timers (see
// BenchKit::ObjectCensus), readings per second, latency.
//
// The window is driven through its widgets (tab bars, buttons, the scanner grid, found by object
// name). The state layer is only read, to know when a scan or a channel's preparation has ended.
//
// The measuring kit (latency probe, slow events, object census, process figures, the phase
// meter) is kit/measure_kit.*; the phases and the driving of the window are window/window_phases.*;
// this file makes the rack, the session and the window and runs the phases in order. Exits 1 when
// a phase is not a measurement (see bench_check.h and the phases' expectations): a scan that did
// not find the 64 channels, fewer tiles shown, no level reading, a sweep that measured fewer
// points than it has.

#include "bench_check.h"
#include "bench_rack64.h"
#include "bench_rack_process.h"
#include "kit/measure_kit.h"
#include "window/window_phases.h"

#include "my_uikits/qm_theme.h"
#include "providers/alert_engine.h"
#include "providers/bus_session.h"
#include "recording/show_recorder.h"
#include "recording/show_recording_policy.h"
#include "views/home_page.h"
#include "views/home_ui_state.h"
#include "views/timeline_page.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace BenchKit;
using namespace BenchWindow;

namespace {

constexpr double kBaud = 115200.0;
constexpr double kBitsPerByte = 10.0;

struct Options {
    QString simPath = BenchRack::defaultSimPath();
    int seconds = 60;
    int minutes = 0;
    int rescanEvery = 10; // minutes
    bool slowEvents = false;
    bool alerts = false;
    bool alertsShown = true;
    bool record = false;
    bool smoke = false;
};

Options parse(const QStringList &args)
{
    Options o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--sim") && i + 1 < args.size())
            o.simPath = args.at(++i);
        else if (args.at(i) == QLatin1String("--seconds") && i + 1 < args.size())
            o.seconds = std::max(1, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--minutes") && i + 1 < args.size())
            o.minutes = std::max(1, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--slow-events"))
            o.slowEvents = true;
        else if (args.at(i) == QLatin1String("--alerts"))
            o.alerts = true;
        else if (args.at(i) == QLatin1String("--alerts-engine"))
            o.alerts = true, o.alertsShown = false;
        else if (args.at(i) == QLatin1String("--record"))
            o.record = true;
        else if (args.at(i) == QLatin1String("--rescan-every") && i + 1 < args.size())
            o.rescanEvery = std::max(1, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--smoke"))
            o.smoke = true, o.seconds = 3;
    }
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool hooks = installObjectHooks();

    TimedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ombrevo"));
    QApplication::setOrganizationName(QStringLiteral("TORVA"));
    QApplication::setApplicationVersion(QStringLiteral(OMBREVO_VERSION));
    QmTheme::apply(app);
    const Options options = parse(app.arguments());
    app.timing = options.slowEvents;

    BenchRack::Process rack;
    if (!rack.start(options.simPath, BenchRack::rack64Json()))
        return 1;
#ifdef OMBREVO_DEV_BUILD
    std::printf("NOTE: a development build (logger output on); figures are meant for a Release build\n");
#endif
    std::printf("simulated rack: %s, separate ombrevo-sim process (pid %lld), 64 channels, delay scale 1; load %s\n",
                qPrintable(rack.url()), (long long)rack.pid(), qPrintable(loadAverage()));
    if (!hooks)
        std::printf("the QObject hooks of this Qt are not the expected ones: no object and timer counts\n");

    // The ceiling of level readings: what the rack answers to a client that does nothing else.
    const double wireCeiling = kBaud / kBitsPerByte / 17.0;
    const double rackModel = 1000.0 / (17.0 * kBitsPerByte * 1000.0 / kBaud + 1.0);
    const double ceilingSeconds = options.smoke ? 1.0 : 5.0;
    const double ceiling = measureCeiling(rack.port(), ceilingSeconds);
    if (ceiling <= 0)
        qFatal("the bare client cannot read levels from the rack");
    std::printf("level readings, ceiling: %.1f/s measured (bare client, back to back, %.0f s; load %s); "
                "%.1f/s from wire time plus 1 ms processing; %.1f/s wire time alone\n",
                ceiling, ceilingSeconds, qPrintable(loadAverage()), rackModel, wireCeiling);

    BusSession session;
    session.addPort(rack.url());
    PhaseMeter meter(&rack);
    PhaseMeter::printHeader();
    {
        QElapsedTimer made;
        made.start();
        // As the program's entry makes it: beside the session, before the window.
        std::unique_ptr<AlertEngine> alerts;
        if (options.alerts)
            alerts = std::make_unique<AlertEngine>(session);
        Window w(session);
        if (alerts && options.alertsShown)
            w.home.uiState().setAlerts(alerts.get());
        if (alerts)
            std::printf("  with the alert engine%s\n", options.alertsShown ? "" : ", not shown by the window");
        // As the program's entry makes them: the recorder beside the session, the Timeline tab.
        QTemporaryDir recordings;
        std::unique_ptr<ShowRecorder> recorder;
        std::unique_ptr<ShowRecordingPolicy> recording;
        if (options.record) {
            recorder = std::make_unique<ShowRecorder>(session);
            recorder->setAlertEngine(alerts.get());
            recording = std::make_unique<ShowRecordingPolicy>(session, *recorder, nullptr, recordings.path());
            w.home.setTabPage(HomePage::timeline, new TimelinePage(recorder.get(), recording.get()));
            std::printf("  with the show recorder, into %s\n", qPrintable(recordings.path()));
        }
        std::printf("  the window made (its pages and widgets): %.1f ms\n", double(made.nsecsElapsed()) / 1e6);
        firstScan(meter, w);
        enterMonitor(meter, w);
        if (options.minutes > 0) {
            hourRun(meter, w, options.minutes, options.rescanEvery, ceiling);
        } else {
            monitorPhase(meter, w, options.seconds, ceiling);
            sweepPhase(meter, w);
            rfMonitorPhase(meter, w, options.seconds);
        }

        PhaseMeter::printHeader();
        for (const PhaseMeter::Result &r : meter.results())
            if (!r.name.startsWith(QLatin1String("minute")))
                PhaseMeter::print(r);
        if (recorder) {
            const qint64 startedAt = recorder->startUtcMs();
            const double hours = double(QDateTime::currentMSecsSinceEpoch() - startedAt) / 3.6e6;
            const int channels = int(recorder->addresses().size());
            recorder->stop();
            BenchRack::waitUntil([&] { return !QFileInfo::exists(recorder->path() + QStringLiteral("-wal"))
                                              || QFileInfo(recorder->path() + QStringLiteral("-wal")).size() == 0; }, 5000, 20);
            const qint64 bytes = QFileInfo(recorder->path()).size();
            std::printf("\nrecording: %d channels for %.1f s, %lld bytes: %.0f bytes per channel-hour%s\n", channels, hours * 3600,
                        (long long)bytes, channels > 0 && hours > 0 ? bytes / (channels * hours) : 0.0,
                        recorder->lastError().isEmpty() ? "" : qPrintable(QStringLiteral(" (stopped: ") + recorder->lastError() + ")"));
            BenchCheck::expect(channels > 0 && bytes > 0 && recorder->lastError().isEmpty(),
                               "the recorder recorded %d channels into %lld bytes", channels, (long long)bytes);
        }
        const ObjectCensus c = objectCensus();
        std::printf("\nat the end: RSS %.1f MiB, %d open fds, %lld QObjects, %lld timers (%lld QTimers)\n", residentMiB(),
                    openFileDescriptors(), (long long)c.objects, (long long)c.timers, (long long)c.qtimers);
        std::fflush(stdout);
        leaveOnDeviceArrangement(w);
    }
    QCoro::waitFor(session.leave(false));
    BenchRack::wait(100);
    rack.stop();
    return BenchCheck::exitCode();
}
