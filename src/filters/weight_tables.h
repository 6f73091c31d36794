// Range, spatial and relaxation weight tables, built once per run.
#pragma once

struct UpsamplingContext;

// Fills rangeWeights, spatialWeights and relaxationKernel of the context.
// Needs sigmaI > 0, sigmaS > 0, supportSize >= 0 and relaxation >= 1.
void buildWeightTables(UpsamplingContext *context);
