// ombrevo-cli: sweep and analyze.

#include "cli_commands_common.h"
#include "cli_output.h"
#include "cli_output_file.h"
#include "cli_session.h"
#include "models/rx_channel_info.h"
#include "providers/free_channel_analysis.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/spectrum_scan_file.h"
#include "providers/bus_session.h"
#include "utils/qm_text.h"

#include <QJsonArray>

#include <optional>

namespace CliCommands {

// When the option is absent, this answers true without touching file. On a failed prepare it
// prints the error with the path and answers false, so callers can exit 1 before entering the bus.
bool prepareOutput(const CliArgs &args, const QString &option, CliOutputFile *file)
{
    if (!args.has(option))
        return true;
    QString error;
    if (file->prepare(args.value(option), &error))
        return true;
    CliOut::err(QStringLiteral("cannot write %1: %2").arg(QmText::quoted(file->path()), error));
    return false;
}

namespace {

QString addressOf(int address)
{
    return CliSession::address2(address);
}

// The scan file of a sweep in the layout --format names, else the one its extension asks for.
QByteArray scanFileBytes(const CliArgs &args, const QString &path, int address, int step, const QList<QPointF> &spotList)
{
    // A format named by --format wins; when formatFromName yields none, the path's extension picks
    // the format.
    const ScanFormat format = SpectrumScanFile::formatFromName(args.value(QStringLiteral("--format")))
                                  .value_or(SpectrumScanFile::formatForPath(path));
    return SpectrumScanFile::encode(format, spotList,
                                    ScanFileInfo{QStringLiteral("Channel ") + addressOf(address), QDateTime::currentDateTime(), step});
}

// The frequencies of a sweep (every step from the start, and the end) that carry no level, as
// ranges of neighbouring points: "475.000", "480.100-480.300".
QStringList unmeasuredRanges(const QList<QPointF> &spots, double startMhz, double endMhz, int stepKHz)
{
    // The frequencies are handled as integer kHz, so stepping adds no floating-point drift.
    const int startK = TorvaChannelNotifier::toKHz(startMhz), endK = TorvaChannelNotifier::toKHz(endMhz);
    constexpr int kSlotKHz = FreqSpectrumNotifier::kSlotKHz;
    QList<int> points;
    // The loop adds every step from the start up to the end, and the end point is added when no
    // step lands on it. Start 470.000, end 470.100 and step 30 give 470000, 470030, 470060, 470090
    // and then 470100. A step of 0 or less skips the loop and leaves only the end point.
    for (int k = startK; k <= endK && stepKHz > 0; k += stepKHz)
        points << k;
    if (points.isEmpty() || points.last() != endK)
        points << endK;
    QStringList ranges;
    int first = -1, last = -1;
    const auto close = [&]() {
        if (first < 0)
            return;
        ranges << (first == last ? CliOut::mhz(first / 1000.0)
                                 : CliOut::mhz(first / 1000.0) + QLatin1Char('-') + CliOut::mhz(last / 1000.0));
        first = last = -1;
    };
    for (const int k : points) {
        // spots holds one entry per kSlotKHz slot from the start, so each frequency is turned into
        // a slot index; a step wider than a slot skips slots in between.
        const int slot = (k - startK) / kSlotKHz;
        // A slot beyond the list counts as a hole, the same as a slot that still carries
        // kUnmeasured.
        const bool hole = slot < 0 || slot >= spots.size() || spots.at(slot).y() == FreqSpectrumNotifier::kUnmeasured;
        // Neighbouring holes merge into one range; the first measured point closes it.
        if (hole) {
            if (first < 0)
                first = k;
            last = k;
        } else {
            close();
        }
    }
    // Closes a run of holes that reaches the last point.
    close();
    return ranges;
}

} // namespace

QCoro::Task<int> sweep(CliSession &cli, CliArgs args, int address)
{
    // Without --step, the step is 25 kHz; text that QString::toInt cannot read gives 0.
    const int step = args.has(QStringLiteral("--step")) ? args.value(QStringLiteral("--step")).toInt() : 25;
    CliOutputFile csvFile;
    // The CSV target is prepared before the bus is entered, so a bad path fails without a sweep.
    if (!prepareOutput(args, QStringLiteral("--csv"), &csvFile))
        co_return 1;
    const bool wantsCsv = args.has(QStringLiteral("--csv"));
    auto notifier = co_await cli.enterChannel(address);
    auto spectrum = cli.bus.getSpectrumProvider(address);
    int code = 1;
    bool complete = false;
    if (notifier && !cli.stopped()) {
        co_await notifier->initForSpectrumHome();
        co_await spectrum->initWithAddress(address);
        // Fewer than two spots means the channel gave no start and end to sweep between, so the
        // run is not marked complete.
        if (!cli.stopped() && spectrum->spotList.size() < 2)
            CliOut::err(QStringLiteral("channel %1 did not report its tuning range").arg(addressOf(address)));
        else if (!cli.stopped())
            complete = true;
    }
    if (complete) {
        QObject context;
        QObject::connect(spectrum.get(), &FreqSpectrumNotifier::changed, &context, [spectrum]() {
            // Progress is the measured share of all slots: 120 measured of 480 slots draws 0.25.
            qsizetype measured = 0;
            for (const QPointF &p : spectrum->spotList)
                if (p.y() != FreqSpectrumNotifier::kUnmeasured)
                    ++measured;
            if (!spectrum->spotList.isEmpty())
                CliOut::progress(double(measured) / double(spectrum->spotList.size()), QStringLiteral("sweeping"));
        });
        // Weak pointers keep the stop handler from holding the providers alive, and it stops the
        // sweep only while both still exist.
        std::weak_ptr<FreqSpectrumNotifier> weakSpectrum = spectrum;
        std::weak_ptr<TorvaChannelNotifier> weakNotifier = notifier;
        cli.onStop(&context, [weakSpectrum, weakNotifier]() {
            auto sp = weakSpectrum.lock();
            auto n = weakNotifier.lock();
            if (sp && n)
                sp->stopSpectrum(n);
        });
        co_await spectrum->runSpectrum(notifier, false, step);
        CliOut::endProgress();
        // A stop during the sweep leaves complete false, so no output is produced from a partial
        // spot list.
        complete = !cli.stopped();
    }
    if (complete) {
        QJsonArray points;
        // Measured points only: the slots a wide step skips carry a copy of the point before them.
        std::optional<double> previousX;
        for (const QPointF &p : spectrum->spotList) {
            // Points are skipped when unmeasured or when their x equals the previous kept point,
            // so each frequency appears once.
            if (p.y() == FreqSpectrumNotifier::kUnmeasured || (previousX && *previousX == p.x()))
                continue;
            previousX = p.x();
            points.append(QJsonArray{p.x(), p.y()});
        }
        // The file bytes are built from the full spot list, unmeasured slots included, not from
        // the filtered points.
        const QByteArray csv = wantsCsv ? scanFileBytes(args, csvFile.path(), address, step, spectrum->spotList) : QByteArray();
        QJsonArray peaks;
        // peakIndexList is walked from its end, so the output lists peaks in the reverse of its
        // stored order, which the text output titles strongest first.
        for (qsizetype i = spectrum->peakIndexList.size() - 1; i >= 0; --i) {
            const int slot = spectrum->peakIndexList.at(i);
            // Only indices inside spotList are used; any other index is dropped.
            if (slot >= 0 && slot < spectrum->spotList.size())
                peaks.append(QJsonArray{spectrum->spotList.at(slot).x(), spectrum->spotList.at(slot).y()});
        }
        code = points.isEmpty() ? 1 : 0;
        if (points.isEmpty())
            CliOut::err(QStringLiteral("channel %1 measured no point").arg(addressOf(address)));
        // A hole in a scan file looks like a free frequency: every point that stayed unmeasured
        // (after its second try) is named, and the run fails.
        const QStringList holes = unmeasuredRanges(spectrum->spotList, spectrum->startFrequency, spectrum->endFrequency, step);
        // Holes are reported only when some point was measured, so a sweep that measured nothing
        // gets only the message above.
        if (!holes.isEmpty() && !points.isEmpty()) {
            CliOut::err(QStringLiteral("channel %1 did not answer at %2 MHz: not measured").arg(addressOf(address), holes.join(QStringLiteral(", "))));
            code = 1;
        }
        QString error;
        // The CSV is written only when at least one point was measured; otherwise the target is
        // left unwritten and the status is already 1.
        if (wantsCsv && !points.isEmpty() && !csvFile.write(csv, &error)) {
            CliOut::err(QStringLiteral("cannot write %1: %2").arg(QmText::quoted(csvFile.path()), error));
            code = 1;
        }
        if (args.json) {
            CliOut::json(QJsonObject{{QStringLiteral("address"), addressOf(address)},
                                     {QStringLiteral("startFrequency"), spectrum->startFrequency},
                                     {QStringLiteral("endFrequency"), spectrum->endFrequency},
                                     {QStringLiteral("step"), step},
                                     {QStringLiteral("points"), points},
                                     {QStringLiteral("peaks"), peaks}});
        } else {
            CliOut::out(QStringLiteral("Sweep of channel %1: %2 to %3 MHz, %4 kHz steps, %5 points measured")
                            .arg(addressOf(address), CliOut::mhz(spectrum->startFrequency), CliOut::mhz(spectrum->endFrequency))
                            .arg(step)
                            .arg(points.size()));
            CliOut::out(QStringLiteral("Peaks, strongest first:"));
            // Text output prints at most 20 peaks, while the JSON output carries every peak.
            for (qsizetype i = 0; i < peaks.size() && i < 20; ++i) {
                const QJsonArray p = peaks.at(i).toArray();
                CliOut::out(QStringLiteral("  %1 MHz  %2 dBuV").arg(CliOut::mhz(p.at(0).toDouble())).arg(p.at(1).toDouble(), 5, 'f', 1));
            }
        }
    }
    co_await cli.leaveBus();
    // A stop anywhere after the CSV was prepared means it was never written, and the user is told
    // so before the stop status.
    if (cli.stopped()) {
        if (wantsCsv)
            CliOut::err(QStringLiteral("nothing written to %1: the sweep did not complete").arg(QmText::quoted(csvFile.path())));
        co_return cli.finishStopped();
    }
    co_return code;
}

// Runs the free-channel analysis of one group on one channel, optionally with an intermodulation
// check (--imd), and optionally uploads the result (--upload) when every channel of the group was
// measured. The status is 2 for a group above the channel's group count, 1 for a failed,
// incomplete or partly rejected run, and 0 otherwise.
QCoro::Task<int> analyze(CliSession &cli, CliArgs args, int address)
{
    const int group = args.value(QStringLiteral("--group")).toInt();
    const bool upload = args.has(QStringLiteral("--upload"));
    const bool imd = args.has(QStringLiteral("--imd"));
    const QString addr = addressOf(address);
    auto notifier = co_await cli.enterChannel(address);
    auto spectrum = cli.bus.getSpectrumProvider(address);
    int code = 1;
    std::shared_ptr<AnalysisReport> report;
    if (notifier && !cli.stopped()) {
        co_await notifier->initForSpectrumHome();
        co_await spectrum->initWithAddress(address);
    }
    // Every group of the channel's plan, 1 to its group count.
    const std::optional<ChannelReadout> readout = notifier ? notifier->readout() : std::nullopt;
    const int groups = readout ? readout->maxGroup : 0;
    bool ready = notifier && !cli.stopped();
    // The range check runs only when the channel reported its group count; above that count the
    // status is 2 and no analysis runs.
    if (ready && groups > 0 && group > groups) {
        CliOut::err(QStringLiteral("ombrevo-cli: --group %1 is not accepted: channel %2 has groups 1 to %3").arg(group).arg(addr).arg(groups));
        code = 2;
        ready = false;
    }
    // The handlers are connected even when the analysis will not run; they are dropped when
    // context goes out of scope at the end of the function.
    QObject context;
    QObject::connect(spectrum.get(), &FreqSpectrumNotifier::changed, &context, [spectrum]() {
        if (spectrum->isUploading)
            CliOut::progress(spectrum->uploadProgress, QStringLiteral("uploading"));
        else if (spectrum->analysisState == FreeChannelAnalysisState::analysing && spectrum->totalChannel > 0)
            CliOut::progress(double(spectrum->foundChannels) / spectrum->totalChannel, QStringLiteral("analysing"));
    });
    std::weak_ptr<FreqSpectrumNotifier> weakSpectrum = spectrum;
    // A stop ends both the analysis and the upload, whichever of the two is running.
    cli.onStop(&context, [weakSpectrum]() {
        if (auto sp = weakSpectrum.lock()) {
            sp->stopAnalysis();
            sp->stopUploadReport();
        }
    });
    if (ready) {
        // The intermodulation setting and the group are set before the analysis starts, since the
        // analysis reads them.
        spectrum->setImdSafe(imd);
        co_await spectrum->setAnalysisGroup(group);
        const AnalysisResult result = co_await spectrum->analyzeFreeChannels(notifier);
        CliOut::endProgress();
        report = spectrum->report;
        // A stop is not reported as a failed analysis; only a non-ok result or a missing report
        // is.
        if (!cli.stopped() && (result != AnalysisResult::ok || !report))
            CliOut::err(QStringLiteral("the free-channel analysis of channel %1 failed").arg(addr));
        else if (!cli.stopped())
            code = 0;
    }
    // Unmeasured channels make the run incomplete: the status becomes 1 and any upload is
    // withheld, but the report is still printed below.
    if (report && code == 0 && !report->unmeasuredChannels.isEmpty()) {
        QStringList list;
        for (int c : report->unmeasuredChannels)
            list << QString::number(c);
        CliOut::err(QStringLiteral("channel %1 could not measure %2 of %3 channels of group %4: %5")
                        .arg(addr)
                        .arg(report->unmeasuredChannels.size())
                        .arg(report->maxChannel)
                        .arg(report->group)
                        .arg(list.join(QStringLiteral(", "))));
        if (upload)
            CliOut::err(QStringLiteral("no upload: the analysis is incomplete"));
        code = 1;
    }
    // The upload runs only after a complete, successful analysis on a running session.
    if (report && code == 0 && upload && !cli.stopped()) {
        co_await spectrum->uploadReport();
        CliOut::endProgress();
        // Each address that refused its free channel is named, and any one of them makes the
        // status 1.
        for (int failed : report->failedAddresses) {
            CliOut::err(QStringLiteral("channel %1 did not take its free channel").arg(addressOf(failed)));
            code = 1;
        }
    }
    // The report is printed even when the status is 1 because of unmeasured channels or a failed
    // upload, but not after a stop.
    if (report && !cli.stopped()) {
        QJsonArray free;
        for (const AnalyzedChannelInfo &info : report->freeChannels) {
            QJsonObject entry{{QStringLiteral("channel"), info.channel},
                              {QStringLiteral("frequency"), info.frequency},
                              {QStringLiteral("assignedAddress"), info.assignedAddress}};
            if (imd) {
                entry.insert(QStringLiteral("accepted"), info.imdAccepted);
                // Reason is JSON null for an accepted channel and carries the rejection text
                // otherwise.
                entry.insert(QStringLiteral("reason"), info.imdAccepted ? QJsonValue(QJsonValue::Null) : QJsonValue(info.imdReason));
            }
            free.append(entry);
        }
        QJsonArray unmeasured;
        for (int c : report->unmeasuredChannels)
            unmeasured.append(c);
        if (args.json) {
            CliOut::json(QJsonObject{{QStringLiteral("address"), addressOf(report->address)},
                                     {QStringLiteral("group"), report->group},
                                     {QStringLiteral("maxChannel"), report->maxChannel},
                                     {QStringLiteral("model"), RxChannelInfo::modelLabel(report->model)},
                                     {QStringLiteral("startFrequency"), report->startFrequency},
                                     {QStringLiteral("endFrequency"), report->endFrequency},
                                     {QStringLiteral("sqLevel"), report->sqLevel},
                                     {QStringLiteral("freeChannels"), free},
                                     {QStringLiteral("unmeasuredChannels"), unmeasured}});
        } else {
            // Measured channels are the group's total minus the unmeasured ones: 40 channels with
            // 3 unmeasured print "12 of 37 channels free (3 not measured)".
            const qsizetype measured = report->maxChannel - report->unmeasuredChannels.size();
            CliOut::out(QStringLiteral("Group %1 of channel %2 (%3, %4 to %5 MHz, squelch %6): %7 of %8 channels free%9")
                            .arg(report->group)
                            .arg(addressOf(report->address), RxChannelInfo::modelLabel(report->model),
                                 CliOut::mhz(report->startFrequency), CliOut::mhz(report->endFrequency))
                            .arg(report->sqLevel)
                            .arg(report->freeChannels.size())
                            .arg(measured)
                            .arg(report->unmeasuredChannels.isEmpty()
                                     ? QString()
                                     : QStringLiteral(" (%1 not measured)").arg(report->unmeasuredChannels.size())));
            if (imd)
                CliOut::out(QStringLiteral("Clear of intermodulation with the receivers on the bus: %1 of %2")
                                .arg(spectrum->acceptedChannels)
                                .arg(report->freeChannels.size()));
            // Each free channel gets a two-digit channel number, a "-> channel NN" mark when it
            // was assigned to an address, and its rejection reason when --imd rejected it.
            for (const AnalyzedChannelInfo &info : report->freeChannels)
                CliOut::out(QStringLiteral("  CH %1  %2 MHz%3%4")
                                .arg(info.channel, 2, 10, QLatin1Char('0'))
                                .arg(CliOut::mhz(info.frequency))
                                .arg(info.assignedAddress > 0 ? QStringLiteral("  -> channel ") + addressOf(info.assignedAddress)
                                                              : QString())
                                .arg(imd && !info.imdAccepted ? QStringLiteral("  rejected, ") + info.imdReason : QString()));
        }
    }
    co_await cli.leaveBus();
    if (cli.stopped())
        co_return cli.finishStopped();
    co_return code;
}

} // namespace CliCommands
