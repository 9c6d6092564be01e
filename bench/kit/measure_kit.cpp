/*
 * Measures benchmark phases of a Qt window through five pieces: a registry of live QObjects fed by
 * Qt's hook table, process figures read from getrusage and /proc, a timer-based probe of
 * event-loop latency, an application that times its main thread's outermost event deliveries, and
 * PhaseMeter, which ties them together per phase. The object set stays null until
 * installObjectHooks() runs, and the census functions return their defaults until then. nowNs() is
 * the one clock shared by the probe and the delivery log, so the instants of a late sample can be
 * looked up in the log. PhaseMeter::begin() resets the probe and the application's slow list and
 * log. end() takes the differences and asks span() what ran while the latest sample waited.
 */
#include "measure_kit.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unordered_set>
#include <utility>

// Qt's hook table for tools that follow every QObject (the entries are stable across Qt 5 and 6:
// 0 version, 1 size, 2 Qt version, 3 object added, 4 object removed).
extern quintptr qtHookData[];

namespace BenchKit {

// ---------------------------------------------------------------------------------------------
// Live QObjects and timers

namespace {

using ObjectHook = void (*)(QObject *);
// Guards the set: the hooks run on whichever thread creates or destroys an object.
std::mutex gObjectsMutex;
std::unordered_set<QObject *> *gObjects = nullptr;
ObjectHook gPreviousAdd = nullptr;
ObjectHook gPreviousRemove = nullptr;

// Records the object under the lock, then chains to the hook that was installed before, so an
// earlier tool still sees every object.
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

} // namespace

bool installObjectHooks()
{
    // Accepts an exact version match or the same major.minor: shifting by 8 drops the patch byte,
    // so 0x060502 and 0x060507 both give 0x0605.
    if (qtHookData[2] != QT_VERSION && (qtHookData[2] >> 8) != (QT_VERSION >> 8))
        return false;
    // The set exists before the hooks are written, because the hooks dereference it without a
    // check.
    gObjects = new std::unordered_set<QObject *>;
    gPreviousAdd = reinterpret_cast<ObjectHook>(qtHookData[3]);
    gPreviousRemove = reinterpret_cast<ObjectHook>(qtHookData[4]);
    qtHookData[3] = reinterpret_cast<quintptr>(&objectAdded);
    qtHookData[4] = reinterpret_cast<quintptr>(&objectRemoved);
    return true;
}

QMap<QString, int> objectClasses()
{
    QMap<QString, int> classes;
    std::lock_guard<std::mutex> lock(gObjectsMutex);
    if (!gObjects)
        return classes;
    // Only main-thread objects are counted here, unlike ObjectCensus::objects.
    for (QObject *o : *gObjects)
        if (o->thread() == qApp->thread())
            ++classes[QString::fromLatin1(o->metaObject()->className())];
    return classes;
}

void printGrowth(const QMap<QString, int> &before, const QMap<QString, int> &after)
{
    QList<QPair<int, QString>> growth;
    for (auto it = after.begin(); it != after.end(); ++it)
        if (const int d = it.value() - before.value(it.key()); d > 0)
            growth.append({d, it.key()});
    // Largest growth first; std::sort leaves equal counts in no set order, and at most 12 are
    // printed.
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
    // Fetched before the lock; registeredTimers(o) below lists the main dispatcher's timers for
    // each object.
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
    // Seconds and microseconds are summed separately; the division carries any microsecond
    // overflow, e.g. 0.7 s + 0.6 s gives 1.3.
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
    // System adds entries that are not plain files or directories, such as sockets and pipes.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    // The first three space-separated fields are the 1, 5 and 15 minute averages.
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

qint64 nowNs()
{
    // Started on the first call, so the values are only meaningful as differences between calls.
    static const QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.nsecsElapsed();
}

// ---------------------------------------------------------------------------------------------
// Event-loop latency

LatencyProbe::LatencyProbe()
{
    // Single shot and re-armed from the slot, so each sample is measured against its own due time
    // and lateness never accumulates.
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, [this] {
        const qint64 now = nowNs();
        // Clamped because a precise timer can fire slightly before its due instant.
        const qint64 late = std::max<qint64>(0, now - _dueNs);
        _lateNs.push_back(late);
        // _worst starts with lateNs -1, so even a first sample 0 ns late replaces it.
        if (late > _worst.lateNs)
            _worst = {_dueNs, now, late};
        _arm();
    });
    // 65536 slots at 200 samples per second last about 327 s before the vector has to grow.
    _lateNs.reserve(1 << 16);
    _arm();
}

LatencyProbe::Worst LatencyProbe::takeWorst()
{
    return std::exchange(_worst, {});
}

void LatencyProbe::restart()
{
    // Stopped first so that a timeout already due is dropped with the old samples instead of
    // landing in the new phase.
    _timer.stop();
    take();
    _worst = {};
    _arm();
}

LatencyProbe::Figures LatencyProbe::take()
{
    Figures f;
    std::vector<qint64> v;
    // The swap leaves _lateNs empty and without capacity, hence the new reserve.
    v.swap(_lateNs);
    _lateNs.reserve(1 << 16);
    f.samples = qsizetype(v.size());
    if (v.empty())
        return f;
    std::sort(v.begin(), v.end());
    f.maxMs = double(v.back()) / 1e6;
    // Index floor(n × 0.99), clamped to n − 1: n = 50 gives 49 (the maximum), n = 1000 gives 990.
    f.p99Ms = double(v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))]) / 1e6;
    // upper_bound counts only samples strictly later than 16 ms.
    f.over16 = int(v.end() - std::upper_bound(v.begin(), v.end(), qint64(16'000'000)));
    return f;
}

void LatencyProbe::_arm()
{
    // The due instant uses the same clock and the same 5 ms as the start below.
    _dueNs = nowNs() + 5'000'000;
    _timer.start(5);
}

// ---------------------------------------------------------------------------------------------
// Slow events

bool TimedApplication::notify(QObject *receiver, QEvent *event)
{
    // _depth, _paints and _log have no lock, so deliveries on other threads are passed through
    // untimed.
    if (!timing || QThread::currentThread() != thread())
        return QApplication::notify(receiver, event);
    // A delivery nested inside another is not logged; its time falls inside the outer delivery's
    // span.
    if (_depth > 0) {
        // Inside a delivery: only paints are timed, by class, for the slow deliveries' breakdown.
        if (event->type() != QEvent::Paint)
            return QApplication::notify(receiver, event);
        const char *name = receiver->metaObject()->className();
        const qint64 paintStartNs = nowNs();
        const bool painted = QApplication::notify(receiver, event);
        auto &part = _paints[QLatin1String(name)];
        ++part.first;
        part.second += double(nowNs() - paintStartNs) / 1e6;
        return painted;
    }
    // Paints are collected per outermost delivery only.
    _paints.clear();
    ++_depth;
    const qint64 startNs = nowNs();
    const int type = int(event->type());
    // Read before delivery: the receiver may be gone after it.
    const QString what = QString::fromLatin1(receiver->metaObject()->className()) + QLatin1Char(' ')
        + receiver->objectName() + QStringLiteral(" event ") + QString::number(type);
    const bool result = QApplication::notify(receiver, event);
    --_depth;
    const qint64 endNs = nowNs();
    const double ms = double(endNs - startNs) / 1e6;
    // Only deliveries of 8 ms or more are kept as slow.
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
        // Append, sort descending, then drop the ninth, so at most the 8 slowest remain.
        std::sort(_slow.begin(), _slow.end(), [](const Slow &a, const Slow &b) { return a.ms > b.ms; });
        if (_slow.size() > 8)
            _slow.removeLast();
    }
    // Each distinct description gets the next id (0, 1, 2, …), so the log stores ints instead of
    // strings.
    auto id = _names.constFind(what);
    if (id == _names.cend())
        id = _names.insert(what, int(_names.size()));
    _log.push_back({startNs, endNs, id.value()});
    return result;
}

QList<TimedApplication::Slow> TimedApplication::takeSlowest()
{
    return std::exchange(_slow, {});
}

TimedApplication::Span TimedApplication::span(qint64 fromNs, qint64 toNs) const
{
    Span w;
    w.spanMs = double(toNs - fromNs) / 1e6;
    QHash<int, QPair<int, double>> byId;
    double inside = 0;
    for (const Delivery &d : _log) {
        // Each delivery is clipped to the window: a delivery from 10 to 30 ms against a window
        // from 20 to 50 ms adds 10 ms.
        const qint64 s = std::max(d.startNs, fromNs);
        const qint64 e = std::min(d.endNs, toNs);
        if (e <= s)
            continue;
        auto &part = byId[d.id];
        ++part.first;
        part.second += double(e - s) / 1e6;
        inside += double(e - s) / 1e6;
    }
    // Outermost deliveries on one thread never overlap, so subtracting their summed time cannot
    // count any stretch twice.
    w.outsideMs = w.spanMs - inside;
    for (auto it = _names.cbegin(); it != _names.cend(); ++it)
        if (byId.contains(it.value()))
            w.parts.append({it.key(), byId.value(it.value())});
    std::sort(w.parts.begin(), w.parts.end(), [](const auto &a, const auto &b) { return a.second.second > b.second.second; });
    return w;
}

// ---------------------------------------------------------------------------------------------
// Phases

PhaseMeter::PhaseMeter(BenchRack::Process *rack) : _rack(rack)
{
    // RSS is sampled every 500 ms, so a peak shorter than that can be missed.
    _rssTimer.setInterval(500);
    QObject::connect(&_rssTimer, &QTimer::timeout, [this] { _peakRss = std::max(_peakRss, residentMiB()); });
    _rssTimer.start();
}

void PhaseMeter::begin(const QString &name)
{
    // dynamic_cast lets the meter work with a plain QApplication, where the timing steps are
    // skipped.
    if (auto *app = dynamic_cast<TimedApplication *>(QCoreApplication::instance())) {
        app->takeSlowest();
        app->clearLog();
    }
    _name = name;
    // The order sets baselines before the clock starts, so the phase's own start-up is not counted
    // in them.
    _probe.restart();
    _peakRss = residentMiB();
    _counts = _rack->counts();
    _rackCpu = _rack->cpuSeconds();
    _cpu = cpuSeconds();
    _clock.start();
}

PhaseMeter::Result PhaseMeter::end()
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
    // The end reading may exceed every periodic sample.
    r.rssPeak = std::max(_peakRss, r.rssEnd);
    _results << r;
    if (auto *app = dynamic_cast<TimedApplication *>(QCoreApplication::instance()); app && app->timing) {
        for (const TimedApplication::Slow &slow : app->takeSlowest())
            std::printf("    slow event %7.1f ms  %s\n", slow.ms, qPrintable(slow.what));
        // A zero-late worst sample, or none at all (-1), has no span worth printing.
        if (worst.lateNs > 0)
            printSpan(app->span(worst.dueNs, worst.ranNs));
        // Cleared so the log does not grow across phases.
        app->clearLog();
    }
    return r;
}

void PhaseMeter::printSpan(const TimedApplication::Span &w)
{
    // spanMs is ranNs − dueNs, which is exactly how late the sample was.
    std::printf("    the latest sample, %.1f ms late: %.1f ms outside any delivery; in deliveries:\n", w.spanMs, w.outsideMs);
    for (qsizetype i = 0; i < std::min<qsizetype>(8, w.parts.size()); ++i)
        std::printf("      %7.1f ms  %4d x  %s\n", w.parts[i].second.second, w.parts[i].second.first, qPrintable(w.parts[i].first));
}

void PhaseMeter::printHeader()
{
    std::printf("\n%-34s %8s %7s %7s %9s %9s %8s %8s %9s %9s %9s  %s\n", "phase", "wall s", "cpu %", "rack %", "lat max", "lat p99",
                ">16ms", "samples", "RSS MiB", "peak MiB", "levels/s", "load");
}

void PhaseMeter::print(const Result &r)
{
    // CPU from RUSAGE_SELF covers every thread, so cpu % can exceed 100.
    std::printf("%-34s %8.1f %7.1f %7.1f %7.1fms %7.2fms %8d %8lld %9.1f %9.1f %9.1f  %s\n", qPrintable(r.name), r.wall,
                100.0 * r.cpu / r.wall, 100.0 * r.rackCpu / r.wall, r.latency.maxMs, r.latency.p99Ms, r.latency.over16,
                (long long)r.latency.samples, r.rssEnd, r.rssPeak, double(r.levels) / r.wall, qPrintable(loadAverage()));
    // Flushed so each row shows up promptly even when stdout is a pipe.
    std::fflush(stdout);
}

} // namespace BenchKit
