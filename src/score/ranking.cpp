/*
 * Lists the settings to try as the product of four value lists and sorts their scored outcomes,
 * the smallest error total first. rankOutcomes reads the totals through totalOf, so a new Measure
 * needs a case there as well as a place in measureOrder.
 */
#include "score/ranking.h"

#include <algorithm>

namespace tuning {

std::vector<Setting> gridOf(const std::vector<int32_t> &k, const std::vector<int32_t> &sigmaI,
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

bool parseMeasure(const std::string &text, Measure *m)
{
    for (Measure candidate : measureOrder)
        if (text == measureName(candidate)) {
            *m = candidate;
            return true;
        }
    // On an unknown name *m is left as it was.
    return false;
}

uint64_t totalOf(const evalmetrics::ErrorTotals &t, Measure m)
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

void rankOutcomes(std::vector<Outcome> &outcomes, Measure by)
{
    // Ranking by mae gives the keys mae, rmse, bad1, bad3, edge.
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
        // std::sort does not keep the order of equal elements, so the grid index settles full ties
        // the same way on each run.
        return a.gridIndex < b.gridIndex;
    });
}

}  // namespace tuning
