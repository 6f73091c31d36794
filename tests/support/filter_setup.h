// A run's filter settings and weight tables for tests, built as a run builds
// them, in vectors a test may overwrite before filtering.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "filters/joint_histogram.h"
#include "filters/weight_tables.h"

// Owns the storage behind a WeightTables: the constructor sizes three vectors from the layout,
// points tables at them, and then buildWeightTables fills them. Resizing a vector afterwards can
// leave its pointer in tables dangling, so a test should overwrite elements in place.
struct FilterSetup {
    RefinementSettings settings;
    std::vector<float> range, spatial, kernel;
    WeightTables tables;

    FilterSetup(int32_t depthLevels, int32_t supportSize, int32_t relaxation, float sigmaI, float sigmaS,
                int32_t unknownDepth = noUnknownDepth)
        : tables(weightTableLayout(supportSize, relaxation))
    {
        settings.depthLevels = depthLevels;
        settings.supportSize = supportSize;
        settings.relaxation = relaxation;
        settings.unknownDepth = unknownDepth;
        range.resize(size_t(tables.rangeSize));
        spatial.resize(size_t(tables.spatialSide) * size_t(tables.spatialSide));
        // With relaxation below 1, one zero entry remains and the tables stay unbuilt, all zeros.
        kernel.resize(size_t(std::max(relaxation, 1)));
        tables.range = range.data();
        tables.spatial = spatial.data();
        tables.relaxation = kernel.data();
        if (relaxation >= 1)
            buildWeightTables(tables, sigmaI, sigmaS);
    }
    // A copy's tables would still point into the vectors of the object it came from.
    FilterSetup(const FilterSetup &) = delete;
    FilterSetup &operator=(const FilterSetup &) = delete;
};
