// The grid of depthup-tune and the ranking of its settings. Header-only,
// shared by depthup-tune and its test, like eval_metrics.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "eval_metrics.h"

namespace tuning {

struct Setting {
    int32_t supportSize, sigmaI, sigmaS, relaxation;  // K, sigma I, sigma S, R
};

// Every combination of the four lists, K outermost and R innermost.
inline std::vector<Setting> gridOf(const std::vector<int32_t> &k, const std::vector<int32_t> &sigmaI,
                                   const std::vector<int32_t> &sigmaS, const std::vector<int32_t> &r)
{
    std::vector<Setting> grid;
    for (int32_t a : k)
        for (int32_t b : sigmaI)
            for (int32_t c : sigmaS)
                for (int32_t d : r)
                    grid.push_back({a, b, c, d});
    return grid;
}

// The measures a ranking can go by, in the order that breaks ties.
enum class Measure { rmse, mae, bad1, bad3, edge };
constexpr Measure measureOrder[] = {Measure::rmse, Measure::mae, Measure::bad1, Measure::bad3, Measure::edge};

inline const char *measureName(Measure m)
{
    static const char *const names[] = {"rmse", "mae", "bad1", "bad3", "edge"};
    return names[static_cast<int>(m)];
}

inline bool parseMeasure(const std::string &text, Measure *m)
{
    for (Measure candidate : measureOrder)
        if (text == measureName(candidate)) {
            *m = candidate;
            return true;
        }
    return false;
}

// Every setting is scored on the same pixels, so each measure orders as
// its integer total: no rounding can make two settings tie or not.
inline uint64_t totalOf(const evalmetrics::ErrorTotals &t, Measure m)
{
    switch (m) {
    case Measure::rmse:
        return t.sumSquared;
    case Measure::mae:
        return t.sumAbsolute;
    case Measure::bad1:
        return t.over1;
    case Measure::bad3:
        return t.over3;
    case Measure::edge:
        return t.edgeOver1;
    }
    return 0;
}

struct Outcome {
    Setting setting;
    size_t gridIndex;  // the last tie-break: the grid's order
    evalmetrics::ErrorTotals totals;
};

// Best first: by `by`, then by the other measures in measureOrder, then by
// the grid's order.
inline void rankOutcomes(std::vector<Outcome> &outcomes, Measure by)
{
    std::vector<Measure> keys{by};
    for (Measure m : measureOrder)
        if (m != by)
            keys.push_back(m);
    std::sort(outcomes.begin(), outcomes.end(), [&](const Outcome &a, const Outcome &b) {
        for (Measure m : keys) {
            const uint64_t x = totalOf(a.totals, m), y = totalOf(b.totals, m);
            if (x != y)
                return x < y;
        }
        return a.gridIndex < b.gridIndex;
    });
}

}  // namespace tuning
