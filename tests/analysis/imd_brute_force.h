#pragma once

// The definition of a compatible plan, by trying every pair and triple, without the engine's
// shortcuts: the reference the coordinator and the search are checked against.

#include "providers/imd_coordinator.h"

#include <QList>

#include <cstdlib>

namespace ImdBruteForce {

// Whether adding c to set (fixed plus accepted so far) creates a conflict.
inline bool conflict(const QList<int> &set, int c, const ImdGuards &g)
{
    QList<int> all = set;
    all.append(c);
    const int n = int(all.size());
    const int ci = n - 1;
    for (int s = 0; s < ci; ++s)
        if (std::abs(all[s] - c) < g.carrierKHz)
            return true;
    // v is hit; x, y (and z) make the product; c must take part as one of them.
    for (int v = 0; v < n; ++v)
        for (int x = 0; x < n; ++x)
            for (int y = 0; y < n; ++y) {
                if (x == y || v == x || v == y)
                    continue;
                const bool withC = v == ci || x == ci || y == ci;
                if (withC && std::abs(2 * all[x] - all[y] - all[v]) < g.thirdOrderKHz)
                    return true;
                if (withC && std::abs(3 * all[x] - 2 * all[y] - all[v]) < g.fifthOrderKHz)
                    return true;
                if (x > y)
                    continue;
                for (int z = 0; z < n; ++z) {
                    if (z == x || z == y || z == v || !(withC || z == ci))
                        continue;
                    if (std::abs(all[x] + all[y] - all[z] - all[v]) < g.threeTxKHz)
                        return true;
                }
            }
    return false;
}

// Whether the plan lives with the fixed carriers: no conflict that involves a carrier of the plan
// (conflicts among the fixed carriers alone are theirs). Every conflict is found when the last of
// its plan carriers joins.
inline bool compatible(const QList<int> &fixed, const QList<int> &plan, const ImdGuards &g)
{
    QList<int> set = fixed;
    for (int c : plan) {
        if (conflict(set, c, g))
            return false;
        set << c;
    }
    return true;
}

} // namespace ImdBruteForce
