#pragma once

#include "imd_search.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <optional>

// A frequency plan for a show: the bands to use, what to keep out of (ranges, occupied TV
// channels, carriers measured in a scan), the carriers that stay, and either a number of
// frequencies on one raster or one frequency per receiver within its own tuning range. Pure code,
// in whole kHz; the search is ImdSearch.
struct KHzRange {
    int fromKHz = 0; // inclusive
    int toKHz = 0;   // inclusive
    bool contains(int kHz) const { return kHz >= fromKHz && kHz <= toKHz; }
    bool operator==(const KHzRange &) const = default;
};

// A receiver to be given a frequency: a multiple of rasterKHz within its range.
struct CoordinationReceiver {
    KHzRange range;
    int rasterKHz = 25;
};

struct CoordinationRequest {
    QList<KHzRange> bands;      // where frequencies may go (with receivers: further limited by each range)
    int rasterKHz = 25;         // the raster of the bands when no receiver is given
    QList<KHzRange> exclusions; // no frequency or backup inside
    QList<int> fixedKHz;        // carriers that stay where they are
    ImdGuards guards;
    int count = 0;              // without receivers: frequencies wanted, 0 = as many as fit
    // With receivers: one frequency each, the narrowest ranges served first (see coordinate()).
    QList<CoordinationReceiver> receivers;
    int backups = 0;            // extra frequencies, not assigned, clear of the plan and of each other
    std::chrono::milliseconds budget{1000};
};

struct CoordinationResult {
    QList<int> frequenciesKHz; // the plan, ascending
    QList<int> receiverKHz;    // with receivers: per receiver in request order, 0 = none found
    QList<int> backupsKHz;     // ascending
    // The plan is as large as it can be: all wanted were found, or the search proved that no
    // larger plan exists. Never true on a guess.
    bool optimal = false;
    double seconds = 0.0;
};

// The product of other carriers that comes nearest a carrier, for the coordinator's screen.
struct NearestProduct {
    int productKHz = 0;
    QString kind;    // "3rd order", "5th order", "3 transmitters"
    QList<int> sourcesKHz;
    int marginKHz = 0; // distance to the carrier less the guard of that kind: below 0 is a conflict
};

class FrequencyCoordination {
public:
    // Receivers are served in groups of the same range and raster, the narrowest range first:
    // each group is one search among its own candidates with the frequencies given to the groups
    // before it fixed, and the budget is shared among the groups still to go (a tenth is kept
    // for the backups when they are asked for). The plan, the fixed carriers and the backups
    // together are compatible, so any backup can replace any frequency of the plan.
    static CoordinationResult coordinate(const CoordinationRequest &request);

    // The raster points of the bands (multiples of rasterKHz), outside every exclusion, ascending.
    static QList<int> candidates(const QList<KHzRange> &bands, int rasterKHz, const QList<KHzRange> &exclusions);

    // Exclusions from a scan (x = MHz, y = dBm, any order): a frequency is excluded when the scan
    // point nearest to it is above aboveDbm (on a tie, when either is). Each run of neighbouring
    // points above the level becomes one range reaching halfway to the points below the level
    // beside it; a run at an end of the scan reaches that end. Beyond the scan nothing is excluded.
    static QList<KHzRange> scanExclusions(const QList<QPointF> &points, double aboveDbm);

    // Among the 3rd-order (2a-b), 5th-order (3a-2b) and three-transmitter (a+b-c) products of
    // others, the one with the smallest margin to kHz; none when others hold fewer than two.
    static std::optional<NearestProduct> nearestProduct(int kHz, const QList<int> &others, const ImdGuards &guards = {});
};
