// Fuzz target: a frame pair through the loader and one whole frame of the
// filters, on small sizes and one thread.
//
// Input: nine bytes of parameters, then either (first bit of byte 8 clear)
// raw pixels that are encoded here as a PNG pair, so the filters see every
// kind of content, or (bit set) a two-byte length and the bytes of a colour
// file followed by those of a depth file, so the decoder and the loader's
// checks see every kind of file.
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

#include "filters/edge_snapping.h"
#include "filters/joint_histogram.h"
#include "filters/weight_tables.h"
#include "io/frame_loader.h"
#include "run/parameter_checks.h"
#include "run/sample_placement.h"
#include "run/upsampling_context.h"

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

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    cv::setNumThreads(0);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < parameterBytes)
        return 0;
    UpsamplingContext c;
    c.colorWidth = 1 + data[0] % 64;
    c.colorHeight = 1 + data[1] % 64;
    const int32_t factor = 1 + data[2] % 4;
    c.depthWidth = (c.colorWidth - 1) / factor + 1;
    c.depthHeight = (c.colorHeight - 1) / factor + 1;
    c.depthLevels = 1 + data[3];
    c.supportSize = data[4] % 3;
    c.sigmaI = float(1 + data[5]);
    c.sigmaS = float(1 + data[6] % 32);
    c.relaxation = 1 + data[7] % 16;
    c.spatialStep = 10;
    c.spatialRadius = 10 * c.supportSize;
    c.spatialSide = 2 * c.spatialRadius + 1;
    c.rangeTableSize = 1000;
    c.frameCount = 1;
    if (!validateParameters(&c))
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
        const size_t colorBytes = std::min(restSize, size_t(c.colorWidth) * c.colorHeight * 3);
        colorFile = png(pixelsFrom(rest, colorBytes, c.colorHeight, c.colorWidth, CV_8UC3));
        depthFile = png(pixelsFrom(rest + colorBytes, restSize - colorBytes, c.depthHeight, c.depthWidth, CV_8UC1));
    }

    if (!allocateBuffers(&c))
        std::abort();
    const DecodedFrame color = decodeFrameBytes("colour.png", colorFile, FrameKind::color);
    const DecodedFrame depth = decodeFrameBytes("depth.png", depthFile, FrameKind::depth);
    if (copyColorFrame(&c, color) && copyDepthFrame(&c, depth)) {
        buildWeightTables(&c);
        c.scale = deriveScale(c.colorWidth, c.depthWidth);
        placeDepthSamples(&c);
        snapEdgeSamples(c.colorHeight, c.colorWidth, c.scale, c.redPlane, c.greenPlane, c.bluePlane, c.depthGrid);
        refineByJointHistogram(&c, c.redPlane, c.greenPlane, c.bluePlane, c.depthGrid, c.validGrid, c.scale,
                               c.colorHeight, c.colorWidth);
        std::vector<uint8_t> output(size_t(c.colorWidth) * c.colorHeight);
        convertToOutputPlane(c.depthGrid, output.data(), int64_t(output.size()));
    }
    releaseBuffers(&c);
    return 0;
}
