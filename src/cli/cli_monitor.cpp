// ombrevo-cli: monitor and rfmon.

#include "cli_commands_common.h"
#include "cli_output.h"
#include "cli_output_file.h"
#include "cli_session.h"
#include "providers/freq_monitor_notifier.h"
#include "providers/bus_session.h"
#include "utils/qm_text.h"

#include <QElapsedTimer>
#include <QJsonArray>

#include <algorithm>
#include <vector>
#include <limits>

namespace CliCommands {

namespace {

// Names the antenna for both outputs; phase, and any value the switch does not name, ends up as
// "phase" after it.
QString antennaText(TorvaAntenna antenna)
{
    switch (antenna) {
    case TorvaAntenna::a: return QStringLiteral("a");
    case TorvaAntenna::b: return QStringLiteral("b");
    case TorvaAntenna::phase: break;
    }
    return QStringLiteral("phase");
}

// One reading per call: either a compact JSON object with the notifier's values, or one aligned
// table line, with t in seconds since the monitor clock started.
void printReading(const TorvaChannelNotifier &n, const QString &addr, double t, bool json)
{
    if (json) {
        CliOut::json(QJsonObject{{QStringLiteral("t"), t},
                                 {QStringLiteral("address"), addr},
                                 {QStringLiteral("offline"), n.isOffline},
                                 {QStringLiteral("rfDbuvA"), n.rfDbuvA},
                                 {QStringLiteral("rfDbuvB"), n.rfDbuvB},
                                 {QStringLiteral("rfLevelA"), n.rfLevelA},
                                 {QStringLiteral("rfLevelB"), n.rfLevelB},
                                 {QStringLiteral("afLevel"), n.afLevel},
                                 {QStringLiteral("batteryLevel"), n.batteryLevel},
                                 {QStringLiteral("antennaPhase"), antennaText(n.antennaPhase)}});
        return;
    }
    // Width 7 with two decimals turns t = 3.5 into "   3.50"; "online " keeps a trailing space so
    // it is as wide as "offline" and the columns line up.
    CliOut::out(QStringLiteral("%1  %2  %3  A %4 dBuV (%5)  B %6 dBuV (%7)  audio %8  battery %9  antenna %10")
                    .arg(t, 7, 'f', 2)
                    .arg(addr, n.isOffline ? QStringLiteral("offline") : QStringLiteral("online "))
                    .arg(n.rfDbuvA, 5, 'f', 1)
                    .arg(n.rfLevelA)
                    .arg(n.rfDbuvB, 5, 'f', 1)
                    .arg(n.rfLevelB)
                    .arg(n.afLevel)
                    .arg(n.batteryLevel)
                    .arg(antennaText(n.antennaPhase)));
}

} // namespace

// Enters the channels, watches each in turn, then prints a line whenever a notifier reports a
// change, until the time is up or the command is stopped; notifiers and addresses are paired by
// index.
QCoro::Task<int> monitor(CliSession &cli, CliArgs args, QList<int> addresses, double seconds)
{
    QList<std::shared_ptr<TorvaChannelNotifier>> notifiers;
    std::vector<ChannelLease> leases;
    // When entering fails, nothing is watched or printed and the exit code is 1.
    const bool ready = co_await cli.enterChannels(addresses, &notifiers);
    if (ready) {
        // Set-ups first; then one line per reading that changed what the channel shows.
        for (int address : addresses) {
            // A stop during the set-ups leaves the remaining addresses without a watch.
            if (cli.stopped())
                break;
            // Each lease stays in leases for the whole wait; awaiting its ready() before the next
            // one sets the channels up one after another.
            leases.push_back(cli.bus.watch(address, WatchPurpose::monitorTile));
            co_await leases.back().ready();
        }
        QElapsedTimer clock;
        clock.start();
        // Owns the connections below. It is declared after clock, so it is destroyed first, and no
        // handler runs with a dead clock or once this block is left.
        QObject context;
        for (int i = 0; i < notifiers.size(); ++i) {
            // The connection does not keep the notifier alive, and a notifier that is already gone
            // is skipped.
            std::weak_ptr<TorvaChannelNotifier> weak = notifiers.at(i);
            const bool json = args.json;
            const QString addr = CliSession::address2(addresses.at(i));
            QObject::connect(notifiers.at(i).get(), &TorvaChannelNotifier::changed, &context, [&cli, weak, json, addr, &clock]() {
                auto n = weak.lock();
                if (n && !cli.stopped())
                    printReading(*n, addr, clock.elapsed() / 1000.0, json);
            });
        }
        // A positive time waits that long (2.5 s gives 2500 ms); zero or less asks for the longest
        // possible wait.
        co_await cli.sleep(seconds > 0 ? qint64(seconds * 1000) : std::numeric_limits<qint64>::max());
    }
    // Stopping resets what the channels show; that is not a reading (the context is gone).
    leases.clear();
    co_await cli.leaveBus();
    if (cli.stopped())
        co_return cli.finishStopped();
    co_return ready ? 0 : 1;
}

// Records the RF levels of one channel for the given seconds, then prints them as a table or one
// JSON object and, with --csv, writes them to the prepared file. The file is checked before the
// bus is entered, so a target that cannot be written fails first.
QCoro::Task<int> rfmon(CliSession &cli, CliArgs args, int address, double seconds)
{
    CliOutputFile csvFile;
    const bool wantsCsv = args.has(QStringLiteral("--csv"));
    if (!prepareOutput(args, QStringLiteral("--csv"), &csvFile))
        co_return 1;
    auto notifier = co_await cli.enterChannel(address);
    auto monitor = cli.bus.getRfMonitorProvider(address);
    int code = 1;
    // Every sample as it comes: the monitor itself keeps only the last half minute or so.
    struct Sample {
        // t is seconds since the monitor's start; b stays 0 unless the channel has two antennas.
        double t, a, b;
    };
    QList<Sample> samples;
    bool dual = false;
    if (notifier && !cli.stopped()) {
        co_await monitor->initWithAddress(address);
        QObject context;
        // Starts below any time, so the first sample, even one at 0, is kept.
        double lastSeen = -1.0;
        QObject::connect(monitor.get(), &FreqMonitorNotifier::changed, &context, [monitor, &samples, &lastSeen]() {
            // A change without a new sample adds nothing: either there are no A points, or
            // latestSeconds is not past the last one kept. Two signals at 12.0 s give one sample.
            if (monitor->spotsA.isEmpty() || monitor->latestSeconds <= lastSeen)
                return;
            lastSeen = monitor->latestSeconds;
            const double a = monitor->spotsA.last().y();
            const double b = monitor->isDualAntenna && !monitor->spotsB.isEmpty() ? monitor->spotsB.last().y() : 0.0;
            samples.append({monitor->latestSeconds - monitor->startSeconds, a, b});
        });
        std::weak_ptr<FreqMonitorNotifier> weakMonitor = monitor;
        // A stop stops the spectrum, as the normal end below does; the weak pointer keeps the
        // callback from holding the monitor.
        cli.onStop(&context, [weakMonitor]() {
            if (auto m = weakMonitor.lock())
                m->stopSpectrum();
        });
        auto run = monitor->runRfMonitor();
        QElapsedTimer clock;
        clock.start();
        const qint64 total = qint64(seconds * 1000);
        // The progress bar moves only on a terminal; otherwise one wait for the whole time.
        const qint64 tick = CliOut::stderrIsTerminal() ? 250 : total;
        while (clock.elapsed() < total && !cli.stopped()) {
            CliOut::progress(double(clock.elapsed()) / double(total), QStringLiteral("recording"));
            // The last wait is cut to what remains: with 10000 ms in all and 9900 gone, it sleeps
            // 100 ms.
            co_await cli.sleep(std::min<qint64>(tick, total - clock.elapsed()));
        }
        monitor->stopSpectrum();
        co_await run;
        CliOut::endProgress();
        dual = monitor->isDualAntenna;
    }
    if (notifier && !cli.stopped()) {
        QJsonArray rows;
        QByteArray csv;
        for (const Sample &s : samples) {
            QJsonArray row{s.t, s.a};
            // One CSV line per sample, with t to three decimals and the levels to one, such as
            // "1.250, 48.5", plus the B level when dual.
            QString line = QStringLiteral("%1, %2").arg(s.t, 0, 'f', 3).arg(s.a, 0, 'f', 1);
            if (dual) {
                row.append(s.b);
                line += QStringLiteral(", %1").arg(s.b, 0, 'f', 1);
            }
            rows.append(row);
            csv += line.toUtf8() + '\n';
        }
        // No samples means exit code 1, a message, and no CSV written.
        code = samples.isEmpty() ? 1 : 0;
        if (samples.isEmpty())
            CliOut::err(QStringLiteral("channel %1 answered no level reading").arg(CliSession::address2(address)));
        QString error;
        if (wantsCsv && !samples.isEmpty() && !csvFile.write(csv, &error)) {
            CliOut::err(QStringLiteral("cannot write %1: %2").arg(QmText::quoted(csvFile.path()), error));
            code = 1;
        }
        if (args.json) {
            CliOut::json(QJsonObject{{QStringLiteral("address"), CliSession::address2(address)},
                                     {QStringLiteral("dualAntenna"), dual},
                                     {QStringLiteral("samples"), rows}});
        } else {
            CliOut::out(dual ? QStringLiteral("     t   A dBuV   B dBuV") : QStringLiteral("     t   dBuV"));
            for (const Sample &s : samples)
                CliOut::out(dual ? QStringLiteral("%1  %2  %3").arg(s.t, 6, 'f', 2).arg(s.a, 7, 'f', 1).arg(s.b, 7, 'f', 1)
                                 : QStringLiteral("%1  %2").arg(s.t, 6, 'f', 2).arg(s.a, 7, 'f', 1));
        }
    }
    co_await cli.leaveBus();
    if (cli.stopped()) {
        // A stopped run never reaches the writing above, so the --csv target is left as it was.
        if (wantsCsv)
            CliOut::err(QStringLiteral("nothing written to %1: the recording did not complete").arg(QmText::quoted(csvFile.path())));
        co_return cli.finishStopped();
    }
    co_return code;
}

} // namespace CliCommands
