// The grid of depthup-tune and the ranking of its settings by their score
// totals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "score/frame_scores.h"

namespace tuning {

struct Setting {
    int32_t supportSize, sigmaI, sigmaS, relaxation;  // K, sigma I, sigma S, R
};

// Every combination of the four lists, K outermost and R innermost.
std::vector<Setting> gridOf(const std::vector<int32_t> &k, const std::vector<int32_t> &sigmaI,
                            const std::vector<int32_t> &sigmaS, const std::vector<int32_t> &r);

// The measures a ranking can go by, in the order that breaks ties.
enum class Measure { rmse, mae, bad1, bad3, edge };
constexpr Measure measureOrder[] = {Measure::rmse, Measure::mae, Measure::bad1, Measure::bad3, Measure::edge};

inline const char *measureName(Measure m)
{
    static const char *const names[] = {"rmse", "mae", "bad1", "bad3", "edge"};
    return names[static_cast<int>(m)];
}

bool parseMeasure(const std::string &text, Measure *m);

// Every setting is scored on the same pixels, so each measure orders as
// its integer total: no rounding can make two settings tie or not.
uint64_t totalOf(const evalmetrics::ErrorTotals &t, Measure m);

struct Outcome {
    Setting setting;
    size_t gridIndex;  // the last tie-break: the grid's order
    evalmetrics::ErrorTotals totals;
};

// Best first: by `by`, then by the other measures in measureOrder, then by
// the grid's order.
void rankOutcomes(std::vector<Outcome> &outcomes, Measure by);

}  // namespace tuning
