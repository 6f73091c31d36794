// Fuzz target: a frame pair through the loader's decoding and one whole
// frame of the upsampler, on small sizes, compared with the plain reference
// stages: any difference in the output is a finding, not only a crash. The
// upsampler runs on two threads, and the input may set an unknown depth.
//
// Input: nine bytes of parameters, then either (first bit of byte 8 clear)
// raw pixels that are encoded here as a PNG pair, so the filters see every
// kind of content, or (bit set) a two-byte length and the bytes of a colour
// file followed by those of a depth file, so the decoder and the loader's
// checks see every kind of file. Bits 1 to 7 of byte 8 choose the unknown
// depth (0 for none, else value * 2 - 1) and the peak mode.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "depthup/depthup.h"
#include "filters/joint_histogram.h"
#include "filters/row_workers.h"
#include "filters/sample_placement.h"
#include "filters/weight_tables.h"
#include "io/frame_loader.h"
#include "support/reference_edge_snapping.h"
#include "support/reference_joint_histogram.h"

namespace {

constexpr size_t parameterBytes = 9;

// Pixels from the input, repeated when the input is short.
cv::Mat pixelsFrom(const uint8_t *data, size_t size, int rows, int cols, int type)
{
    cv::Mat image(rows, cols, type);
    const size_t total = image.total() * image.elemSize();
    for (size_t i = 0; i < total; ++i)
        image.data[i] = size ? data[i % size] : uint8_t(i * 37);
    return image;
}

std::vector<uint8_t> png(const cv::Mat &image)
{
    std::vector<uint8_t> bytes;
    if (!cv::imencode(".png", image, bytes))
        std::abort();
    return bytes;
}

// The frame by the reference stages: placement, snapping, refinement, low byte.
std::vector<uint8_t> referenceFrame(const depthup::Parameters &p, const cv::Mat &color, const cv::Mat &depth)
{
    const int32_t W = p.colorSize.width, H = p.colorSize.height;
    const size_t pixels = size_t(W) * H;
    std::vector<uint8_t> red(pixels), green(pixels), blue(pixels);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const cv::Vec3b bgr = color.at<cv::Vec3b>(y, x);
            blue[size_t(y) * W + x] = bgr[0], green[size_t(y) * W + x] = bgr[1], red[size_t(y) * W + x] = bgr[2];
        }
    std::vector<int32_t> grid(pixels);
    std::vector<float> valid(pixels);
    const int32_t scale = depthup::upsamplingFactor(p);
    RowWorkers one(1);
    placeDepthSamples(DepthFrame<uint8_t>{depth.data, ptrdiff_t(depth.step), p.depthSize.width, p.depthSize.height},
                      scale, p.unknownDepth, W, H, grid.data(), valid.data(), one);
    referenceSnapEdgeSamples(H, W, scale, red.data(), green.data(), blue.data(), grid.data(), p.unknownDepth);
    WeightTables tables = weightTableLayout(p.supportSize, p.relaxation);
    std::vector<float> range(size_t(tables.rangeSize)), spatial(size_t(tables.spatialSide) * tables.spatialSide),
        kernel(size_t(p.relaxation));
    tables.range = range.data(), tables.spatial = spatial.data(), tables.relaxation = kernel.data();
    buildWeightTables(tables, float(p.sigmaI), float(p.sigmaS));
    RefinementSettings settings;
    settings.depthLevels = p.depthLevels, settings.supportSize = p.supportSize;
    settings.relaxation = p.relaxation, settings.unknownDepth = p.unknownDepth;
    referenceRefineByJointHistogram(settings, tables, red.data(), green.data(), blue.data(), grid.data(), valid.data(),
                                    scale, H, W);
    std::vector<uint8_t> out(pixels);
    for (size_t i = 0; i < pixels; ++i)
        out[i] = uint8_t(uint32_t(grid[i]));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    cv::setNumThreads(0);  // OpenCV's blur on this thread; the upsampler has its own
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    return 0;
}

// Decoded, and at least the parameters' size (its top-left pixels are used).
bool usable(const DecodedFrame &frame, depthup::Size size)
{
    return !frame.image.empty() && frame.image.cols >= size.width && frame.image.rows >= size.height;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < parameterBytes)
        return 0;
    depthup::Parameters p;
    p.colorSize = {1 + data[0] % 64, 1 + data[1] % 64};
    const int32_t factor = 1 + data[2] % 4;
    p.depthSize = {(p.colorSize.width - 1) / factor + 1, (p.colorSize.height - 1) / factor + 1};
    p.depthLevels = 1 + data[3];
    p.supportSize = data[4] % 3;
    p.sigmaI = 1 + data[5];
    p.sigmaS = 1 + data[6] % 32;
    p.relaxation = 1 + data[7] % 16;
    const int unknown = (data[8] >> 1) & 0x3f;
    p.unknownDepth = unknown == 0 ? depthup::noUnknownDepth : unknown * 4 - 4;
    p.boundedPeaks = !(data[8] & 0x80);
    p.border = data[4] & 0x80 ? depthup::Border::extend : depthup::Border::cut;
    p.threads = 2;
    if (!depthup::validate(p).empty())
        return 0;

    const uint8_t *rest = data + parameterBytes;
    size_t restSize = size - parameterBytes;
    std::vector<uint8_t> colorFile, depthFile;
    if (data[8] & 1) {
        if (restSize < 2)
            return 0;
        const size_t colorSize = std::min(restSize - 2, size_t(rest[0]) << 8 | rest[1]);
        colorFile.assign(rest + 2, rest + 2 + colorSize);
        depthFile.assign(rest + 2 + colorSize, rest + restSize);
    } else {
        const size_t colorBytes = std::min(restSize, size_t(p.colorSize.width) * p.colorSize.height * 3);
        colorFile = png(pixelsFrom(rest, colorBytes, p.colorSize.height, p.colorSize.width, CV_8UC3));
        depthFile = png(
            pixelsFrom(rest + colorBytes, restSize - colorBytes, p.depthSize.height, p.depthSize.width, CV_8UC1));
    }

    const DecodedFrame color = decodeFrameBytes("colour.png", colorFile, FrameKind::color);
    const DecodedFrame depth = decodeFrameBytes("depth.png", depthFile, FrameKind::depth);
    if (!usable(color, p.colorSize) || !usable(depth, p.depthSize) || depth.image.depth() != CV_8U)
        return 0;
    depthup::Upsampler upsampler(p);
    std::vector<uint8_t> output(size_t(p.colorSize.width) * p.colorSize.height);
    upsampler.upsample(color.image.data, ptrdiff_t(color.image.step), depth.image.data, ptrdiff_t(depth.image.step),
                       output.data(), p.colorSize.width);
    const std::vector<uint8_t> expected = referenceFrame(p, color.image, depth.image);
    // The border extension changes only the pixels within the levels' radii together of an edge.
    int64_t reach = 0;
    if (p.border == depthup::Border::extend)
        for (int32_t spacing = factor; spacing > 1; spacing /= 2)
            reach += int64_t(p.supportSize) * spacing;
    const int32_t W = p.colorSize.width, H = p.colorSize.height;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            if (std::min({y, x, H - 1 - y, W - 1 - x}) >= reach && output[i] != expected[i]) {
                std::fprintf(stderr, "the upsampler's output differs from the reference stages' at (%d, %d)\n", x, y);
                std::abort();
            }
        }
    return 0;
}
