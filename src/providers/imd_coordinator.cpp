/*
 * Checks carriers for spacing and intermodulation clashes against a growing set. Each added
 * carrier appends its 3rd-order, 5th-order and three-transmitter products with every earlier
 * carrier to three per-kind vectors kept ascending. Each product holds the indices of the carriers
 * that form it, and a sorted (kHz, index) list mirrors the carriers. A check then looks only at
 * the narrow window of products and carriers within a guard of the frequency. The static
 * coordinate adds candidates greedily in the given order; the static conflicts lists every clash
 * inside a fixed set.
 */
#include "imd_coordinator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Products are generated per kind into a scratch vector, sorted, then merged into the kept one.
template <typename T>
void mergeSorted(std::vector<T> &into, std::vector<T> &fresh)
{
    if (fresh.empty())
        return;
    // Needs into already ascending: the fresh block is sorted, appended and merged in place, so
    // into stays ascending, and clearing fresh keeps its capacity for the next kind.
    std::sort(fresh.begin(), fresh.end());
    const auto middle = into.insert(into.end(), fresh.begin(), fresh.end());
    std::inplace_merge(into.begin(), middle, into.end());
    fresh.clear();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ImdConflict

QString ImdConflict::text() const
{
    const QString victim = ImdCoordinator::mhzText(victimKHz) + QStringLiteral(": ");
    auto src = [this](int i) { return i < sourcesKHz.size() ? ImdCoordinator::mhzText(sourcesKHz.at(i)) : QString(); };
    auto ascendingPair = [this]() {
        // value() gives 0 for a missing source; the doubled and subtracted carriers are shown in
        // ascending order, not by role.
        const int lo = std::min(sourcesKHz.value(0), sourcesKHz.value(1));
        const int hi = std::max(sourcesKHz.value(0), sourcesKHz.value(1));
        return ImdCoordinator::mhzText(lo) + QStringLiteral(" and ") + ImdCoordinator::mhzText(hi);
    };
    switch (kind) {
    case Kind::carrierSpacing:
        return victim + QStringLiteral("within %1 kHz of %2").arg(guardKHz).arg(src(0));
    case Kind::thirdOrder:
        return victim + QStringLiteral("3rd-order product of ") + ascendingPair();
    case Kind::fifthOrder:
        return victim + QStringLiteral("5th-order product of ") + ascendingPair();
    case Kind::threeTransmitter:
        // The two summed carriers, then the subtracted one, as sourcesOf orders them.
        return victim + QStringLiteral("3-transmitter product of %1 + %2 - %3").arg(src(0), src(1), src(2));
    case Kind::ownThirdOrder:
        return victim + QStringLiteral("its 3rd-order product with %1 falls on %2").arg(src(0), ImdCoordinator::mhzText(hitKHz));
    case Kind::ownFifthOrder:
        return victim + QStringLiteral("its 5th-order product with %1 falls on %2").arg(src(0), ImdCoordinator::mhzText(hitKHz));
    }
    return victim;
}

// ---------------------------------------------------------------------------------------------
// ImdCoordinator

ImdCoordinator::ImdCoordinator(ImdGuards guards)
    : _guards(guards)
{
}

int ImdCoordinator::toKHz(double mhz)
{
    return int(std::lround(mhz * 1000.0));
}

QString ImdCoordinator::mhzText(int kHz)
{
    // 470025 gives 470.025 and -1500 gives -1.500; the sign is written apart because both parts
    // use the absolute value.
    const int whole = std::abs(kHz) / 1000;
    const int frac = std::abs(kHz) % 1000;
    return (kHz < 0 ? QStringLiteral("-") : QString()) + QString::number(whole) + QLatin1Char('.')
           + QStringLiteral("%1").arg(frac, 3, 10, QLatin1Char('0'));
}

std::size_t ImdCoordinator::productCount() const
{
    return _products[third].size() + _products[fifth].size() + _products[threeTx].size();
}

void ImdCoordinator::addFixed(int kHz)
{
    // Added without any check: fixed carriers stay even when they clash.
    _add(kHz);
}

std::optional<ImdConflict> ImdCoordinator::tryAdd(int kHz)
{
    std::optional<ImdConflict> reason = check(kHz);
    if (!reason)
        _add(kHz);
    return reason;
}

std::optional<ImdConflict> ImdCoordinator::check(int kHz) const
{
    return _check(kHz, -1);
}

void ImdCoordinator::_add(int kHz)
{
    const int n = int(_carriers.size());
    // From 65535 carriers on, a further carrier is not added at all and leaves no products.
    if (n >= std::numeric_limits<std::uint16_t>::max())
        return; // beyond any bus; the indices of the products would wrap
    const auto c = std::uint16_t(n);
    std::vector<Product> fresh;
    fresh.reserve(std::size_t(n) * 2);
    for (int i = 0; i < n; ++i) {
        const int s = _carriers[std::size_t(i)];
        const auto si = std::uint16_t(i);
        // The doubled carrier goes in a, the subtracted one in b.
        fresh.push_back({2 * kHz - s, c, si, 0});
        fresh.push_back({2 * s - kHz, si, c, 0});
    }
    mergeSorted(_products[third], fresh);
    for (int i = 0; i < n; ++i) {
        const int s = _carriers[std::size_t(i)];
        const auto si = std::uint16_t(i);
        fresh.push_back({3 * kHz - 2 * s, c, si, 0});
        fresh.push_back({3 * s - 2 * kHz, si, c, 0});
    }
    mergeSorted(_products[fifth], fresh);
    // Every triple that holds the new carrier once: new + a - b (a, b ordered) and a + b - new
    // (a, b unordered).
    fresh.reserve(std::size_t(n) * std::size_t(n) * 3 / 2);
    // With n earlier carriers this adds n(n - 1) + n(n - 1) / 2 products, a and b always being the
    // summed carriers and c the subtracted one; over all additions each such combination of three
    // carriers is stored exactly once, when the last of them is added.
    for (int i = 0; i < n; ++i) {
        const int a = _carriers[std::size_t(i)];
        for (int j = 0; j < n; ++j) {
            if (j == i)
                continue;
            const int b = _carriers[std::size_t(j)];
            fresh.push_back({kHz + a - b, c, std::uint16_t(i), std::uint16_t(j)});
            if (j > i)
                fresh.push_back({a + b - kHz, std::uint16_t(i), std::uint16_t(j), c});
        }
    }
    mergeSorted(_products[threeTx], fresh);

    _carriers.push_back(kHz);
    const std::pair<int, int> entry{kHz, n};
    // upper_bound keeps the list sorted by frequency, with equal frequencies in the order they
    // were added.
    _sortedCarriers.insert(std::upper_bound(_sortedCarriers.begin(), _sortedCarriers.end(), entry), entry);
}

std::optional<ImdConflict> ImdCoordinator::_nearestCarrier(int kHz, int guard, int skipIndex) const
{
    // A guard of zero or below turns this check off.
    if (guard <= 0)
        return std::nullopt;
    // Covers carriers strictly within guard, kHz - guard + 1 to kHz + guard - 1; index -1 sorts
    // before every real index, so carriers exactly at the lower edge are kept.
    auto it = std::lower_bound(_sortedCarriers.begin(), _sortedCarriers.end(), std::pair<int, int>{kHz - guard + 1, -1});
    std::optional<ImdConflict> best;
    // Starting at guard, only strictly nearer carriers replace the best, so at equal distance the
    // lower frequency wins.
    int bestDistance = guard;
    for (; it != _sortedCarriers.end() && it->first < kHz + guard; ++it) {
        if (it->second == skipIndex)
            continue;
        const int d = std::abs(it->first - kHz);
        if (d < bestDistance) {
            bestDistance = d;
            best = ImdConflict{kHz, ImdConflict::Kind::carrierSpacing, {it->first}, it->first, 0, guard};
        }
    }
    return best;
}

std::optional<ImdConflict> ImdCoordinator::_nearestProduct(int kind, int kHz, int guard, int skipIndex) const
{
    if (guard <= 0)
        return std::nullopt;
    const std::vector<Product> &list = _products[kind];
    auto it = std::lower_bound(list.begin(), list.end(), Product{kHz - guard + 1, 0, 0, 0});
    const Product *best = nullptr;
    int bestDistance = guard;
    for (; it != list.end() && it->kHz < kHz + guard; ++it) {
        // Products formed with the skipped carrier are ignored; c only counts for
        // three-transmitter products.
        if (skipIndex >= 0 && (it->a == skipIndex || it->b == skipIndex || (kind == threeTx && it->c == skipIndex)))
            continue;
        const int d = std::abs(it->kHz - kHz);
        if (d < bestDistance) {
            bestDistance = d;
            best = &*it;
        }
    }
    if (!best)
        return std::nullopt;
    ImdConflict conflict;
    conflict.victimKHz = kHz;
    conflict.productKHz = best->kHz;
    conflict.guardKHz = guard;
    conflict.sourcesKHz = sourcesOf(kind, *best);
    conflict.kind = kind == third ? ImdConflict::Kind::thirdOrder
                    : kind == fifth ? ImdConflict::Kind::fifthOrder
                                    : ImdConflict::Kind::threeTransmitter;
    return conflict;
}

QList<int> ImdCoordinator::sourcesOf(int kind, const Product &p) const
{
    // For 3rd and 5th order, a is the multiplied carrier and b the subtracted one.
    if (kind != threeTx)
        return {_carriers[p.a], _carriers[p.b]};
    // The two summed carriers in ascending order, then the one subtracted.
    const int x = _carriers[p.a];
    const int y = _carriers[p.b];
    return {std::min(x, y), std::max(x, y), _carriers[p.c]};
}

std::optional<ImdConflict> ImdCoordinator::_check(int kHz, int selfIndex) const
{
    // Kinds are tried in a fixed order, and the first kind with a hit is returned even when a
    // later kind has a nearer product.
    if (auto c = _nearestCarrier(kHz, _guards.carrierKHz, selfIndex))
        return c;
    if (auto c = _nearestProduct(third, kHz, _guards.thirdOrderKHz, selfIndex))
        return c;
    if (auto c = _nearestProduct(fifth, kHz, _guards.fifthOrderKHz, selfIndex))
        return c;
    if (auto c = _nearestProduct(threeTx, kHz, _guards.threeTxKHz, selfIndex))
        return c;
    if (selfIndex >= 0)
        return std::nullopt; // the carrier's own products are checked at the carriers they hit

    // Products of kHz with one carrier s that hit a carrier d. 2 s - kHz near d is 2 s - d near
    // kHz (a product of the set, checked above); 2 kHz - s, 3 kHz - 2 s and 3 s - 2 kHz are not.
    std::optional<ImdConflict> best;
    int bestDistance = std::numeric_limits<int>::max();
    // Keeps the own product that lands nearest a carrier of the set, reporting that carrier as the
    // hit.
    auto consider = [&](ImdConflict::Kind kind, int s, int product, int guard) {
        if (guard <= 0)
            return;
        if (auto hit = _nearestCarrier(product, guard, -1)) {
            const int d = std::abs(hit->productKHz - product);
            if (d < bestDistance) {
                bestDistance = d;
                best = ImdConflict{kHz, kind, {s}, product, hit->productKHz, guard};
            }
        }
    };
    for (int s : _carriers)
        consider(ImdConflict::Kind::ownThirdOrder, s, 2 * kHz - s, _guards.thirdOrderKHz);
    // Any own 3rd-order hit is returned ahead of every own 5th-order hit.
    if (best)
        return best;
    for (int s : _carriers) {
        consider(ImdConflict::Kind::ownFifthOrder, s, 3 * kHz - 2 * s, _guards.fifthOrderKHz);
        consider(ImdConflict::Kind::ownFifthOrder, s, 3 * s - 2 * kHz, _guards.fifthOrderKHz);
    }
    return best;
}

QList<ImdCandidateResult> ImdCoordinator::coordinate(const QList<int> &fixedKHz, const QList<int> &candidatesKHz,
                                                     ImdGuards guards)
{
    ImdCoordinator set(guards);
    // Fixed carriers go in first, unchecked; each candidate is then checked against them and
    // against the candidates accepted before it, so the outcome depends on candidate order.
    for (int f : fixedKHz)
        set.addFixed(f);
    QList<ImdCandidateResult> results;
    results.reserve(candidatesKHz.size());
    for (int c : candidatesKHz) {
        std::optional<ImdConflict> reason = set.tryAdd(c);
        results.append(ImdCandidateResult{c, !reason.has_value(), reason});
    }
    return results;
}

QList<ImdConflict> ImdCoordinator::conflicts(const QList<int> &kHz, ImdGuards guards)
{
    ImdCoordinator set(guards);
    for (int f : kHz)
        set.addFixed(f);
    QList<ImdConflict> found;
    auto productKind = [](int kind) {
        return kind == third ? ImdConflict::Kind::thirdOrder
               : kind == fifth ? ImdConflict::Kind::fifthOrder
                               : ImdConflict::Kind::threeTransmitter;
    };
    // Listed in the order third, fifth, threeTx that the kind loop walks.
    const int guardOf[3] = {guards.thirdOrderKHz, guards.fifthOrderKHz, guards.threeTxKHz};
    // Each carrier is taken as the victim of every clash near it, so one carrier can appear many
    // times.
    for (int v = 0; v < int(set._carriers.size()); ++v) {
        const int victim = set._carriers[std::size_t(v)];
        // Pairs once, at the later carrier of the list.
        for (int e = 0; e < v; ++e) {
            const int other = set._carriers[std::size_t(e)];
            // Pairs closer than the carrier guard are reported; a guard of zero or below reports
            // none.
            if (std::abs(other - victim) < guards.carrierKHz)
                found.append(ImdConflict{victim, ImdConflict::Kind::carrierSpacing, {other}, other, 0, guards.carrierKHz});
        }
        for (int kind = third; kind <= threeTx; ++kind) {
            const int guard = guardOf[kind];
            if (guard <= 0)
                continue;
            const std::vector<Product> &list = set._products[kind];
            for (auto it = std::lower_bound(list.begin(), list.end(), Product{victim - guard + 1, 0, 0, 0});
                 it != list.end() && it->kHz < victim + guard; ++it) {
                // Products that use the victim itself are skipped.
                if (it->a == v || it->b == v || (kind == threeTx && it->c == v))
                    continue;
                // Every product within the guard is reported, not only the nearest as in a single
                // check.
                found.append(ImdConflict{victim, productKind(kind), set.sourcesOf(kind, *it), it->kHz, 0, guard});
            }
        }
    }
    return found;
}
