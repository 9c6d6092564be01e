// The intermodulation coordinator on a full bus: 64 fixed carriers and 200 candidates, with the
// default guards, in whole kHz. Two plans:
//   - "spread": the fixed carriers at random across 470 to 952 MHz (25 kHz raster), the
//     candidates at random in the same range (a busy bus handing out free channels);
//   - "band": the fixed carriers and the candidates crowded into 470 to 608 MHz (one receiver
//     band), which makes the sets dense in products;
//   - "grow": no fixed carrier and 264 candidates across 470 to 952 MHz, so that many are
//     accepted and the kept products grow with each one (the incremental path).
// With 64 fixed carriers at random nearly every candidate meets a product: those two plans
// measure the checks, the third the merging.
// Each plan runs --runs times (default 5); the median, the fastest and the slowest time of one
// coordinate() call are printed with the accepted count and the products kept at the end.
//
// Then the search for the largest compatible set (ImdSearch) beside the greedy lowest-first
// coordinator, on every 25 kHz raster point of a band, default guards: 470-476 MHz and 470-478 MHz
// (a 6 and an 8 MHz TV channel) within 1 s each, the proof that 470-476 MHz holds no 12 (search
// until proven, its time), and 470-608 MHz as one pool within 5 s.
//
// Then the intermod-safe upload on the demo rack (in this process, no reply delay): the receivers
// served.
//
// Usage: bench_imd [--runs N] [--seed S] [--no-search] [--no-rack] [--smoke]
//   --smoke   one run per plan, and of the searches only 470-476 MHz within 1 s
//
// Exits 1 when a figure is not a measurement (see bench_check.h): a coordination that answered
// another number of verdicts than it had candidates, the growing plan with fewer than two carriers
// accepted or no product kept, a search that answered a smaller set than the greedy coordinator
// or a set the coordinator does not accept whole, the proof not proven, or on the demo rack an
// analysis that did not end well or an upload that served no receiver.

#include "bench_check.h"

#include "providers/freq_spectrum_notifier.h"
#include "providers/imd_coordinator.h"
#include "providers/imd_search.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"
#include "sim_bus.h"
#include "sim_rack.h"
#include "sim_tcp_server.h"
#include "torva_connect/torva_wireless_system.h"

#include <QSet>

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

using BenchCheck::expect;

namespace {

QList<int> raster(QRandomGenerator &rng, int count, int fromKHz, int toKHz)
{
    QList<int> out;
    const int steps = (toKHz - fromKHz) / 25;
    for (int i = 0; i < count; ++i)
        out << fromKHz + 25 * rng.bounded(0, steps + 1);
    return out;
}

// Runs one plan; answers the accepted count.
int runPlan(const char *name, const QList<int> &fixed, const QList<int> &candidates, int runs)
{
    std::vector<double> ms;
    int accepted = 0;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        const QList<ImdCandidateResult> results = ImdCoordinator::coordinate(fixed, candidates);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        accepted = int(std::count_if(results.begin(), results.end(), [](const ImdCandidateResult &x) { return x.accepted; }));
        expect(results.size() == candidates.size(), "%s: %lld verdicts for %lld candidates", name,
               (long long)results.size(), (long long)candidates.size());
    }
    // The products kept by the final set (fixed plus accepted).
    ImdCoordinator set;
    for (int f : fixed)
        set.addFixed(f);
    for (int c : candidates)
        set.tryAdd(c);
    std::sort(ms.begin(), ms.end());
    std::printf("%-7s %d fixed + %d candidates: median %.2f ms (min %.2f, max %.2f, %d runs), "
                "%d accepted, %zu products kept\n",
                name, int(fixed.size()), int(candidates.size()), ms[ms.size() / 2], ms.front(), ms.back(), runs,
                accepted, set.productCount());
    if (fixed.isEmpty())
        expect(accepted >= 2 && set.productCount() > 0, "%s: %d accepted, %zu products kept", name, accepted,
               set.productCount());
    return accepted;
}

QList<int> band(int fromKHz, int toKHz)
{
    QList<int> out;
    for (int k = fromKHz; k <= toKHz; k += 25)
        out << k;
    return out;
}

// One search; proof: the search must end proven within its budget.
void searchBand(int fromKHz, int toKHz, int maxCount, int budgetMs, bool proof = false)
{
    const QList<int> candidates = band(fromKHz, toKHz);
    const QList<ImdCandidateResult> greedy = ImdCoordinator::coordinate({}, candidates);
    const auto greedyCount = std::count_if(greedy.begin(), greedy.end(), [](const ImdCandidateResult &x) { return x.accepted; });
    const ImdSearchResult r = ImdSearch::largest(
        ImdSearchRequest{candidates, {}, ImdGuards{}, maxCount, std::chrono::milliseconds(budgetMs)});
    std::printf("search  %s-%s MHz (%d points)%s, budget %.1f s: greedy %d, search %d (found after %.3f s), %s after %.3f s, %lld sets tried\n",
                qPrintable(ImdCoordinator::mhzText(fromKHz)), qPrintable(ImdCoordinator::mhzText(toKHz)),
                int(candidates.size()), maxCount > 0 ? qPrintable(QStringLiteral(", up to %1 wanted").arg(maxCount)) : "",
                budgetMs / 1000.0, int(greedyCount), int(r.frequenciesKHz.size()), r.foundSeconds,
                r.optimal ? (maxCount > 0 && r.frequenciesKHz.size() < maxCount ? "proven: no more exists" : "proven optimal")
                          : "not proven",
                r.seconds, static_cast<long long>(r.nodes));
    std::fflush(stdout);
    // The first descent is the greedy answer, so the search never answers fewer.
    expect(r.frequenciesKHz.size() >= greedyCount, "search %d-%d kHz: %lld carriers, the greedy coordinator %lld", fromKHz,
           toKHz, (long long)r.frequenciesKHz.size(), (long long)greedyCount);
    const QList<ImdCandidateResult> check = ImdCoordinator::coordinate({}, r.frequenciesKHz);
    expect(std::all_of(check.begin(), check.end(), [](const ImdCandidateResult &x) { return x.accepted; }),
           "search %d-%d kHz: the coordinator rejects part of the set found", fromKHz, toKHz);
    expect(!proof || r.optimal, "search %d-%d kHz: not proven within %d ms", fromKHz, toKHz, budgetMs);
}

// The demo rack (simulated in this process, replies without delay): instrument 01 analyses
// group 1, and the intermod-safe upload hands the free channels out; how many of the receivers
// that match the instrument end with a compatible channel (kept or given).
void demoRackUpload()
{
    OmbrevoSim::SimBus bus(OmbrevoSim::RackDescription::demo());
    bus.setDelayScale(0);
    OmbrevoSim::SimTcpServer server(&bus);
    if (!server.listen()) {
        std::printf("demo rack: the simulated rack does not listen\n");
        return;
    }
    BusSession session;
    session.addPort(server.url());
    QCoro::waitFor(session.startScan());
    std::shared_ptr<TorvaChannelNotifier> channelState = session.getChannelProvider(1);
    std::shared_ptr<FreqSpectrumNotifier> spectrum = session.getSpectrumProvider(1);
    if (!expect(channelState && spectrum, "demo rack: channel 01 not found"))
        return;
    QCoro::waitFor(channelState->initForSpectrumHome());
    QCoro::waitFor(spectrum->initWithAddress(1));
    QCoro::waitFor(spectrum->setAnalysisGroup(1));
    const AnalysisResult analysis = QCoro::waitFor(spectrum->analyzeFreeChannels(channelState));
    if (!expect(analysis == AnalysisResult::ok && spectrum->report, "demo rack: the analysis of group 1 ended in an error")) {
        QCoro::waitFor(session.leave(false));
        return;
    }
    int matching = 0;
    for (const std::shared_ptr<TorvaChannel> &rx : session.system().getFoundChannelList())
        matching += rx && rx->model == spectrum->report->model ? 1 : 0;
    spectrum->setImdSafe(true);
    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(spectrum->uploadReport());
    const std::shared_ptr<AnalysisReport> r = spectrum->report;
    QSet<int> served(r->keptAddresses.cbegin(), r->keptAddresses.cend());
    int handed = 0;
    for (const AnalyzedChannelInfo &e : r->freeChannels) {
        if (e.assignedAddress > 0 && !r->keptAddresses.contains(e.assignedAddress))
            ++handed;
        if (e.assignedAddress > 0)
            served.insert(e.assignedAddress);
    }
    std::printf("demo rack, IMD-safe upload of group 1 (instrument 01): %d free channels, %d in the plan, %d handed "
                "out, %d receivers keep theirs; %d of %d matching receivers with a compatible channel (%.1f s)\n",
                int(r->freeChannels.size()), spectrum->acceptedChannels, handed, int(r->keptAddresses.size()),
                int(served.size()), matching, clock.nsecsElapsed() / 1e9);
    std::fflush(stdout);
    expect(!served.isEmpty(), "demo rack: the upload served no receiver");
    QCoro::waitFor(session.leave(false));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int runs = 5;
    quint32 seed = 19;
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QStringLiteral("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QStringLiteral("--seed"))
            seed = args[i + 1].toUInt();
    }
    const bool smoke = args.contains(QStringLiteral("--smoke"));
    if (smoke)
        runs = 1;
    QRandomGenerator rng(seed);
    {
        const QList<int> fixed = raster(rng, 64, 470000, 952000);
        const QList<int> candidates = raster(rng, 200, 470000, 952000);
        runPlan("spread", fixed, candidates, runs);
    }
    {
        const QList<int> fixed = raster(rng, 64, 470000, 608000);
        const QList<int> candidates = raster(rng, 200, 470000, 608000);
        runPlan("band", fixed, candidates, runs);
    }
    {
        const QList<int> candidates = raster(rng, 264, 470000, 952000);
        runPlan("grow", {}, candidates, runs);
    }
    if (!args.contains(QStringLiteral("--no-rack")))
        demoRackUpload();
    if (args.contains(QStringLiteral("--no-search")))
        return BenchCheck::exitCode();
    searchBand(470000, 476000, 0, 1000);
    if (!smoke) {
        searchBand(470000, 478000, 0, 1000);
        searchBand(470000, 476000, 12, 120000, true); // the proof: 11 found, 12 shown impossible
        searchBand(470000, 608000, 0, 5000);
    }
    return BenchCheck::exitCode();
}
