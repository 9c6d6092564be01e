#pragma once

#include "imd_coordinator.h"

#include <QList>

#include <chrono>
#include <cstdint>

// The largest set of candidate carriers that is compatible (ImdCoordinator's definition) with a
// list of fixed carriers, found within a time budget. Pure code, in whole kHz.
//
// Method: a branch and bound over the candidates in ascending order.
//  - A node is a compatible set S (candidates taken in ascending order) and the bitset P of the
//    candidates above its highest member that can still join it: a candidate d is in P when
//    S + fixed + d has no conflict that involves d.
//  - Every conflict that d could meet is "d lies in an interval": within a guard of a product of
//    the set (2a-b, 3a-2b, a+b-c, or within the carrier guard of a carrier), or d's own products
//    2d-a, 3d-2a, 3a-2d landing near a carrier b, which put |2d-(a+b)|, |3d-(2a+b)| or
//    |2d-(3a-b)| under the guard. A product of d with two carriers (d+a-b near c) is always also
//    a product of the set near d. So when c joins, the candidates in the intervals made by c with
//    the carriers already there are cleared from P, and P stays exact without re-checking anyone.
//    The intervals that c makes with the fixed carriers alone are worked out once per candidate.
//  - Bound: whatever still joins lies in P and keeps the carrier spacing, and the most carriers
//    of P that keep it is counted by taking the lowest, then the lowest at least one spacing
//    above it, and so on (exact for spacing alone). A branch whose set plus that count cannot
//    beat the best set found is cut, and so are the branches to its right, whose P is smaller.
//  - Children are tried lowest first, so the first descent is the greedy lowest-first answer,
//    and every later improvement is a better one.
// The answer is proven optimal when the whole tree was walked (or cut), or when maxCount
// carriers were found; a search stopped by its budget says so and keeps the best set found.
struct ImdSearchRequest {
    QList<int> candidatesKHz; // any order; duplicates count once
    QList<int> fixedKHz;      // carriers that stay; conflicts among them alone are not the search's
    ImdGuards guards;
    int maxCount = 0;         // stop at this many (proven enough); 0 = as many as there are
    std::chrono::milliseconds budget{1000};
};

struct ImdSearchResult {
    QList<int> frequenciesKHz; // ascending; compatible with the fixed carriers and each other
    bool optimal = false;      // no larger compatible set (up to maxCount) exists among the candidates
    double seconds = 0.0;      // the whole search
    double foundSeconds = 0.0; // until the set answered was found
    std::int64_t nodes = 0;    // sets tried
};

class ImdSearch {
public:
    static ImdSearchResult largest(const ImdSearchRequest &request);
};
