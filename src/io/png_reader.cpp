#include "io/png_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <libdeflate.h>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

#include "filters/instruction_sets.h"
#include "io/frame_buffers.h"
#include "io/png_lanes.h"
#include "io/png_rgb_rows.h"
#include "io/unset_bytes.h"

namespace {

uint32_t bigEndian32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool isLetter(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool named(const uint8_t *type, const char *name)
{
    return std::memcmp(type, name, 4) == 0;
}

// Ancillary chunks that neither libpng nor OpenCV let change the pixels
// OpenCV returns (it sets no gamma, background or shift). tRNS and eXIf
// (orientation) do, and go to OpenCV with anything unknown.
bool harmlessAncillary(const uint8_t *type)
{
    static const char *const names[] = {"gAMA", "cHRM", "sRGB", "iCCP", "sBIT", "bKGD", "pHYs",
                                        "tIME", "tEXt", "zTXt", "iTXt", "hIST", "sPLT"};
    for (const char *name : names)
        if (named(type, name))
            return true;
    return false;
}

struct Layout {
    bool colour = true;  // a colour frame, else a depth frame
    uint32_t width = 0, height = 0;
    int channels = 0;  // 1 grey, 3 RGB, 4 RGBA
    int sampleBytes = 1;
    std::vector<std::pair<size_t, size_t>> data;  // the IDAT chunks' payloads: offset, length
    size_t dataBytes = 0;
};

// libpng's limits on a row and a column (beyond them OpenCV's decode fails).
constexpr uint32_t largestSide = 1000000;
constexpr uint64_t largestPixels = uint64_t(1) << 30;

bool readHeader(const uint8_t *p, Layout *layout)
{
    layout->width = bigEndian32(p);
    layout->height = bigEndian32(p + 4);
    const uint8_t bits = p[8], colourType = p[9];
    layout->channels = colourType == 0 ? 1 : !layout->colour ? 0 : colourType == 2 ? 3 : colourType == 6 ? 4 : 0;
    layout->sampleBytes = bits / 8;
    const bool bitsTaken = bits == 8 || (bits == 16 && !layout->colour);
    return layout->width > 0 && layout->height > 0 && layout->width <= largestSide && layout->height <= largestSide
        && uint64_t(layout->width) * layout->height <= largestPixels && bitsTaken && layout->channels && p[10] == 0
        && p[11] == 0 && p[12] == 0;
}

// The chunks, every one checked; false for anything but a plain file:
// IHDR first, IDATs in one run, only harmless ancillary chunks, IEND.
bool readLayout(const uint8_t *bytes, size_t size, Layout *layout)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size < 8 || std::memcmp(bytes, signature, 8) != 0)
        return false;
    bool data = false, dataEnded = false;
    for (size_t at = 8;;) {
        if (size - at < 12)
            return false;
        const uint32_t length = bigEndian32(bytes + at);
        const uint8_t *type = bytes + at + 4;
        if (length > 0x7fffffffu || length > size - at - 12 || !std::all_of(type, type + 4, isLetter))
            return false;
        if (libdeflate_crc32(0, type, size_t(length) + 4) != bigEndian32(type + 4 + length))
            return false;
        if (at == 8) {
            if (!named(type, "IHDR") || length != 13 || !readHeader(type + 4, layout))
                return false;
        } else if (named(type, "IDAT")) {
            if (dataEnded)
                return false;
            data = true;
            layout->data.emplace_back(at + 8, length);
            layout->dataBytes += length;
        } else {
            dataEnded = data;
            if (named(type, "IEND"))
                return length == 0 && data;
            if (!harmlessAncillary(type))
                return false;
        }
        at += 12 + size_t(length);
    }
}

int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

#if defined(__x86_64__) || defined(__i386__)
// The Sub, Average and Paeth filters of a row of 3 or 4-byte pixels undone a
// pixel at a time, its channels side by side in 16-bit lanes, the pixel to
// the left kept in a register: the byte loops wait on each byte stored
// three bytes before, and the Paeth choice's branches mispredict. The same
// sums and the same choice as paeth(). Each step reads 4 bytes, so a row of
// 3-byte pixels ends with its last pixel on its own.
template <int bpp, int filterType>
struct PixelFilter {
    __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();

    template <size_t n>
    static __m128i load(const uint8_t *p)
    {
        uint32_t v = 0;
        std::memcpy(&v, p, n);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(v)), _mm_setzero_si128());
    }
    template <size_t n>
    void pixel(uint8_t *row, const uint8_t *prior)
    {
        const __m128i c = b, d = load<n>(row);
        __m128i predicted = a;
        if (filterType != 1)
            b = load<n>(prior);
        if (filterType == 3) {
            predicted = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
        } else if (filterType == 4) {
            predicted = paethLanes(a, b, c);
        }
        a = _mm_and_si128(_mm_add_epi16(d, predicted), _mm_set1_epi16(0xff));
        const uint32_t out = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
        std::memcpy(row, &out, bpp);
    }

    void run(uint8_t *row, const uint8_t *prior, size_t bytes)
    {
        size_t i = 0;
        for (; i + 4 <= bytes; i += bpp)
            pixel<4>(row + i, prior + i);
        if (i < bytes)
            pixel<bpp>(row + i, prior + i);
    }
};

template <int bpp>
void unfilterPixelsSse2(uint8_t filterType, uint8_t *row, const uint8_t *prior, size_t bytes)
{
    if (filterType == 1)
        PixelFilter<bpp, 1>().run(row, prior, bytes);
    else if (filterType == 3)
        PixelFilter<bpp, 3>().run(row, prior, bytes);
    else
        PixelFilter<bpp, 4>().run(row, prior, bytes);
}
#endif

// One row's filter undone in place; prior is the row above, undone (zeros
// for the first). False for a filter type PNG does not have.
template <int bpp>
bool unfilter(uint8_t filterType, uint8_t *row, const uint8_t *prior, size_t bytes)
{
#if defined(__x86_64__) || defined(__i386__)
    if constexpr (bpp >= 3)
        if (filterType == 1 || filterType == 3 || filterType == 4) {
            unfilterPixelsSse2<bpp>(filterType, row, prior, bytes);
            return true;
        }
#endif
    switch (filterType) {
    case 0:
        return true;
    case 1:
        for (size_t i = bpp; i < bytes; ++i)
            row[i] = uint8_t(row[i] + row[i - bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < bytes; ++i)
            row[i] = uint8_t(row[i] + prior[i]);
        return true;
    case 3:
        for (size_t i = 0; i < bpp; ++i)
            row[i] = uint8_t(row[i] + (prior[i] >> 1));
        for (size_t i = bpp; i < bytes; ++i)
            row[i] = uint8_t(row[i] + ((row[i - bpp] + prior[i]) >> 1));
        return true;
    case 4:
        for (size_t i = 0; i < bpp; ++i)
            row[i] = uint8_t(row[i] + prior[i]);
        for (size_t i = bpp; i < bytes; ++i)
            row[i] = uint8_t(row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
        return true;
    default:
        return false;
    }
}

bool unfilterRow(int pixelBytes, uint8_t filterType, uint8_t *row, const uint8_t *prior, size_t bytes)
{
    switch (pixelBytes) {
    case 1:
        return unfilter<1>(filterType, row, prior, bytes);
    case 2:
        return unfilter<2>(filterType, row, prior, bytes);
    case 3:
        return unfilter<3>(filterType, row, prior, bytes);
    default:
        return unfilter<4>(filterType, row, prior, bytes);
    }
}

void swapRedAndBlue(uint8_t *row, size_t width)
{
    for (size_t x = 0; x < width; ++x)
        std::swap(row[3 * x], row[3 * x + 2]);
}

void toBlueGreenRed(int channels, const uint8_t *row, uint8_t *out, size_t width)
{
    if (channels == 4)
        for (size_t x = 0; x < width; ++x) {
            out[3 * x] = row[4 * x + 2];
            out[3 * x + 1] = row[4 * x + 1];
            out[3 * x + 2] = row[4 * x];
        }
    else
        for (size_t x = 0; x < width; ++x)
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[x];
}

struct FreeDecompressor {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// Kept for the thread's next frame (up to a 1080p frame's size, as the
// file's bytes): a fresh buffer costs its page faults.
constexpr size_t keptJoinedBytes = size_t(8) << 20;

UnsetBytes &joinedCopy()
{
    static thread_local UnsetBytes joined;
    return joined;
}

// The IDATs' payloads as one zlib stream. Copied to a buffer of the
// thread's, or, when the file's bytes may be rearranged, moved together in
// place after the first, which spares each decoding thread a second buffer
// of the file's size; the bytes between them (a checksum, the next chunk's
// length and type) are kept, so that restore() gives the file back as it
// was. Each payload moves down to where the ones before it end, never
// above its own place, so memmove in file order reads no byte already
// written over, and in reverse order puts each back.
class JoinedData {
  public:
    explicit JoinedData(uint8_t *rearrangeable) : rearrangeable_(rearrangeable) {}
    ~JoinedData()
    {
        if (joinedCopy().capacity() > keptJoinedBytes)
            UnsetBytes().swap(joinedCopy());
    }
    JoinedData(const JoinedData &) = delete;
    JoinedData &operator=(const JoinedData &) = delete;

    const uint8_t *join(const uint8_t *bytes, const Layout &layout)
    {
        const auto &data = layout.data;
        if (data.size() == 1)
            return bytes + data[0].first;
        if (rearrangeable_) {
            std::vector<uint8_t> &between = gaps();
            between.clear();
            for (size_t k = 1; k < data.size(); ++k)
                between.insert(between.end(), bytes + data[k - 1].first + data[k - 1].second, bytes + data[k].first);
            uint8_t *to = rearrangeable_ + data[0].first + data[0].second;
            for (size_t k = 1; k < data.size(); ++k) {
                std::memmove(to, rearrangeable_ + data[k].first, data[k].second);
                to += data[k].second;
            }
            moved_ = true;
            return rearrangeable_ + data[0].first;
        }
        // An eighth to spare, like the file's buffer, so that a slightly
        // larger frame does not take a fresh one.
        UnsetBytes &joined = joinedCopy();
        if (joined.capacity() < layout.dataBytes) {
            joined.clear();
            joined.reserve(layout.dataBytes + layout.dataBytes / 8);
        }
        joined.resize(layout.dataBytes);
        size_t at = 0;
        for (const auto &[offset, length] : data) {
            std::memcpy(joined.data() + at, bytes + offset, length);
            at += length;
        }
        return joined.data();
    }

    void restore(const Layout &layout)
    {
        if (!moved_)
            return;
        const auto &data = layout.data;
        size_t at = layout.dataBytes;
        for (size_t k = data.size() - 1; k > 0; --k) {
            at -= data[k].second;
            std::memmove(rearrangeable_ + data[k].first, rearrangeable_ + data[0].first + at, data[k].second);
        }
        const uint8_t *kept = gaps().data();
        for (size_t k = 1; k < data.size(); ++k) {
            const size_t from = data[k - 1].first + data[k - 1].second, length = data[k].first - from;
            std::memcpy(rearrangeable_ + from, kept, length);
            kept += length;
        }
        moved_ = false;
    }

  private:
    static std::vector<uint8_t> &gaps()
    {
        static thread_local std::vector<uint8_t> between;
        return between;
    }

    uint8_t *rearrangeable_;
    bool moved_ = false;
};

// The zlib stream (dataBytes long) inflated into raw (exactly its size);
// false unless it is one whole stream with a 32 KB window.
bool inflateWhole(const uint8_t *stream, size_t dataBytes, uint8_t *raw, size_t rawBytes)
{
    // libpng takes the window from the header, and zlib refuses distances
    // beyond it; a whole-buffer inflate would not.
    if (dataBytes < 2 || stream[0] != 0x78)
        return false;
    const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> d(libdeflate_alloc_decompressor());
    size_t in = 0, out = 0;
    return d && libdeflate_zlib_decompress_ex(d.get(), stream, dataBytes, raw, rawBytes, &in, &out) == LIBDEFLATE_SUCCESS
        && in == dataBytes && out == rawBytes;
}

// Deflate gives at most 1032 bytes for one, so the data can hold no more.
bool dataCanHold(size_t dataBytes, uint64_t rawBytes)
{
    return rawBytes <= uint64_t(dataBytes) * 1032 + 64;
}

// A 16-bit depth row: big-endian samples to the machine's.
void toSamples(const uint8_t *row, uint16_t *out, size_t width)
{
    for (size_t x = 0; x < width; ++x)
        out[x] = uint16_t(row[2 * x] << 8 | row[2 * x + 1]);
}

// The rows unfiltered in place; an RGB colour or 8-bit depth frame is the
// rows themselves, the others are written out row by row.
PngFrame decode(const uint8_t *bytes, const Layout &layout, JoinedData &joined)
{
    const size_t width = layout.width, height = layout.height, channels = size_t(layout.channels);
    const int pixelBytes = layout.channels * layout.sampleBytes;
    const size_t rowBytes = width * size_t(pixelBytes), stride = rowBytes + 1;
    PngFrame result;
    // One row more than the image: the prior row of the first, all zeros;
    // an RGB frame's rows are read a byte past their end, so one more after.
    const bool rgb = layout.colour && channels == 3;
    cv::Mat raw = reusableImage(int(height) + (rgb ? 2 : 1), int(stride), CV_8UC1);
    std::memset(raw.data, 0, stride);
    uint8_t *rows = raw.data + stride;
    if (!inflateWhole(joined.join(bytes, layout), layout.dataBytes, rows, height * stride))
        return result;
    const bool inPlace = layout.colour ? channels == 3 : layout.sampleBytes == 1;
    cv::Mat image;
#if defined(__x86_64__) || defined(__i386__)
    if (rgb) {
        static const bool avx2 = processorHasAvx2();
        if (!unfilterRgbRowsToBgr(rows, width, height, avx2))
            return result;
        result.outcome = PngRead::decoded;
        result.image = raw.rowRange(1, int(height) + 1).colRange(0, int(stride) - 1).reshape(3);
        return result;
    }
#endif
    if (!inPlace)
        image = reusableImage(int(height), int(width), layout.colour ? CV_8UC3 : CV_16UC1);
    for (size_t y = 0; y < height; ++y) {
        uint8_t *row = rows + y * stride;
        if (!unfilterRow(pixelBytes, row[0], row + 1, row + 1 - stride, rowBytes))
            return result;
        // An RGB frame becomes blue, green, red in place, each row once the
        // row below no longer needs it.
        if (layout.colour && channels == 3 && y > 0)
            swapRedAndBlue(row + 1 - stride, width);
        if (!inPlace && layout.colour)
            toBlueGreenRed(layout.channels, row + 1, image.ptr<uint8_t>(int(y)), width);
        else if (!inPlace)
            toSamples(row + 1, image.ptr<uint16_t>(int(y)), width);
    }
    if (layout.colour && channels == 3)
        swapRedAndBlue(rows + (height - 1) * stride + 1, width);
    if (inPlace)
        image = raw.rowRange(1, int(height) + 1).colRange(1, int(stride)).reshape(int(channels));
    result.outcome = PngRead::decoded;
    result.image = image;
    return result;
}

// rearrangeable: bytes, when they may be rearranged, else nullptr.
PngFrame readPng(const uint8_t *bytes, size_t size, bool colour, uint8_t *rearrangeable)
{
    Layout layout;
    layout.colour = colour;
    if (!readLayout(bytes, size, &layout))
        return PngFrame();
    const uint64_t rawBytes = uint64_t(layout.height)
                            * (uint64_t(layout.width) * uint64_t(layout.channels * layout.sampleBytes) + 1);
    if (!dataCanHold(layout.dataBytes, rawBytes))
        return PngFrame{PngRead::failed, cv::Mat(),
                        "a PNG whose " + std::to_string(layout.dataBytes)
                            + " bytes of compressed pixels cannot hold its " + std::to_string(layout.width) + " x "
                            + std::to_string(layout.height) + " pixels"};
    try {
        JoinedData joined(rearrangeable);
        PngFrame frame = decode(bytes, layout, joined);
        if (frame.outcome == PngRead::notMine)
            joined.restore(layout);
        return frame;
    } catch (const cv::Exception &) {
        return PngFrame{PngRead::failed, cv::Mat(), "cannot allocate the memory to decode it"};
    } catch (const std::bad_alloc &) {
        return PngFrame{PngRead::failed, cv::Mat(), "cannot allocate the memory to decode it"};
    }
}

}  // namespace

PngFrame readPngColour(const uint8_t *bytes, size_t size)
{
    return readPng(bytes, size, true, nullptr);
}

PngFrame readPngDepth(const uint8_t *bytes, size_t size)
{
    return readPng(bytes, size, false, nullptr);
}

PngFrame readPngColourInPlace(uint8_t *bytes, size_t size)
{
    return readPng(bytes, size, true, bytes);
}

PngFrame readPngDepthInPlace(uint8_t *bytes, size_t size)
{
    return readPng(bytes, size, false, bytes);
}
