#include "run/sequence_driver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "filters/edge_snapping.h"
#include "filters/joint_histogram.h"
#include "filters/weight_tables.h"
#include "io/frame_loader.h"
#include "io/frame_names.h"
#include "io/ppm_writer.h"
#include "run/sample_placement.h"
#include "run/upsampling_context.h"

namespace {

// Wall-clock time: with the filters on several threads the processor clock
// would add up the threads' time.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool processFrame(UpsamplingContext *c, uint8_t *outputPlane)
{
    const bool colorLoaded = loadColorFrame(c);
    const bool depthLoaded = loadDepthFrame(c);
    if (!colorLoaded || !depthLoaded) {
        std::fprintf(stderr, "depthup: error: frame %d skipped\n", c->frameNumber);
        return false;
    }
    const int32_t W = c->colorWidth, H = c->colorHeight;
    const auto start = std::chrono::steady_clock::now();
    placeDepthSamples(c);
    snapEdgeSamples(H, W, c->scale, c->redPlane, c->greenPlane, c->bluePlane, c->depthGrid);
    refineByJointHistogram(c, c->redPlane, c->greenPlane, c->bluePlane, c->depthGrid, c->validGrid,
                           c->scale, H, W);
    std::printf("Processing - Time Elapsed: %.3f\n", secondsSince(start));
    std::fflush(stdout);

    convertToOutputPlane(c->depthGrid, outputPlane, int64_t(W) * H);
    const std::string name = frameFileName(c->outputPrefix, c->frameNumber, "ppm");
    return ppmWriteFileRGB(name.c_str(), outputPlane, outputPlane, outputPlane, W, H);
}

} // namespace

int upsampleSequence(UpsamplingContext *c)
{
    if (!allocateBuffers(c))
        return exitRefused;
    uint8_t *outputPlane = static_cast<uint8_t *>(std::malloc(size_t(c->colorWidth) * c->colorHeight));
    if (!outputPlane) {
        std::fprintf(stderr, "depthup: error: cannot allocate the output frame\n");
        releaseBuffers(c);
        return exitRefused;
    }
    buildWeightTables(c);
    c->scale = deriveScale(c->colorWidth, c->depthWidth);
    std::printf("\n\nPer frame depth upsampling\n");

    const auto runStart = std::chrono::steady_clock::now();
    int failed = 0;
    for (int32_t i = 0; i < c->frameCount; ++i) {
        std::printf("\nStarting %d\n", c->startFrame + i);
        std::fflush(stdout);
        c->frameNumber = c->startFrame + i;
        if (!processFrame(c, outputPlane))
            ++failed;
    }
    releaseBuffers(c);
    std::free(outputPlane);
    const double seconds = secondsSince(runStart);
    const int written = c->frameCount > 0 ? c->frameCount - failed : 0;
    std::fprintf(stderr, "depthup: %d frames written, %d failed, %.3f s, %.2f frames/s\n", written, failed,
                 seconds, seconds > 0 ? written / seconds : 0.0);
    return failed ? exitFrameFailed : exitSuccess;
}
