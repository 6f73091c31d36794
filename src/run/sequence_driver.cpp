#include "run/sequence_driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

// A frame's two files, read and decoded but not yet in the planes.
struct DecodedFrames {
    DecodedFrame color, depth;
};

DecodedFrames decodeFrames(const UpsamplingContext *c, int32_t frameNumber)
{
    return DecodedFrames{decodeColorFrame(c, frameNumber), decodeDepthFrame(c, frameNumber)};
}

bool processFrame(UpsamplingContext *c, DecodedFrames frames, uint8_t *outputPlane)
{
    const bool colorLoaded = copyColorFrame(c, frames.color);
    const bool depthLoaded = copyDepthFrame(c, frames.depth);
    // A decoded image lives only while its pixels are copied.
    frames.color.image.release();
    frames.depth.image.release();
    if (!colorLoaded || !depthLoaded) {
        std::fprintf(stderr, "depthup: error: frame %d skipped\n", c->frameNumber);
        return false;
    }
    const int32_t W = c->colorWidth, H = c->colorHeight;
    const auto start = std::chrono::steady_clock::now();
    placeDepthSamples(c);
    snapEdgeSamples(H, W, c->scale, c->redPlane, c->greenPlane, c->bluePlane, c->depthGrid, c->unknownDepth);
    refineByJointHistogram(c, c->redPlane, c->greenPlane, c->bluePlane, c->depthGrid, c->validGrid,
                           c->scale, H, W);
    std::printf("Processing - Time Elapsed: %.3f\n", secondsSince(start));
    std::fflush(stdout);

    convertToOutputPlane(c->depthGrid, outputPlane, int64_t(W) * H);
    const std::string name = frameFileName(c->outputPrefix, c->frameNumber, "ppm");
    return ppmWriteFileRGB(name.c_str(), outputPlane, outputPlane, outputPlane, W, H);
}

// The filters obtain and release frame-sized working arrays every frame.
// Kept in the heap once freed, they come back without the page faults of
// fresh memory (several milliseconds per 1080p frame); the peak stays what
// one frame needs.
void keepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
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

    keepFreedMemoryForReuse();
    const auto runStart = std::chrono::steady_clock::now();
    int failed = 0;
    // While a frame is filtered and written, the next two are read and
    // decoded, each on a thread of its own (decoding a 1080p colour frame
    // takes longer than filtering and writing one); their messages still
    // come in their turn, from the copy.
    constexpr int32_t framesAhead = 2;
    std::deque<std::future<DecodedFrames>> ahead;
    int32_t decodedUpTo = 0;  // frame indices below this are decoded or on their way
    for (int32_t i = 0; i < c->frameCount; ++i) {
        std::printf("\nStarting %d\n", c->startFrame + i);
        std::fflush(stdout);
        c->frameNumber = c->startFrame + i;
        DecodedFrames frames = i < decodedUpTo ? ahead.front().get() : decodeFrames(c, c->frameNumber);
        if (i < decodedUpTo)
            ahead.pop_front();
        decodedUpTo = std::max(decodedUpTo, i + 1);
        for (; decodedUpTo < c->frameCount && decodedUpTo <= i + framesAhead; ++decodedUpTo)
            ahead.push_back(std::async(std::launch::async, decodeFrames, c, c->startFrame + decodedUpTo));
        if (!processFrame(c, std::move(frames), outputPlane))
            ++failed;
    }
    releaseBuffers(c);
    std::free(outputPlane);
    const double seconds = secondsSince(runStart);
    const int written = c->frameCount > 0 ? c->frameCount - failed : 0;
    std::fprintf(stderr, "depthup: %d frame%s written, %d failed, %.3f s, %.2f frames/s\n", written,
                 written == 1 ? "" : "s", failed, seconds, seconds > 0 ? written / seconds : 0.0);
    return failed ? exitFrameFailed : exitSuccess;
}
