#pragma once

// The product and its floor timed in turn, product then floor then product,
// so that a machine whose speed drifts moves both alike: each pair gives one
// ratio, and the figures are the median and the spread of those.

#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

struct Spread {
    double median = 0, low = 0, high = 0;
};

inline Spread SpreadOf(std::vector<double> v) {
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

// How many pairs to take: QUORREL_BENCH_PAIRS, or the given number.
inline int PairCount(int otherwise) {
    const int asked = qEnvironmentVariableIntValue("QUORREL_BENCH_PAIRS");
    return asked > 0 ? asked : otherwise;
}

struct PairFigures {
    Spread product, floor, ratio;
    int pairs = 0;
};

// Each function does its work once (its set-up untimed, as it chooses) and
// returns the seconds its work took, or a negative number when it failed.
inline PairFigures Interleave(int pairs, const std::function<double()>& product,
                              const std::function<double()>& floor) {
    std::vector<double> a, b, ratios;
    for (int i = 0; i < pairs; ++i) {
        // Which goes first changes from pair to pair.
        double p = 0, f = 0;
        if (i % 2 == 0) {
            p = product();
            f = floor();
        } else {
            f = floor();
            p = product();
        }
        if (p <= 0 || f <= 0)
            return {};
        a.push_back(p);
        b.push_back(f);
        ratios.push_back(p / f);
    }
    return {SpreadOf(a), SpreadOf(b), SpreadOf(ratios), pairs};
}

// "whole run  41.90 ms (40.00 to 44.80)  floor 28.70 ms (...)  ratio 1.46 (1.40 to 1.55), 15 pairs"
inline bool PrintPairs(const char* what, const PairFigures& f, double scale, const char* unit) {
    if (f.pairs == 0) {
        std::printf("%-28s failed: figures would mean nothing\n", what);
        return false;
    }
    std::printf("%-28s %9.3f %s (%.3f to %.3f)  floor %9.3f %s (%.3f to %.3f)  ratio %.2f "
                "(%.2f to %.2f), %d pairs\n",
                what, f.product.median * scale, unit, f.product.low * scale,
                f.product.high * scale, f.floor.median * scale, unit, f.floor.low * scale,
                f.floor.high * scale, f.ratio.median, f.ratio.low,
                f.ratio.high, f.pairs);
    return true;
}
