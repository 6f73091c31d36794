#include "filters/weight_tables.h"

#include <cmath>

// Every intermediate below is rounded to float on purpose: the tables are
// defined with these roundings, and evaluating an entry wholly in double
// gives different last bits for many entries.

namespace {

int32_t saturated(int64_t v)
{
    return int32_t(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}

void buildSpatialWeights(const WeightTables &t, float sigmaS)
{
    const int32_t radius = t.spatialRadius;
    const int32_t side = t.spatialSide;
    const double step = float(t.spatialStep);
    for (int32_t i = -radius; i <= radius; ++i) {
        for (int32_t j = -radius; j <= radius; ++j) {
            const float u = float(double(float(i)) / step);
            const float v = float(double(float(j)) / step);
            const float s = float(double(u) * u + double(v) * v);
            const float r = float(std::sqrt(double(s)));
            const float e = float(-double(r) / double(sigmaS));
            const float w = float(std::exp(double(e)));
            t.spatial[(i + radius) * side + (j + radius)] = float(double(w) * 10.0);
        }
    }
}

void buildRangeWeights(const WeightTables &t, float sigmaI)
{
    for (int32_t d = 0; d < t.rangeSize; ++d) {
        const float e = float(-double(d) / double(sigmaI));
        const float w = float(std::exp(double(e)));
        t.range[d] = float((double(w) + 0.005) * 10.0);
    }
}

void buildRelaxationKernel(const WeightTables &tables)
{
    const int32_t R = tables.relaxationSize;
    if (R == 1) {
        // The Gaussian's divisor (R - 1)^2 is 0 here; its only entry takes the
        // value entry 0 has for every other R, exp(-0) * 10.
        tables.relaxation[0] = 10.0f;
        return;
    }
    const float q = float(double(R - 1) * double(R - 1) / 1.20397);
    for (int32_t k = 0; k < R; ++k) {
        const float t = float(-(double(k) * double(k)) / double(q));
        const float w = float(std::exp(double(t)));
        tables.relaxation[k] = float(double(w) * 10.0);
    }
}

}  // namespace

WeightTables weightTableLayout(int32_t supportSize, int32_t relaxation)
{
    WeightTables t;
    const int64_t radius = int64_t(supportSize) * t.spatialStep;
    t.spatialRadius = saturated(radius);
    t.spatialSide = saturated(2 * radius + 1);
    t.relaxationSize = relaxation;
    return t;
}

void buildWeightTables(const WeightTables &tables, float sigmaI, float sigmaS)
{
    buildSpatialWeights(tables, sigmaS);
    buildRangeWeights(tables, sigmaI);
    buildRelaxationKernel(tables);
}
