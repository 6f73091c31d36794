#include "filters/weight_tables.h"

#include <cmath>

#include "run/upsampling_context.h"

// Every intermediate below is rounded to float on purpose: the tables are
// defined with these roundings, and evaluating an entry wholly in double
// gives different last bits for many entries.

static void buildSpatialWeights(UpsamplingContext *c)
{
    const int32_t radius = c->spatialRadius;
    const int32_t side = c->spatialSide;
    const double step = float(c->spatialStep);
    for (int32_t i = -radius; i <= radius; ++i) {
        for (int32_t j = -radius; j <= radius; ++j) {
            const float u = float(double(float(i)) / step);
            const float v = float(double(float(j)) / step);
            const float s = float(double(u) * u + double(v) * v);
            const float r = float(std::sqrt(double(s)));
            const float e = float(-double(r) / double(c->sigmaS));
            const float w = float(std::exp(double(e)));
            c->spatialWeights[(i + radius) * side + (j + radius)] = float(double(w) * 10.0);
        }
    }
}

static void buildRangeWeights(UpsamplingContext *c)
{
    for (int32_t d = 0; d < c->rangeTableSize; ++d) {
        const float e = float(-double(d) / double(c->sigmaI));
        const float w = float(std::exp(double(e)));
        c->rangeWeights[d] = float((double(w) + 0.005) * 10.0);
    }
}

static void buildRelaxationKernel(UpsamplingContext *c)
{
    const int32_t R = c->relaxation;
    if (R == 1) {
        // The Gaussian's divisor (R - 1)^2 is 0 here; its only entry takes the
        // value entry 0 has for every other R, exp(-0) * 10.
        c->relaxationKernel[0] = 10.0f;
        return;
    }
    const float q = float(double(R - 1) * double(R - 1) / 1.20397);
    for (int32_t k = 0; k < R; ++k) {
        const float t = float(-(double(k) * double(k)) / double(q));
        const float w = float(std::exp(double(t)));
        c->relaxationKernel[k] = float(double(w) * 10.0);
    }
}

void buildWeightTables(UpsamplingContext *context)
{
    buildSpatialWeights(context);
    buildRangeWeights(context);
    buildRelaxationKernel(context);
}
