/*
 * Writes binary PPM and PGM images from three colour planes or from 8-bit or 16-bit grey samples.
 * The public functions hand writeWholeFile a callback that receives the open descriptor, and the
 * callback runs writeImage, which sends the header and then blocks of rows in increasing y. What
 * differs between the formats is the row lambda passed down as fillRow: it fills memory and does
 * no output, so a failed write is noticed in writeImage and returned as false.
 */
#include "io/ppm_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "filters/instruction_sets.h"
#include "io/ppm_writer_fast.h"

namespace {

void printClassicOpenFailure(const char *fileName)
{
    std::printf("(ppmWriteFileRGB) Can't open file named '%s' for writing\n", fileName);
    std::fflush(stdout);
}

// The header, then the rows in blocks of about 256 KB: one write per row
// costs more than the interleaving itself, and a block the size of the
// core's cache is still there when the kernel copies it. fillRow(y, out) writes row y's bytes.
template <typename FillRow>
bool writeImage(int fd, const char *magic, int32_t maxValue, int32_t width, int32_t height, size_t rowBytes,
                FillRow fillRow)
{
    char header[64];
    const int headerLength = std::snprintf(header, sizeof header, "%s\n%d %d\n%d\n", magic, width, height, maxValue);
    if (!writeAll(fd, reinterpret_cast<const uint8_t *>(header), size_t(headerLength)))
        return false;
    // The inner max avoids a division by zero for an empty row, the outer one keeps at least one
    // row when a row is over 256 KB. A colour row of 640 pixels is 1920 bytes, so a block holds
    // 262144 / 1920 = 136 rows.
    const int32_t blockRows = int32_t(std::max<size_t>(1, (size_t(1) << 18) / std::max<size_t>(rowBytes, 1)));
    // Kept for the thread's next frame: a fresh block costs its page faults.
    static thread_local std::vector<uint8_t> block;
    block.resize(rowBytes * size_t(std::min(blockRows, height)));
    for (int32_t first = 0; first < height; first += blockRows) {
        // The last block may be shorter: 480 rows in blocks of 136 go out as 136, 136, 136 and 72.
        const int32_t rows = std::min(blockRows, height - first);
        for (int32_t y = first; y < first + rows; ++y)
            fillRow(y, block.data() + rowBytes * size_t(y - first));
        if (!writeAll(fd, block.data(), rowBytes * size_t(rows)))
            return false;
    }
    return true;
}

inline uint8_t *putSample(uint8_t *out, uint8_t v)
{
    *out = v;
    return out + 1;
}

inline uint8_t *putSample(uint8_t *out, uint16_t v)
{
    // Most significant byte first, whatever the machine's own order: 0x1234 is stored as 0x12,
    // 0x34.
    out[0] = uint8_t(v >> 8);
    out[1] = uint8_t(v);
    return out + 2;
}

// Each 8-bit sample three times: with AVX2 sixteen at a time, then four
// bytes stored per sample, the fourth overwritten by the next sample (the
// last one's three bytes alone).
void greyToTriplets(const uint8_t *row, int32_t width, uint8_t *out)
{
    int32_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = processorHasAvx2();
    if (avx2)
        x = greyToTripletsAvx2(row, width, out);
#endif
    // Stops before the last sample because its fourth byte would land at out + 3 x width, past the
    // row and, in the last row of a full block, past the block. A sample of 0x7f becomes
    // 0x007f7f7f.
    for (; x + 1 < width; ++x) {
        const uint32_t triplet = uint32_t(row[x]) * 0x010101u;
        std::memcpy(out + 3 * x, &triplet, 4);
    }
    for (; x < width; ++x)
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[x];
}

template <typename Sample>
bool writeGrey(const char *fileName, NetpbmKind kind, const Sample *depth, int32_t width, int32_t height,
               int64_t rowStep)
{
    const int channels = kind == NetpbmKind::ppm ? 3 : 1;
    const size_t rowBytes = size_t(width) * channels * sizeof(Sample);
    const int32_t maxValue = sizeof(Sample) == 1 ? 255 : 65535;
    // A PPM that cannot be created gets the classic message; a PGM passes no such callback.
    return writeWholeFile(
        fileName,
        [&](int fd) {
            return writeImage(fd, channels == 3 ? "P6" : "P5", maxValue, width, height, rowBytes,
                              [&](int32_t y, uint8_t *out) {
                                  const Sample *row = depth + rowStep * y;
                                  // The sample size is fixed per instantiation. The cast is needed
                                  // because this branch is also compiled for 16-bit samples, where
                                  // it does not run.
                                  if (sizeof(Sample) == 1 && channels == 3) {
                                      greyToTriplets(reinterpret_cast<const uint8_t *>(row), width, out);
                                      return;
                                  }
                                  for (int32_t x = 0; x < width; ++x)
                                      for (int c = 0; c < channels; ++c)
                                          out = putSample(out, row[x]);
                              });
        },
        kind == NetpbmKind::ppm ? printClassicOpenFailure : nullptr);
}

}  // namespace

bool ppmWriteFileRGB(const char *fileName, const uint8_t *red, const uint8_t *green, const uint8_t *blue, int32_t width,
                     int32_t height)
{
    return writeWholeFile(
        fileName,
        [&](int fd) {
            return writeImage(fd, "P6", 255, width, height, size_t(width) * 3, [&](int32_t y, uint8_t *out) {
                // The planes are packed, with no row step. Widening before the multiplication
                // keeps the index of a large image from overflowing 32 bits.
                const size_t base = size_t(width) * y;
                for (int32_t x = 0; x < width; ++x) {
                    *out++ = red[base + x];
                    *out++ = green[base + x];
                    *out++ = blue[base + x];
                }
            });
        },
        printClassicOpenFailure);
}

bool writeNetpbmDepth(const char *fileName, NetpbmKind kind, const uint8_t *depth, int32_t width, int32_t height,
                      int64_t rowStep)
{
    return writeGrey(fileName, kind, depth, width, height, rowStep);
}

bool writeNetpbmDepth(const char *fileName, NetpbmKind kind, const uint16_t *depth, int32_t width, int32_t height,
                      int64_t rowStep)
{
    return writeGrey(fileName, kind, depth, width, height, rowStep);
}
