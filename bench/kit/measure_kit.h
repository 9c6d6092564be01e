#pragma once

// The measuring kit of the benchmarks that drive a whole window against a rack in its own
// process: what a phase of such a benchmark measures, and nothing about which window it is.
//
//   - Live QObjects and timers (installObjectHooks() before the application object, then
//     objectCensus() and objectClasses() at any time): Qt's hook table for tools that follow every
//     QObject, and the timers the main thread's event dispatcher holds for them.
//   - Process figures: CPU seconds, resident memory, open file descriptors, the load average.
//   - LatencyProbe: a precise 5 ms timer re-armed from its own slot; how late it runs is how long
//     the event loop was busy with something else.
//   - TimedApplication: a QApplication that, when asked, times every outermost event delivery of
//     the main thread (and the paints inside it), to list what held the event loop in a phase.
//   - PhaseMeter: one phase from begin() to end(): wall time, CPU of this process and of the rack's,
//     event-loop latency, resident memory (end and peak), the frames and level readings the rack
//     counted; print() writes it as one line of a table.

#include "../bench_rack_process.h"

#include <QApplication>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include <vector>

namespace BenchKit {

// ---------------------------------------------------------------------------------------------
// Live QObjects and timers

// Hooks Qt's object creation and destruction; call it before the application object exists, so
// that every QObject of the program is seen. False when this Qt's hook table is not the expected
// one (no census then).
bool installObjectHooks();

struct ObjectCensus {
    qint64 objects = -1; // every live QObject
    qint64 timers = -1;  // the dispatcher's registered timers of the main thread's objects (QTimer,
                         // single-shot timers, QObject::startTimer, awaited sleeps alike)
    qint64 qtimers = -1; // live QTimer objects, running or not
};
ObjectCensus objectCensus();
// Live QObjects of the main thread by class name.
QMap<QString, int> objectClasses();
// Prints the classes whose count grew most between two censuses.
void printGrowth(const QMap<QString, int> &before, const QMap<QString, int> &after);

// ---------------------------------------------------------------------------------------------
// Process figures

double cpuSeconds(); // user + system of this process
double residentMiB();
int openFileDescriptors();
QString loadAverage(); // the three figures of /proc/loadavg
// One clock for the latency probe and the event timing, so that a late sample can be matched with
// the deliveries that held it up.
qint64 nowNs();

// ---------------------------------------------------------------------------------------------
// Event-loop latency

class LatencyProbe : public QObject {
public:
    LatencyProbe();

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

    Worst takeWorst();
    // Starts afresh: drops the samples so far, and re-arms the timer so that a sample already due
    // (the window made and shown outside the event loop) is not counted against the next phase.
    void restart();
    // The figures of the samples since the last take() or restart(), which are dropped.
    Figures take();

private:
    void _arm();

    QTimer _timer;
    qint64 _dueNs = 0;
    Worst _worst;
    std::vector<qint64> _lateNs;
};

// ---------------------------------------------------------------------------------------------
// Slow events

// While timing is on, every outermost event delivery of the main thread is timed; the slowest of
// them since the last takeSlowest() (8 ms or more) are kept with the paints inside them by class,
// and every delivery is logged so that span() can say what ran between two instants.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool timing = false;

    struct Slow {
        double ms = 0;
        QString what; // receiver class and name, event type, then one line per painting class
    };

    bool notify(QObject *receiver, QEvent *event) override;

    // The slowest deliveries since the last call.
    QList<Slow> takeSlowest();

    // What ran between two instants (the worst late sample of a phase): the time of each kind of
    // delivery in it and the time that no delivery accounts for.
    struct Span {
        double spanMs = 0;
        double outsideMs = 0;
        QList<QPair<QString, QPair<int, double>>> parts; // what, (count, ms), largest first
    };
    Span span(qint64 fromNs, qint64 toNs) const;
    void clearLog() { _log.clear(); }

private:
    struct Delivery {
        qint64 startNs;
        qint64 endNs;
        int id;
    };
    std::vector<Delivery> _log;
    QHash<QString, int> _names;
    int _depth = 0;
    QList<Slow> _slow;
    QHash<QString, QPair<int, double>> _paints; // inside the delivery under way: class, (count, ms)
};

// ---------------------------------------------------------------------------------------------
// Phases

class PhaseMeter {
public:
    explicit PhaseMeter(BenchRack::Process *rack);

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

    void begin(const QString &name);
    // Ends the phase begun last and keeps its result; with a TimedApplication that is timing, also
    // prints the phase's slowest events and what ran while its latest sample waited.
    Result end();

    static void printSpan(const TimedApplication::Span &w);
    static void printHeader();
    static void print(const Result &r);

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

} // namespace BenchKit
