/*
 * Builds frequency plans from raster candidates and leaves the search itself to
 * ImdSearch::largest. candidates and scanExclusions turn bands and scans into kHz points and
 * ranges. coordinate runs either one search over every candidate or one search per receiver group,
 * where each group's result joins the fixed carriers of the next. A last search picks backups
 * among the candidates the plan left, and all searches share one budget measured on the steady
 * clock from the call's start. nearestProduct is separate: it scores one carrier against the
 * others.
 */
#include "frequency_coordination.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace {

using Clock = std::chrono::steady_clock;

bool excluded(int kHz, const QList<KHzRange> &exclusions)
{
    return std::any_of(exclusions.cbegin(), exclusions.cend(), [kHz](const KHzRange &r) { return r.contains(kHz); });
}

std::chrono::milliseconds left(Clock::time_point deadline)
{
    // Clamped at zero, so a search started after its deadline gets a zero budget rather than a
    // negative one.
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

} // namespace

QList<int> FrequencyCoordination::candidates(const QList<KHzRange> &bands, int rasterKHz, const QList<KHzRange> &exclusions)
{
    QList<int> out;
    // A raster of zero or below would never advance the loop, so no candidates are given.
    if (rasterKHz <= 0)
        return out;
    for (const KHzRange &band : bands) {
        // Rounds the band's start up to a raster multiple: from 470010 with raster 25, (470010 +
        // 24) / 25 = 18801, times 25 is 470025.
        const int first = (band.fromKHz + rasterKHz - 1) / rasterKHz * rasterKHz;
        for (int k = first; k <= band.toKHz; k += rasterKHz)
            if (!excluded(k, exclusions))
                out << k;
    }
    // Overlapping bands give the same points twice; sorting and dropping adjacent duplicates
    // leaves an ascending list without repeats.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

QList<KHzRange> FrequencyCoordination::scanExclusions(const QList<QPointF> &points, double aboveDbm)
{
    QList<QPointF> sorted = points;
    std::sort(sorted.begin(), sorted.end(), [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); });
    QList<KHzRange> out;
    const qsizetype n = sorted.size();
    for (qsizetype i = 0; i < n;) {
        // Only a level strictly above counts; a NaN level compares false and counts as below.
        if (!(sorted.at(i).y() > aboveDbm)) {
            ++i;
            continue;
        }
        qsizetype last = i;
        while (last + 1 < n && sorted.at(last + 1).y() > aboveDbm)
            ++last;
        // In whole Hz, rounded once: 512.075 MHz times 1000 is 512075.00000000006, and a ceiling
        // of that would leave the run's own edge point out. Sums of two points stand for twice
        // their midpoint, so the halving stays exact too.
        const auto hz = [&sorted](qsizetype k) { return qint64(std::llround(sorted.at(k).x() * 1e6)); };
        const auto ceilKHz = [](qint64 doubledHz) { return int((doubledHz + 1999) / 2000); };
        const auto floorKHz = [](qint64 doubledHz) { return int(doubledHz / 2000); };
        // From 512.000 MHz below and 512.075 MHz above, (512000000 + 512075000) / 2000 = 512037.5
        // rounds up to 512038; with no point before the run, the start is the run's first point
        // itself.
        const int from = ceilKHz(i > 0 ? hz(i - 1) + hz(i) : 2 * hz(i));
        // With 512.100 MHz below after the run, (512075000 + 512100000) / 2000 = 512087.5 rounds
        // down to 512087; a midpoint on a whole kHz falls inside the range, which is the tie rule.
        const int to = floorKHz(last + 1 < n ? hz(last) + hz(last + 1) : 2 * hz(last));
        out << KHzRange{from, to};
        i = last + 1;
    }
    return out;
}

CoordinationResult FrequencyCoordination::coordinate(const CoordinationRequest &request)
{
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + request.budget;
    // A tenth of the budget is kept for the backups.
    const Clock::time_point planDeadline = request.backups > 0 ? start + request.budget * 9 / 10 : deadline;
    CoordinationResult result;
    QList<int> fixed = request.fixedKHz;
    QList<int> pool; // every candidate of the request, for the backups

    if (request.receivers.isEmpty()) {
        pool = candidates(request.bands, request.rasterKHz, request.exclusions);
        ImdSearchRequest search{pool, fixed, request.guards, request.count, left(planDeadline)};
        const ImdSearchResult found = ImdSearch::largest(search);
        result.frequenciesKHz = found.frequenciesKHz;
        result.optimal = found.optimal;
    } else {
        // Receivers of the same range and raster form one group; narrowest range first.
        using Key = std::tuple<int, int, int, int>; // width, from, to, raster
        // std::map orders the tuples by width first, then start, end and raster, so the loop runs
        // from the narrowest range up and equal widths go by lower start.
        std::map<Key, QList<qsizetype>> groups;
        for (qsizetype r = 0; r < request.receivers.size(); ++r) {
            const CoordinationReceiver &rx = request.receivers.at(r);
            groups[Key{rx.range.toKHz - rx.range.fromKHz, rx.range.fromKHz, rx.range.toKHz, rx.rasterKHz}] << r;
        }
        result.receiverKHz = QList<int>(request.receivers.size(), 0);
        bool allServed = true;
        bool allProven = true;
        qsizetype groupsLeft = qsizetype(groups.size());
        for (const auto &[key, members] : groups) {
            const auto [width, from, to, raster] = key;
            QList<KHzRange> within;
            // With no bands, the receiver's range is the only limit; otherwise only the parts of
            // bands overlapping it, clipped to it.
            if (request.bands.isEmpty()) {
                within << KHzRange{from, to};
            } else {
                for (const KHzRange &band : request.bands)
                    if (band.fromKHz <= to && band.toKHz >= from)
                        within << KHzRange{std::max(band.fromKHz, from), std::min(band.toKHz, to)};
            }
            const QList<int> own = candidates(within, raster, request.exclusions);
            pool += own;
            // What is left of the plan time is split evenly over this group and those after it
            // (the post-decrement counts this one). With 900 ms left and three groups this group
            // gets 300 ms, and time it does not use passes on.
            const auto share = left(planDeadline) / std::max<qsizetype>(1, groupsLeft--);
            ImdSearchRequest search{own, fixed, request.guards, int(members.size()), share};
            const ImdSearchResult found = ImdSearch::largest(search);
            // The i-th frequency found goes to the i-th member in request order; members beyond
            // what was found keep 0.
            for (qsizetype i = 0; i < found.frequenciesKHz.size(); ++i)
                result.receiverKHz[members.at(i)] = found.frequenciesKHz.at(i);
            result.frequenciesKHz += found.frequenciesKHz;
            fixed += found.frequenciesKHz;
            allServed = allServed && found.frequenciesKHz.size() == members.size();
            allProven = allProven && found.optimal;
        }
        std::sort(result.frequenciesKHz.begin(), result.frequenciesKHz.end());
        // Groups served one after another are each the best for what the earlier ones left;
        // together that is proven only when every receiver has a frequency or there was one group.
        result.optimal = allServed || (groups.size() == 1 && allProven);
    }

    if (request.backups > 0) {
        QList<int> rest;
        for (int k : pool)
            if (!result.frequenciesKHz.contains(k))
                rest << k;
        // Searched clear of the fixed carriers and the whole plan, among candidates the plan did
        // not use, with all the time that remains.
        ImdSearchRequest search{rest, request.fixedKHz + result.frequenciesKHz, request.guards, request.backups, left(deadline)};
        result.backupsKHz = ImdSearch::largest(search).frequenciesKHz;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

std::optional<NearestProduct> FrequencyCoordination::nearestProduct(int kHz, const QList<int> &others, const ImdGuards &guards)
{
    std::optional<NearestProduct> best;
    // The list of sources is made only for a product nearer than the best so far (the loops look
    // at n cubed products).
    auto consider = [&](int product, int guard, const char *kind, int x, int y, std::optional<int> z) {
        const int margin = std::abs(product - kHz) - guard;
        // Only a strictly smaller margin replaces the best, so on a tie the first product found
        // stays.
        if (best && margin >= best->marginKHz)
            return;
        QList<int> sources{x, y};
        if (z)
            sources << *z;
        best = NearestProduct{product, QString::fromLatin1(kind), std::move(sources), margin};
    };
    const qsizetype n = others.size();
    // 2x - y and 3x - 2y are not symmetric, so both orders of each pair are taken. With others
    // 499000 and 498000 and kHz 500000, 2 * 499000 - 498000 = 500000 gives a margin of minus the
    // third-order guard.
    for (qsizetype a = 0; a < n; ++a) {
        for (qsizetype b = 0; b < n; ++b) {
            if (a == b)
                continue;
            const int x = others.at(a);
            const int y = others.at(b);
            consider(2 * x - y, guards.thirdOrderKHz, "3rd order", x, y, std::nullopt);
            consider(3 * x - 2 * y, guards.fifthOrderKHz, "5th order", x, y, std::nullopt);
            // x + y is symmetric, so each unordered pair is taken once, with every other carrier
            // subtracted.
            if (b < a)
                continue;
            for (qsizetype c = 0; c < n; ++c)
                if (c != a && c != b)
                    consider(x + y - others.at(c), guards.threeTxKHz, "3 transmitters", x, y, others.at(c));
        }
    }
    return best;
}
