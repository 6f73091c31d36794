// Fuzz target: the fast PNG reader against OpenCV's decoder on the same
// bytes, as a colour frame and as a depth frame. A file the reader decodes must be one OpenCV decodes to the
// very same pixels; one it refuses must be one OpenCV refuses too; the
// others it leaves to OpenCV. Any difference is a finding.
//
// Input: one byte of options, then the file. With bit 0 of the options set,
// every chunk's CRC is made to match first, so that mutations reach past
// the checksums into the chunks and the zlib stream; bit 1 reads a depth
// frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "io/png_reader.h"

namespace {

uint32_t bigEndian32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t crc32(const uint8_t *p, size_t n)
{
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

void matchCrcs(std::vector<uint8_t> &png)
{
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = bigEndian32(png.data() + at);
        if (length > png.size() - at - 12)
            return;
        const uint32_t crc = crc32(png.data() + at + 4, size_t(length) + 4);
        for (int i = 0; i < 4; ++i)
            png[at + 8 + length + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
        at += 12 + size_t(length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    cv::setNumThreads(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<uint8_t> png(data + 1, data + size);
    if (data[0] & 1)
        matchCrcs(png);
    const bool colour = !(data[0] & 2);
    const PngFrame fast = colour ? readPngColour(png.data(), png.size()) : readPngDepth(png.data(), png.size());
    // The same from bytes it may rearrange, which it leaves as they were
    // for OpenCV.
    std::vector<uint8_t> rearranged = png;
    const PngFrame inPlace = colour ? readPngColourInPlace(rearranged.data(), rearranged.size())
                                    : readPngDepthInPlace(rearranged.data(), rearranged.size());
    if (inPlace.outcome != fast.outcome || (fast.outcome == PngRead::notMine && rearranged != png)
        || (fast.outcome == PngRead::decoded && cv::norm(fast.image, inPlace.image, cv::NORM_INF) != 0))
        std::abort();
    if (fast.outcome == PngRead::notMine)
        return 0;
    // A refused file may claim an image far larger than its bytes: OpenCV
    // would take the memory for it before it fails.
    if (fast.outcome == PngRead::failed && png.size() >= 24
        && uint64_t(bigEndian32(png.data() + 16)) * bigEndian32(png.data() + 20) > (uint64_t(16) << 20))
        return 0;
    cv::Mat expected;
    try {
        expected = cv::imdecode(png, colour ? cv::IMREAD_COLOR : cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH);
    } catch (const cv::Exception &) {
    }
    if (fast.outcome == PngRead::failed) {
        if (!expected.empty())
            std::abort();
        return 0;
    }
    if (expected.empty() || fast.image.type() != expected.type() || fast.image.size() != expected.size()
        || cv::norm(fast.image, expected, cv::NORM_INF) != 0)
        std::abort();
    return 0;
}
