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
// scanned again (from the Device Arrangement tab, the only one with a Scan button, and back). One line a minute: resident memory, open file
// descriptors, live QObjects and live timers (see ObjectCensus), readings per second, latency.
//
// The window is driven through its widgets (tab bars, buttons, the scanner grid, found by object
// name). The state layer is only read, to know when a scan or a channel's preparation has ended.

#include "bench_rack64.h"
#include "bench_rack_process.h"
#include "views/home_ui_state.h"

#include "my_uikits/qm_theme.h"
#include "providers/alert_engine.h"
#include "recording/show_recorder.h"
#include "recording/show_recording_policy.h"
#include "views/timeline_page.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/monitor_notifier.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"
#include "sim_rack.h"
#include "torva_connect/torva_connect_serial.h"
#include "torva_connect/torva_wireless_system.h"
#include "views/device_arrangement_page.h"
#include "views/frequency_analysis_page.h"
#include "views/home_page.h"
#include "views/monitor_page.h"
#include "views/receiver_scanner_data_source.h"
#include "views/receiver_scanner_view.h"
#include "views/torva_channel_control_dialog.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QRegularExpression>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QFileInfo>
#include <QDateTime>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>
#include <unordered_set>
#include <vector>

namespace {
// The bench's bus session, made on first use and kept until the process ends.
BusSession &testBus()
{
    static BusSession *session = new BusSession;
    return *session;
}
// The UI state of the window under measurement (its home page owns it).
HomeUiState *benchUiState = nullptr;
HomeUiState &testUi()
{
    return *benchUiState;
}
} // namespace


// Qt's hook table for tools that follow every QObject (the entries are stable across Qt 5 and 6:
// 0 version, 1 size, 2 Qt version, 3 object added, 4 object removed).
extern quintptr qtHookData[];

namespace {

constexpr int kChannels = 64;
constexpr double kBaud = 115200.0;
constexpr double kBitsPerByte = 10.0;

// ---------------------------------------------------------------------------------------------
// Live QObjects and timers

using ObjectHook = void (*)(QObject *);
std::mutex gObjectsMutex;
std::unordered_set<QObject *> *gObjects = nullptr;
ObjectHook gPreviousAdd = nullptr;
ObjectHook gPreviousRemove = nullptr;

void objectAdded(QObject *o)
{
    {
        std::lock_guard<std::mutex> lock(gObjectsMutex);
        gObjects->insert(o);
    }
    if (gPreviousAdd)
        gPreviousAdd(o);
}

void objectRemoved(QObject *o)
{
    {
        std::lock_guard<std::mutex> lock(gObjectsMutex);
        gObjects->erase(o);
    }
    if (gPreviousRemove)
        gPreviousRemove(o);
}

// Before the application object exists, so that every QObject of the program is seen.
bool installObjectHooks()
{
    if (qtHookData[2] != QT_VERSION && (qtHookData[2] >> 8) != (QT_VERSION >> 8))
        return false;
    gObjects = new std::unordered_set<QObject *>;
    gPreviousAdd = reinterpret_cast<ObjectHook>(qtHookData[3]);
    gPreviousRemove = reinterpret_cast<ObjectHook>(qtHookData[4]);
    qtHookData[3] = reinterpret_cast<quintptr>(&objectAdded);
    qtHookData[4] = reinterpret_cast<quintptr>(&objectRemoved);
    return true;
}

// Every live QObject, and the timers the main thread's event dispatcher holds for them (QTimer,
// single-shot timers, QObject::startTimer, the timers of awaited sleeps alike).
struct ObjectCensus {
    qint64 objects = -1;
    qint64 timers = -1;
    qint64 qtimers = -1; // live QTimer objects, running or not
};

// Live QObjects of the main thread by class name.
QMap<QString, int> objectClasses()
{
    QMap<QString, int> classes;
    std::lock_guard<std::mutex> lock(gObjectsMutex);
    if (!gObjects)
        return classes;
    for (QObject *o : *gObjects)
        if (o->thread() == qApp->thread())
            ++classes[QString::fromLatin1(o->metaObject()->className())];
    return classes;
}

// The classes whose count grew most between two censuses.
void printGrowth(const QMap<QString, int> &before, const QMap<QString, int> &after)
{
    QList<QPair<int, QString>> growth;
    for (auto it = after.begin(); it != after.end(); ++it)
        if (const int d = it.value() - before.value(it.key()); d > 0)
            growth.append({d, it.key()});
    std::sort(growth.begin(), growth.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::printf("QObject classes that grew most:");
    for (qsizetype i = 0; i < growth.size() && i < 12; ++i)
        std::printf(" %s +%d", qPrintable(growth[i].second), growth[i].first);
    std::printf("\n");
}

ObjectCensus objectCensus()
{
    ObjectCensus c;
    if (!gObjects)
        return c;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(qApp->thread());
    std::lock_guard<std::mutex> lock(gObjectsMutex);
    c.objects = qint64(gObjects->size());
    c.timers = 0;
    c.qtimers = 0;
    for (QObject *o : *gObjects) {
        if (o->thread() != qApp->thread())
            continue;
        c.timers += dispatcher->registeredTimers(o).size();
        if (qobject_cast<QTimer *>(o))
            ++c.qtimers;
    }
    return c;
}

// ---------------------------------------------------------------------------------------------
// Process figures

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double residentMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

int openFileDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// One clock for the latency probe and the event timing, so that a late sample can be matched with
// the deliveries that held it up.
qint64 benchNowNs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.nsecsElapsed();
}

// ---------------------------------------------------------------------------------------------
// Event-loop latency: a single-shot precise 5 ms timer, re-armed from its own slot; how late it
// runs against its due time is how long the event loop was busy with something else.

class LatencyProbe : public QObject {
public:
    LatencyProbe()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setSingleShot(true);
        connect(&_timer, &QTimer::timeout, this, [this] {
            const qint64 now = benchNowNs();
            const qint64 late = std::max<qint64>(0, now - _dueNs);
            _lateNs.push_back(late);
            if (late > _worst.lateNs)
                _worst = {_dueNs, now, late};
            _arm();
        });
        _lateNs.reserve(1 << 16);
        _arm();
    }

    struct Figures {
        qsizetype samples = 0;
        double maxMs = 0;
        double p99Ms = 0;
        int over16 = 0; // samples later than 16 ms
    };

    // The latest sample of a phase: when it was due and when it ran.
    struct Worst {
        qint64 dueNs = 0;
        qint64 ranNs = 0;
        qint64 lateNs = -1;
    };

    Worst takeWorst() { return std::exchange(_worst, {}); }

    // Starts afresh: drops the samples so far, and re-arms the timer so that a sample already due
    // (the window made and shown outside the event loop) is not counted against the next phase.
    void restart()
    {
        _timer.stop();
        take();
        _worst = {};
        _arm();
    }

    Figures take()
    {
        Figures f;
        std::vector<qint64> v;
        v.swap(_lateNs);
        _lateNs.reserve(1 << 16);
        f.samples = qsizetype(v.size());
        if (v.empty())
            return f;
        std::sort(v.begin(), v.end());
        f.maxMs = double(v.back()) / 1e6;
        f.p99Ms = double(v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))]) / 1e6;
        f.over16 = int(v.end() - std::upper_bound(v.begin(), v.end(), qint64(16'000'000)));
        return f;
    }

private:
    void _arm()
    {
        _dueNs = benchNowNs() + 5'000'000;
        _timer.start(5);
    }

    QTimer _timer;
    qint64 _dueNs = 0;
    Worst _worst;
    std::vector<qint64> _lateNs;
};

// ---------------------------------------------------------------------------------------------
// The rack

// The rack's own ceiling for level readings: a bare client reading channel 01's level back to
// back for seconds s (after switching remote control on). Exchanges per second.
double measureCeiling(quint16 port, double seconds)
{
    BenchRack::BareClient client;
    if (!client.connectTo(port) || !client.exchange("#00A1\r"))
        return -1;
    QElapsedTimer clock;
    clock.start();
    qint64 n = 0;
    while (clock.nsecsElapsed() < qint64(seconds * 1e9)) {
        if (!client.exchange("%01N\r"))
            return -1;
        ++n;
    }
    return double(n) / (double(clock.nsecsElapsed()) / 1e9);
}

// ---------------------------------------------------------------------------------------------
// Driving the window

template <typename T>
T *find(QWidget *root, const QString &name)
{
    T *w = root->findChild<T *>(name);
    if (!w)
        qFatal("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
    return w;
}

// The visible one of several widgets of that name (the scanner list exists on more than one page).
template <typename T>
T *findVisible(QWidget *root, const QString &name)
{
    for (T *w : root->findChildren<T *>(name))
        if (w->isVisible())
            return w;
    qFatal("no visible %s named %s", T::staticMetaObject.className(), qPrintable(name));
    return nullptr;
}

void clickTab(QTabBar *bar, int index)
{
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    if (!BenchRack::waitUntil([&] { return bar->currentIndex() == index; }, 3000))
        qFatal("tab %d of %s does not open", index, qPrintable(bar->objectName()));
}

void clickRow(ReceiverScannerView *scanner, int address)
{
    QTableView *grid = scanner->grid();
    const int row = scanner->dataSource()->indexOfAddress(address);
    if (row < 0)
        qFatal("channel %d is not in the scanner list", address);
    const QRect cell = grid->visualRect(grid->model()->index(row, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

QList<QWidget *> visibleTiles(QWidget *root)
{
    static const QRegularExpression name(QStringLiteral("^MonitorChannelWidget\\d\\d$"));
    QList<QWidget *> tiles;
    for (QWidget *w : root->findChildren<QWidget *>(name))
        if (w->isVisible())
            tiles << w;
    return tiles;
}

// Ticks every found channel for the Monitor tab with the select-all box of the Monitor tab's
// drawer (open), unless they are all ticked already.
void selectAllChannels(QWidget *root)
{
    const qsizetype found = testBus().foundChannelCount();
    for (int i = 0; i < 3 && testBus().monitor().selectedAddressList.size() < found; ++i) {
        QCheckBox *box = findVisible<QCheckBox>(root, QStringLiteral("ReceiverScannerSelectAll"));
        box->click();
        BenchRack::wait(50);
    }
    if (testBus().monitor().selectedAddressList.size() < found)
        std::printf("  (only %lld channels selected for the Monitor tab)\n", (long long)testBus().monitor().selectedAddressList.size());
}

// ---------------------------------------------------------------------------------------------
// Slow events (--slow-events): every outermost event delivery of the main thread timed, the
// slowest of a phase listed by receiver and event type, to find what holds the event loop.

class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool timing = false;

    struct Slow {
        double ms = 0;
        QString what;
    };

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!timing || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (_depth > 0) {
            // Inside a delivery: only paints are timed, by class, for the slow deliveries' breakdown.
            if (event->type() != QEvent::Paint)
                return QApplication::notify(receiver, event);
            const char *name = receiver->metaObject()->className();
            const qint64 paintStartNs = benchNowNs();
            const bool painted = QApplication::notify(receiver, event);
            auto &part = _paints[QLatin1String(name)];
            ++part.first;
            part.second += double(benchNowNs() - paintStartNs) / 1e6;
            return painted;
        }
        _paints.clear();
        ++_depth;
        const qint64 startNs = benchNowNs();
        const int type = int(event->type());
        // Read before delivery: the receiver may be gone after it.
        const QString what = QString::fromLatin1(receiver->metaObject()->className()) + QLatin1Char(' ')
            + receiver->objectName() + QStringLiteral(" event ") + QString::number(type);
        const bool result = QApplication::notify(receiver, event);
        --_depth;
        const qint64 endNs = benchNowNs();
        const double ms = double(endNs - startNs) / 1e6;
        if (ms >= 8) {
            // The paints inside it, slowest classes first.
            QList<QPair<QString, QPair<int, double>>> paints;
            for (auto it = _paints.cbegin(); it != _paints.cend(); ++it)
                paints.append({it.key(), it.value()});
            std::sort(paints.begin(), paints.end(), [](const auto &a, const auto &b) { return a.second.second > b.second.second; });
            QString inside;
            for (qsizetype k = 0; k < std::min<qsizetype>(paints.size(), 6); ++k)
                inside += QStringLiteral("\n        paints %1 x %2: %3 ms")
                              .arg(paints[k].second.first, 3)
                              .arg(paints[k].first)
                              .arg(paints[k].second.second, 0, 'f', 1);
            _slow.append({ms, what + inside});
            std::sort(_slow.begin(), _slow.end(), [](const Slow &a, const Slow &b) { return a.ms > b.ms; });
            if (_slow.size() > 8)
                _slow.removeLast();
        }
        auto id = _names.constFind(what);
        if (id == _names.cend())
            id = _names.insert(what, int(_names.size()));
        _log.push_back({startNs, endNs, id.value()});
        return result;
    }

    // The slowest deliveries since the last call.
    QList<Slow> takeSlowest() { return std::exchange(_slow, {}); }

    // What ran between two instants (the worst late sample of a phase): the time of each kind of
    // delivery in it and the time that no delivery accounts for.
    struct Span {
        double spanMs = 0;
        double outsideMs = 0;
        QList<QPair<QString, QPair<int, double>>> parts; // what, (count, ms), largest first
    };

    Span span(qint64 fromNs, qint64 toNs) const
    {
        Span w;
        w.spanMs = double(toNs - fromNs) / 1e6;
        QHash<int, QPair<int, double>> byId;
        double inside = 0;
        for (const Delivery &d : _log) {
            const qint64 s = std::max(d.startNs, fromNs);
            const qint64 e = std::min(d.endNs, toNs);
            if (e <= s)
                continue;
            auto &part = byId[d.id];
            ++part.first;
            part.second += double(e - s) / 1e6;
            inside += double(e - s) / 1e6;
        }
        w.outsideMs = w.spanMs - inside;
        for (auto it = _names.cbegin(); it != _names.cend(); ++it)
            if (byId.contains(it.value()))
                w.parts.append({it.key(), byId.value(it.value())});
        std::sort(w.parts.begin(), w.parts.end(), [](const auto &a, const auto &b) { return a.second.second > b.second.second; });
        return w;
    }

    void clearLog() { _log.clear(); }


private:
    struct Delivery {
        qint64 startNs;
        qint64 endNs;
        int id;
    };
    std::vector<Delivery> _log;
    QHash<QString, int> _names;

private:
    int _depth = 0;
    QList<Slow> _slow;
    QHash<QString, QPair<int, double>> _paints; // inside the delivery under way: class, (count, ms)
};

// ---------------------------------------------------------------------------------------------
// Phases

class Bench {
public:
    explicit Bench(BenchRack::Process *rack) : _rack(rack)
    {
        _rssTimer.setInterval(500);
        QObject::connect(&_rssTimer, &QTimer::timeout, [this] { _peakRss = std::max(_peakRss, residentMiB()); });
        _rssTimer.start();
    }

    struct Result {
        QString name;
        double wall = 0;
        double cpu = 0;
        double rackCpu = 0;
        LatencyProbe::Figures latency;
        double rssEnd = 0;
        double rssPeak = 0;
        qint64 levels = 0;
        qint64 frames = 0;
    };

    void begin(const QString &name)
    {
        if (auto *app = dynamic_cast<TimedApplication *>(QCoreApplication::instance())) {
            app->takeSlowest();
            app->clearLog();
        }
        _name = name;
        _probe.restart();
        _peakRss = residentMiB();
        _counts = _rack->counts();
        _rackCpu = _rack->cpuSeconds();
        _cpu = cpuSeconds();
        _clock.start();
    }

    Result end()
    {
        Result r;
        r.name = _name;
        r.wall = double(_clock.nsecsElapsed()) / 1e9;
        r.cpu = cpuSeconds() - _cpu;
        r.latency = _probe.take();
        const LatencyProbe::Worst worst = _probe.takeWorst();
        r.rackCpu = _rack->cpuSeconds() - _rackCpu;
        const BenchRack::Process::Counts c = _rack->counts();
        r.levels = c.levels - _counts.levels;
        r.frames = c.frames - _counts.frames;
        r.rssEnd = residentMiB();
        r.rssPeak = std::max(_peakRss, r.rssEnd);
        _results << r;
        if (auto *app = dynamic_cast<TimedApplication *>(QCoreApplication::instance()); app && app->timing) {
            for (const TimedApplication::Slow &slow : app->takeSlowest())
                std::printf("    slow event %7.1f ms  %s\n", slow.ms, qPrintable(slow.what));
            if (worst.lateNs > 0)
                printSpan(app->span(worst.dueNs, worst.ranNs));
            app->clearLog();
        }
        return r;
    }

    static void printSpan(const TimedApplication::Span &w)
    {
        std::printf("    the latest sample, %.1f ms late: %.1f ms outside any delivery; in deliveries:\n", w.spanMs, w.outsideMs);
        for (qsizetype i = 0; i < std::min<qsizetype>(8, w.parts.size()); ++i)
            std::printf("      %7.1f ms  %4d x  %s\n", w.parts[i].second.second, w.parts[i].second.first, qPrintable(w.parts[i].first));
    }

    static void printHeader()
    {
        std::printf("\n%-34s %8s %7s %7s %9s %9s %8s %8s %9s %9s %9s  %s\n", "phase", "wall s", "cpu %", "rack %", "lat max", "lat p99",
                    ">16ms", "samples", "RSS MiB", "peak MiB", "levels/s", "load");
    }

    static void print(const Result &r)
    {
        std::printf("%-34s %8.1f %7.1f %7.1f %7.1fms %7.2fms %8d %8lld %9.1f %9.1f %9.1f  %s\n", qPrintable(r.name), r.wall,
                    100.0 * r.cpu / r.wall, 100.0 * r.rackCpu / r.wall, r.latency.maxMs, r.latency.p99Ms, r.latency.over16,
                    (long long)r.latency.samples, r.rssEnd, r.rssPeak, double(r.levels) / r.wall, qPrintable(loadAverage()));
        std::fflush(stdout);
    }

    const QList<Result> &results() const { return _results; }

private:
    BenchRack::Process *_rack;
    LatencyProbe _probe;
    QTimer _rssTimer;
    double _peakRss = 0;
    QString _name;
    QElapsedTimer _clock;
    double _cpu = 0;
    double _rackCpu = 0;
    BenchRack::Process::Counts _counts;
    QList<Result> _results;
};

struct Options {
    QString simPath = BenchRack::defaultSimPath();
    int seconds = 60;
    int minutes = 0;
    int rescanEvery = 10; // minutes
    bool slowEvents = false;
    bool alerts = false;
    bool alertsShown = true;
    bool record = false;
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
    }
    return o;
}

// The window as the program's entry builds it.
struct Window {
    HomePage home{testBus()};
    Window()
    {
        benchUiState = &home.uiState();
        home.setWindowTitle(QStringLiteral("TORVA Ombrevo"));
        home.setTabPage(HomePage::deviceArrangement,
                        new DeviceArrangementPage(testBus(), testUi(), [this](int index) { home.setHomeTabIndex(index); }));
        home.setTabPage(HomePage::frequencyAnalysis,
                        new FrequencyAnalysisPage(testBus(), testUi(), [this](int index) { home.setHomeTabIndex(index); }));
        home.resize(1440, 900);
    }
    QTabBar *tabs() { return home.tabBar(); }
    FrequencyAnalysisPage *fran() { return qobject_cast<FrequencyAnalysisPage *>(home.tabPage(HomePage::frequencyAnalysis)); }
    MonitorPage *monitor() { return qobject_cast<MonitorPage *>(home.tabPage(HomePage::monitor)); }
};

// The addresses of the rack that the last scan did not find.
void reportMissing()
{
    const QList<int> found = testBus().foundAddressList();
    QStringList missing;
    for (int a = 1; a <= kChannels; ++a)
        if (!found.contains(a))
            missing << QString::number(a);
    if (!missing.isEmpty())
        std::printf("  NOT FOUND by the scan: %s\n", qPrintable(missing.join(QLatin1Char(' '))));
}

bool waitForScan(int timeoutMs)
{
    BenchRack::waitUntil([] { return testBus().isScanning(); }, 3000, 5);
    return BenchRack::waitUntil([] { return !testBus().isScanning(); }, timeoutMs, 10);
}

// The first scan: the window is shown and its scanner list scans by itself.
void firstScan(Bench &bench, Window &w)
{
    // show() makes, polishes and lays out the whole window before the event loop runs again, and
    // the first frame paints all of it into a new backing store (on a virtual machine mostly the
    // first touch of its pages): the start-up cost, timed on its own, before the window is on
    // screen. The scanner list starts its scan a while after it is shown (kFirstScanDelayMs), so
    // the scan itself runs inside the phase.
    QElapsedTimer shown;
    shown.start();
    w.home.show();
    const double showMs = double(shown.nsecsElapsed()) / 1e6;
    const bool exposed = QTest::qWaitForWindowExposed(&w.home);
    QCoreApplication::processEvents();
    std::printf("  the window's show(): %.1f ms; on screen (its first frame painted) after %.1f ms%s\n", showMs,
                double(shown.nsecsElapsed()) / 1e6, exposed ? "" : " (NOT exposed)");
    if (testBus().isScanning())
        std::printf("  NOTE: the scan started before the window's first frame; its start is not in the phase\n");
    bench.begin(QStringLiteral("first scan (64 channels)"));
    const bool ended = waitForScan(60000);
    const Bench::Result r = bench.end();
    Bench::print(r);
    std::printf("  found %d channels%s\n", testBus().foundChannelCount(), ended ? "" : " (scan did not end)");
    reportMissing();
}

// Opens the Monitor tab; ticks every channel in the drawer that opens by itself, and closes it.
void enterMonitor(Bench &bench, Window &w)
{
    bench.begin(QStringLiteral("monitor: tab opens, 64 tiles (5 s)"));
    clickTab(w.tabs(), HomePage::monitor);
    QWidget *scrim = find<QWidget>(&w.home, QStringLiteral("MonitorDrawerScrim"));
    BenchRack::waitUntil([&] { return scrim->isVisible(); }, 2000);
    BenchRack::wait(400);
    selectAllChannels(w.monitor());
    if (scrim->isVisible())
        QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(20, scrim->height() / 2));
    BenchRack::wait(4600);
    Bench::print(bench.end());
    std::printf("  %lld tiles visible\n", (long long)visibleTiles(&w.home).size());
    // What one paint of the whole page costs, once everything is made: into a picture made and
    // written once beforehand, as the window paints into its backing store. grab() makes a new
    // picture for each paint, and the first touch of its pages is counted with the paint (here
    // 4.6 MB for the page, some 19 ms of page faults on a virtual machine): it is printed too.
    QWidget *page = w.monitor();
    const qreal dpr = page->devicePixelRatioF();
    QPixmap picture(page->size() * dpr);
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::black);
    std::vector<double> paints;
    QElapsedTimer paint;
    for (int k = 0; k < 11; ++k) {
        paint.start();
        page->render(&picture);
        paints.push_back(double(paint.nsecsElapsed()) / 1e6);
    }
    const double first = paints.front();
    paints.erase(paints.begin());
    std::sort(paints.begin(), paints.end());
    paint.start();
    page->grab();
    const double grabbed = double(paint.nsecsElapsed()) / 1e6;
    std::printf("  the Monitor page %dx%d painted into a picture: %.1f ms the first time, %.1f ms (median of 10) after; "
                "into a new picture (grab) %.1f ms\n",
                page->width(), page->height(), first, paints[paints.size() / 2], grabbed);
}

void monitorPhase(Bench &bench, Window &w, int seconds, double ceiling)
{
    bench.begin(QStringLiteral("monitor: 64 tiles live"));
    BenchRack::wait(seconds * 1000);
    const Bench::Result r = bench.end();
    Bench::print(r);
    const double perSecond = double(r.levels) / r.wall;
    std::printf("  level readings %.1f/s = %.1f %% of the rack's ceiling (%.1f/s); %.2f per channel per second; "
                "%lld tiles visible\n",
                perSecond, 100.0 * perSecond / ceiling, ceiling, perSecond / kChannels, (long long)visibleTiles(&w.home).size());
}

void sweepPhase(Bench &bench, Window &w)
{
    clickTab(w.tabs(), HomePage::frequencyAnalysis);
    FrequencyAnalysisPage *page = w.fran();
    clickTab(page->tabBar(), FrequencyAnalysisPage::spectrum);
    clickRow(page->scannerView(), 1);
    // Read from the state layer: the screen is ready when channel 01's range and squelch are in.
    const bool ready = BenchRack::waitUntil(
        [] {
            auto s = testBus().getSpectrumProvider(1);
            auto c = testBus().getChannelProvider(1);
            return testUi().selectedAddress.value() == 1 && s && s->address == 1 && s->spotList.size() > 1 && c
                && c->sqLevel >= 0;
        },
        10000);
    if (!ready)
        qFatal("the spectrum screen is not ready for channel 01");
    find<QAbstractButton>(&w.home, QStringLiteral("SpectrumStep25"))->click();
    find<QAbstractButton>(&w.home, QStringLiteral("SpectrumModeSingle"))->click();
    QAbstractButton *run = find<QAbstractButton>(&w.home, QStringLiteral("SpectrumRunButton"));
    BenchRack::wait(500);

    if (QWidget *chart = w.home.findChild<QWidget *>(QStringLiteral("SpectrumChart"))) {
        QElapsedTimer paint;
        paint.start();
        chart->repaint();
        std::fprintf(stderr, "  chart %dx%d, one repaint %.1f ms\n", chart->width(), chart->height(), paint.nsecsElapsed() / 1e6);
    }
    bench.begin(QStringLiteral("spectrum: sweep 470-608 MHz, 25 kHz"));
    run->click();
    BenchRack::waitUntil([&] { return run->text() == QLatin1String("Stop"); }, 3000, 1);
    QElapsedTimer sweepClock;
    sweepClock.start();
    qint64 nextProgress = 10000;
    const bool ended = BenchRack::waitUntil(
        [&] {
            if (sweepClock.elapsed() > nextProgress) {
                nextProgress += 10000;
                auto s = testBus().getSpectrumProvider(1);
                std::fprintf(stderr, "  ... %llds: run button \"%s\", chart state %d, frequency %.3f\n",
                             (long long)(sweepClock.elapsed() / 1000), qPrintable(run->text()), s ? int(s->chartState) : -1,
                             testBus().getChannelProvider(1) ? testBus().getChannelProvider(1)->frequency : 0.0);
            }
            return run->text() == QLatin1String("Run");
        },
        600000, 10);
    const Bench::Result r = bench.end();
    Bench::print(r);
    auto s = testBus().getSpectrumProvider(1);
    qsizetype measured = 0;
    for (const QPointF &p : s->spotList)
        measured += p.y() > FreqSpectrumNotifier::kUnmeasured ? 1 : 0;
    const qsizetype writes = s->spotList.size() + 1;
    std::printf("  %lld points, %lld measured, %lld frequency writes; %.1f us CPU of the window's process per write%s\n",
                (long long)s->spotList.size(), (long long)measured, (long long)r.frames, 1e6 * r.cpu / double(writes),
                ended ? "" : " (the sweep did not end)");
}

void rfMonitorPhase(Bench &bench, Window &w, int seconds)
{
    FrequencyAnalysisPage *page = w.fran();
    clickTab(page->tabBar(), FrequencyAnalysisPage::rfMonitor);
    BenchRack::wait(1000);
    QAbstractButton *run = find<QAbstractButton>(&w.home, QStringLiteral("MonitorRunButton"));
    bench.begin(QStringLiteral("RF monitor of channel 01"));
    run->click();
    BenchRack::wait(seconds * 1000);
    const Bench::Result r = bench.end();
    run->click(); // Stop
    BenchRack::waitUntil([&] { return run->text() == QLatin1String("Run"); }, 3000);
    Bench::print(r);
    std::printf("  %.1f level readings/s\n", double(r.levels) / r.wall);
}

// The control dialog of channel 01, opened from its tile and closed with its close button.
bool openAndCloseDialog(Window &w)
{
    QWidget *tile = w.home.findChild<QWidget *>(QStringLiteral("MonitorChannelWidget01"));
    if (!tile)
        return false;
    QAbstractButton *more = find<QAbstractButton>(tile, QStringLiteral("TileMoreButton"));
    if (!BenchRack::waitUntil([&] { return more->isEnabled(); }, 5000))
        return false;
    more->click();
    TorvaChannelControlDialog *dialog = nullptr;
    BenchRack::waitUntil(
        [&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<TorvaChannelControlDialog *>(top); d && d->isVisible())
                    dialog = d;
            return dialog != nullptr;
        },
        3000);
    if (!dialog)
        return false;
    BenchRack::wait(5000);
    QPointer<TorvaChannelControlDialog> open = dialog;
    QWidget *close = find<QWidget>(dialog, QStringLiteral("ControlCloseButton"));
    QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
    // Closed, and gone (it deletes itself on close).
    return BenchRack::waitUntil([&] { return testUi().ctrlDialogAddress.value() == 0 && !open; }, 3000);
}

// A new scan, as a user starts one: the Device Arrangement tab's Scan button (the only scanner
// list with one), then back to the Monitor tab; every found channel ticked again in its drawer
// when the scan left some unticked.
bool rescan(Window &w)
{
    clickTab(w.tabs(), HomePage::deviceArrangement);
    BenchRack::wait(300);
    findVisible<QAbstractButton>(&w.home, QStringLiteral("ReceiverScannerScan"))->click();
    const bool ended = waitForScan(120000);
    BenchRack::wait(300);
    clickTab(w.tabs(), HomePage::monitor);
    BenchRack::wait(300);
    if (testBus().monitor().selectedAddressList.size() < testBus().foundChannelCount()) {
        MonitorPage *page = w.monitor();
        QTest::mouseClick(find<QWidget>(page, QStringLiteral("MonitorDrawerButton")), Qt::LeftButton);
        QWidget *scrim = find<QWidget>(page, QStringLiteral("MonitorDrawerScrim"));
        BenchRack::waitUntil([&] { return scrim->isVisible(); }, 2000);
        BenchRack::wait(400);
        selectAllChannels(page);
        QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(20, scrim->height() / 2));
        BenchRack::wait(400);
    }
    if (testBus().foundChannelCount() != kChannels)
        reportMissing();
    return ended && testBus().foundChannelCount() == kChannels
        && visibleTiles(&w.home).size() == kChannels;
}

void hourRun(Bench &bench, Window &w, int minutes, int rescanEvery, double ceiling)
{
    const ObjectCensus start = objectCensus();
    const QMap<QString, int> classesAtStart = objectClasses();
    const int fdStart = openFileDescriptors();
    const double rssStart = residentMiB();
    std::printf("\nminute-by-minute, Monitor tab visible (dialog of 01 opened and closed each minute, rescan every %d min)\n", rescanEvery);
    std::printf("%6s %9s %9s %5s %8s %7s %8s %9s %8s %8s %8s %7s  %s\n", "minute", "RSS MiB", "peak MiB", "fds", "QObjects",
                "timers", "QTimers", "levels/s", "x ceil", "lat max", "lat p99", "cpu %", "load (events)");
    for (int m = 1; m <= minutes; ++m) {
        bench.begin(QStringLiteral("minute %1").arg(m));
        QElapsedTimer minute;
        minute.start();
        BenchRack::wait(10000);
        QString events;
        events += openAndCloseDialog(w) ? QStringLiteral(" dialog") : QStringLiteral(" dialog-FAILED");
        if (m % rescanEvery == 0)
            events += rescan(w) ? QStringLiteral(" rescan") : QStringLiteral(" rescan-FAILED");
        const qint64 left = 60000 - minute.elapsed();
        if (left > 0)
            BenchRack::wait(int(left));
        const Bench::Result r = bench.end();
        const ObjectCensus c = objectCensus();
        std::printf("%6d %9.1f %9.1f %5d %8lld %7lld %8lld %9.1f %8.3f %6.1fms %6.2fms %7.1f  %s%s\n", m, r.rssEnd, r.rssPeak,
                    openFileDescriptors(), (long long)c.objects, (long long)c.timers, (long long)c.qtimers,
                    double(r.levels) / r.wall, double(r.levels) / r.wall / ceiling, r.latency.maxMs, r.latency.p99Ms,
                    100.0 * r.cpu / r.wall, qPrintable(loadAverage()), qPrintable(events));
        std::fflush(stdout);
    }
    const ObjectCensus end = objectCensus();
    std::printf("\nstart of the hour run: RSS %.1f MiB, %d open fds, %lld QObjects, %lld timers (%lld QTimers)\n", rssStart, fdStart,
                (long long)start.objects, (long long)start.timers, (long long)start.qtimers);
    std::printf("end of the hour run:   RSS %.1f MiB, %d open fds, %lld QObjects, %lld timers (%lld QTimers)\n", residentMiB(),
                openFileDescriptors(), (long long)end.objects, (long long)end.timers, (long long)end.qtimers);
    printGrowth(classesAtStart, objectClasses());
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
    const double ceiling = measureCeiling(rack.port(), 5.0);
    if (ceiling <= 0)
        qFatal("the bare client cannot read levels from the rack");
    std::printf("level readings, ceiling: %.1f/s measured (bare client, back to back, 5 s; load %s); "
                "%.1f/s from wire time plus 1 ms processing; %.1f/s wire time alone\n",
                ceiling, qPrintable(loadAverage()), rackModel, wireCeiling);

    testBus().addPort(rack.url());
    Bench bench(&rack);
    Bench::printHeader();
    {
        QElapsedTimer made;
        made.start();
        // As the program's entry makes it: beside the session, before the window.
        std::unique_ptr<AlertEngine> alerts;
        if (options.alerts)
            alerts = std::make_unique<AlertEngine>(testBus());
        Window w;
        if (alerts && options.alertsShown)
            w.home.uiState().setAlerts(alerts.get());
        if (alerts)
            std::printf("  with the alert engine%s\n", options.alertsShown ? "" : ", not shown by the window");
        // As the program's entry makes them: the recorder beside the session, the Timeline tab.
        QTemporaryDir recordings;
        std::unique_ptr<ShowRecorder> recorder;
        std::unique_ptr<ShowRecordingPolicy> recording;
        if (options.record) {
            recorder = std::make_unique<ShowRecorder>(testBus());
            recorder->setAlertEngine(alerts.get());
            recording = std::make_unique<ShowRecordingPolicy>(testBus(), *recorder, nullptr, recordings.path());
            w.home.setTabPage(HomePage::timeline, new TimelinePage(recorder.get(), recording.get()));
            std::printf("  with the show recorder, into %s\n", qPrintable(recordings.path()));
        }
        std::printf("  the window made (its pages and widgets): %.1f ms\n", double(made.nsecsElapsed()) / 1e6);
        firstScan(bench, w);
        enterMonitor(bench, w);
        if (options.minutes > 0) {
            hourRun(bench, w, options.minutes, options.rescanEvery, ceiling);
        } else {
            monitorPhase(bench, w, options.seconds, ceiling);
            sweepPhase(bench, w);
            rfMonitorPhase(bench, w, options.seconds);
        }

        Bench::printHeader();
        for (const Bench::Result &r : bench.results())
            if (!r.name.startsWith(QLatin1String("minute")))
                Bench::print(r);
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
        }
        const ObjectCensus c = objectCensus();
        std::printf("\nat the end: RSS %.1f MiB, %d open fds, %lld QObjects, %lld timers (%lld QTimers)\n", residentMiB(),
                    openFileDescriptors(), (long long)c.objects, (long long)c.timers, (long long)c.qtimers);
        std::fflush(stdout);
        clickTab(w.tabs(), HomePage::deviceArrangement);
        BenchRack::wait(300);
    }
    QCoro::waitFor(testBus().leave(false));
    BenchRack::wait(100);
    rack.stop();
    return 0;
}
