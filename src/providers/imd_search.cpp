#include "imd_search.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace {

using Word = std::uint64_t;
using Clock = std::chrono::steady_clock;

int floorDiv(int a, int k) { return a >= 0 ? a / k : -((-a + k - 1) / k); }
int ceilDiv(int a, int k) { return -floorDiv(-a, k); }

// One search: the candidates (sorted, each compatible with the fixed carriers alone), the
// per-candidate masks of what the fixed carriers forbid together with it, and the stack of
// remaining-candidate bitsets, one per depth.
class Search {
public:
    // The deadline is each run's own.
    Search(std::vector<int> candidates, std::vector<int> fixed, const ImdGuards &guards, int maxCount)
        : _cand(std::move(candidates)), _fixed(std::move(fixed)), _g(guards), _maxCount(maxCount)
    {
        _m = int(_cand.size());
        _w = (_m + 63) / 64;
        if (_m == 0)
            return;
        _atOrAbove.resize(std::size_t(_cand.back() - _cand.front() + 1));
        for (int i = 0, k = _cand.front(); k <= _cand.back(); ++k) {
            while (_cand[std::size_t(i)] < k)
                ++i;
            _atOrAbove[std::size_t(k - _cand.front())] = i;
        }
        _spacingNext.resize(std::size_t(_m));
        for (int i = 0; i < _m; ++i)
            _spacingNext[std::size_t(i)] = std::max(i + 1, indexAtOrAbove(_cand[std::size_t(i)] + _g.carrierKHz));
        if (!_fixed.empty())
            _buildFixedMasks();
        // One bitset per depth, and a set is never deeper than the longest chain of candidates
        // the carrier spacing allows (about 1,400 over 470-952 MHz, whatever the raster).
        int deepest = 0;
        for (int i = 0; i < _m; i = _spacingNext[std::size_t(i)])
            ++deepest;
        _stack.assign(std::size_t(deepest + 2) * std::size_t(_w), 0);
    }

    void run(Clock::time_point deadline)
    {
        _deadline = deadline;
        _stopped = false;
        if (_m == 0) {
            _complete = true;
            return;
        }
        Word *root = _stack.data();
        for (int i = 0; i < _m; ++i)
            root[i / 64] |= Word(1) << (i % 64);
        _branch(0);
        _complete = !_stopped;
    }

    // Russian dolls: for each start index i from the top down, the largest set within the
    // candidates from i on (_suffixBest[i]); it is _suffixBest[i + 1] or one more, so each step
    // only looks for one set of that size whose lowest member is i, and cuts any branch that the
    // counts already worked out above it show cannot reach it.
    void runDolls(Clock::time_point deadline)
    {
        _deadline = deadline;
        _stopped = false;
        if (_m == 0) {
            _complete = true;
            return;
        }
        _suffixBest.assign(std::size_t(_m + 1), 0);
        for (int i = _m - 1; i >= 0; --i) {
            const int target = _suffixBest[std::size_t(i + 1)] + 1;
            Word *root = _stack.data();
            std::fill(root, root + _w, ~Word(0));
            clearBits(root, 0, i);
            clearBits(root, _m, _w * 64);
            _found = false;
            _target = target;
            _dollBranch(0);
            if (_stopped && !_found)
                return;
            _suffixBest[std::size_t(i)] = _found ? target : target - 1;
            _dollsFrom = i;
            if (_found && target > int(_best.size())) {
                _best = _dollSet;
                _foundAt = Clock::now();
            }
            if (_maxCount > 0 && int(_best.size()) >= _maxCount) {
                _reachedMax = true;
                return;
            }
            _stopped = false;
        }
        _complete = true;
    }

    std::vector<int> best() const
    {
        std::vector<int> out;
        for (int i : _best)
            out.push_back(_cand[std::size_t(i)]);
        return out;
    }
    bool proven() const { return _complete || _reachedMax; }
    std::int64_t nodes() const { return _nodes; }
    Clock::time_point foundAt() const { return _foundAt; }

private:
    int indexAtOrAbove(int kHz) const
    {
        if (kHz <= _cand.front())
            return 0;
        if (kHz > _cand.back())
            return _m;
        return _atOrAbove[std::size_t(kHz - _cand.front())];
    }

    static void clearBits(Word *p, int from, int to) // [from, to)
    {
        while (from < to) {
            const int w = from / 64;
            const int lo = from % 64;
            const int hi = std::min(64, lo + (to - from));
            const Word bits = hi - lo == 64 ? ~Word(0) : ((Word(1) << (hi - lo)) - 1) << lo;
            p[w] &= ~bits;
            from += hi - lo;
        }
    }

    // Clears the candidates d (at index minIndex or above) with |k d - q| < guard. Most products
    // of a new carrier with lower ones land below it: they are let go after one comparison.
    template <int k>
    void forbid(Word *p, int minIndex, int q, int guard) const
    {
        if (guard <= 0 || minIndex >= _m)
            return;
        const int hi = k == 1 ? q + guard - 1 : ceilDiv(q + guard, k) - 1;
        if (hi < _cand[std::size_t(minIndex)])
            return;
        const int lo = k == 1 ? q - guard + 1 : floorDiv(q - guard, k) + 1;
        if (lo > _cand.back() || hi < lo)
            return;
        clearBits(p, std::max(minIndex, indexAtOrAbove(lo)), indexAtOrAbove(hi + 1));
    }

    // Every interval that carrier c and carrier a make for a third carrier d (with the carrier
    // guard left to the caller).
    void forbidPair(Word *p, int minIndex, int c, int a) const
    {
        const int g3 = _g.thirdOrderKHz;
        const int g5 = _g.fifthOrderKHz;
        forbid<1>(p, minIndex, 2 * c - a, g3); // 2c - a near d
        forbid<1>(p, minIndex, 2 * a - c, g3); // 2a - c near d
        forbid<2>(p, minIndex, c + a, g3);     // 2d - c near a, 2d - a near c
        forbid<1>(p, minIndex, 3 * c - 2 * a, g5);
        forbid<1>(p, minIndex, 3 * a - 2 * c, g5);
        forbid<3>(p, minIndex, 2 * c + a, g5); // 3d - 2c near a
        forbid<3>(p, minIndex, 2 * a + c, g5); // 3d - 2a near c
        forbid<2>(p, minIndex, 3 * c - a, g5); // 3c - 2d near a
        forbid<2>(p, minIndex, 3 * a - c, g5); // 3a - 2d near c
    }

    // The three-transmitter intervals of c with the pair a, b: c + a - b, c + b - a, a + b - c.
    void forbidTriple(Word *p, int minIndex, int c, int a, int b) const
    {
        forbid<1>(p, minIndex, c + a - b, _g.threeTxKHz);
        forbid<1>(p, minIndex, c + b - a, _g.threeTxKHz);
        forbid<1>(p, minIndex, a + b - c, _g.threeTxKHz);
    }

    // Per candidate, the candidates above it that the fixed carriers forbid together with it
    // (stored from the candidate's own word on).
    void _buildFixedMasks()
    {
        _maskOffset.resize(std::size_t(_m));
        std::size_t total = 0;
        for (int i = 0; i < _m; ++i) {
            _maskOffset[std::size_t(i)] = total;
            total += std::size_t(_w - i / 64);
        }
        _masks.assign(total, ~Word(0));
        std::vector<Word> scratch(static_cast<std::size_t>(_w));
        for (int i = 0; i < _m; ++i) {
            std::fill(scratch.begin(), scratch.end(), ~Word(0));
            const int c = _cand[std::size_t(i)];
            const int minIndex = _spacingNext[std::size_t(i)];
            for (std::size_t a = 0; a < _fixed.size(); ++a) {
                forbidPair(scratch.data(), minIndex, c, _fixed[a]);
                for (std::size_t b = 0; b < a; ++b)
                    forbidTriple(scratch.data(), minIndex, c, _fixed[a], _fixed[b]);
            }
            std::copy(scratch.begin() + i / 64, scratch.end(), _masks.begin() + std::ptrdiff_t(_maskOffset[std::size_t(i)]));
        }
    }

    int nextBit(const Word *p, int from) const
    {
        if (from >= _m)
            return -1;
        int w = from / 64;
        Word word = p[w] & (~Word(0) << (from % 64));
        while (word == 0) {
            if (++w >= _w)
                return -1;
            word = p[w];
        }
        return w * 64 + std::countr_zero(word);
    }

    // How many candidates of p from index `from` on keep the carrier spacing, counted up to limit.
    int fit(const Word *p, int from, int limit) const
    {
        int count = 0;
        for (int i = nextBit(p, from); i >= 0 && count < limit; i = nextBit(p, _spacingNext[std::size_t(i)]))
            ++count;
        return count;
    }

    // q = the candidates of p that can still join once candidate i joins the chosen ones.
    void _expand(const Word *p, Word *q, int i) const
    {
        const int c = _cand[std::size_t(i)];
        const int minIndex = _spacingNext[std::size_t(i)];
        const int firstWord = minIndex / 64;
        std::fill(q, q + firstWord, Word(0));
        if (_masks.empty()) {
            std::copy(p + firstWord, p + _w, q + firstWord);
        } else {
            const Word *mask = _masks.data() + _maskOffset[std::size_t(i)] - std::size_t(i / 64);
            for (int w = firstWord; w < _w; ++w)
                q[w] = p[w] & mask[w];
        }
        if (firstWord < _w)
            q[firstWord] &= ~Word(0) << (minIndex % 64);
        // The intervals c makes with the chosen carriers (and with a chosen and a fixed one).
        for (std::size_t s = 0; s < _chosen.size(); ++s) {
            const int a = _cand[std::size_t(_chosen[s])];
            forbidPair(q, minIndex, c, a);
            for (int f : _fixed)
                forbidTriple(q, minIndex, c, a, f);
            for (std::size_t t = 0; t < s; ++t)
                forbidTriple(q, minIndex, c, a, _cand[std::size_t(_chosen[t])]);
        }
    }

    void _branch(int depth)
    {
        const Word *p = _stack.data() + std::size_t(depth) * std::size_t(_w);
        Word *q = _stack.data() + std::size_t(depth + 1) * std::size_t(_w);
        for (int i = nextBit(p, 0); i >= 0; i = nextBit(p, i + 1)) {
            if ((++_nodes & 1023) == 0 && Clock::now() >= _deadline) {
                _stopped = true;
                return;
            }
            const int bestSize = int(_best.size());
            if (i >= _dollsFrom && depth + _suffixBest[std::size_t(i)] <= bestSize)
                return;
            if (depth + fit(p, i, bestSize - depth + 1) <= bestSize)
                return; // nor can any branch to the right, whose candidates are fewer
            _expand(p, q, i);
            _chosen.push_back(i);
            if (int(_chosen.size()) > bestSize) {
                _best = _chosen;
                _foundAt = Clock::now();
                if (_maxCount > 0 && int(_best.size()) >= _maxCount) {
                    _reachedMax = true;
                    _stopped = true; // nothing better is wanted
                    return;
                }
            }
            _branch(depth + 1);
            _chosen.pop_back();
            if (_stopped)
                return;
        }
    }

    bool _dollBranch(int depth)
    {
        const Word *p = _stack.data() + std::size_t(depth) * std::size_t(_w);
        Word *q = _stack.data() + std::size_t(depth + 1) * std::size_t(_w);
        for (int i = nextBit(p, 0); i >= 0; i = nextBit(p, i + 1)) {
            if ((++_nodes & 1023) == 0 && Clock::now() >= _deadline) {
                _stopped = true;
                return false;
            }
            const int need = _target - depth;
            // (the root holds the start alone: nothing to count there)
            if (depth > 0 && (_suffixBest[std::size_t(i)] < need || fit(p, i, need) < need))
                return false;
            _expand(p, q, i);
            _chosen.push_back(i);
            if (depth + 1 == _target) {
                _found = true;
                _dollSet = _chosen;
                _chosen.pop_back();
                return true;
            }
            const bool found = _dollBranch(depth + 1);
            _chosen.pop_back();
            if (found || _stopped || depth == 0)
                return found; // the root tries its start only
        }
        return false;
    }

    std::vector<int> _suffixBest;
    int _dollsFrom = 1 << 30; // _suffixBest is known from this index on
    std::vector<int> _dollSet;
    int _target = 0;
    bool _found = false;
    std::vector<int> _cand;
    std::vector<int> _fixed;
    ImdGuards _g;
    int _maxCount = 0;
    Clock::time_point _deadline;
    int _m = 0;
    int _w = 0;
    std::vector<int> _atOrAbove;   // per kHz from the lowest candidate: the first index at or above
    std::vector<int> _spacingNext; // per candidate: the first index one carrier spacing above it
    std::vector<std::size_t> _maskOffset;
    std::vector<Word> _masks;
    std::vector<Word> _stack;
    std::vector<int> _chosen;
    std::vector<int> _best;
    std::int64_t _nodes = 0;
    Clock::time_point _foundAt = Clock::now();
    bool _stopped = false;
    bool _complete = false;
    bool _reachedMax = false;
};

} // namespace

ImdSearchResult ImdSearch::largest(const ImdSearchRequest &request)
{
    const Clock::time_point start = Clock::now();
    ImdSearchResult result;

    // Candidates that live with the fixed carriers alone, ascending, once each.
    ImdCoordinator fixedSet(request.guards);
    for (int f : request.fixedKHz)
        fixedSet.addFixed(f);
    std::vector<int> candidates(request.candidatesKHz.cbegin(), request.candidatesKHz.cend());
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::erase_if(candidates, [&fixedSet](int c) { return fixedSet.check(c).has_value(); });

    Search search(std::move(candidates), std::vector<int>(request.fixedKHz.cbegin(), request.fixedKHz.cend()),
                  request.guards, request.maxCount);
    // The dolls first, for a small share of the budget (at most a quarter second: the counts of
    // wider suffixes cost more than the main search gains from them): they count the upper candidates exactly,
    // which cuts the tail of every branch of the main search; then the main search, from the
    // lowest candidate, for the rest. Either one that completes proves its answer.
    const auto budget = std::chrono::duration_cast<Clock::duration>(request.budget);
    search.runDolls(start + std::min<Clock::duration>(budget * 15 / 100, std::chrono::milliseconds(250)));
    if (!search.proven())
        search.run(start + budget);
    for (int k : search.best())
        result.frequenciesKHz << k;
    result.optimal = search.proven();
    result.nodes = search.nodes();
    result.foundSeconds = std::chrono::duration<double>(search.foundAt() - start).count();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}
