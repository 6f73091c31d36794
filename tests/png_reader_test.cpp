// The fast PNG reader against OpenCV's decoder: the same pixels for
// every kind of file it takes, every other file left to OpenCV, and bad
// files failing as OpenCV's decode fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "filters/instruction_sets.h"
#include "io/frame_loader.h"
#include "io/png_reader.h"
#include "io/png_rgb_rows.h"
#include "support/png_bytes.h"
#include "support/test_files.h"

namespace {

std::string encoded(const cv::Mat &image, int compression = 3)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(cv::imencode(".png", image, bytes, {cv::IMWRITE_PNG_COMPRESSION, compression}));
    return std::string(bytes.begin(), bytes.end());
}

cv::Mat noise(int rows, int cols, int type, uint64_t seed)
{
    cv::Mat image(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, image.depth() == CV_16U ? 65536 : 256);
    return image;
}

// Smooth content, on which the encoder picks every row filter.
cv::Mat ramps(int rows, int cols, int type)
{
    cv::Mat image(rows, cols, type);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols * image.channels(); ++x)
            image.ptr<uint8_t>(y)[x] = uint8_t(3 * x + 5 * y + (x * y) % 7);
    return image;
}

// Rows of random samples, each row with filter type y % 5: any bytes are a
// valid filtered row. Samples below a small `below` make the Paeth
// predictor's distances tie often.
std::string filteredRows(int width, int height, int channels, uint64_t seed, int below = 256)
{
    cv::RNG rng(seed);
    std::string rows;
    for (int y = 0; y < height; ++y) {
        rows += char(y % 5);
        for (int i = 0; i < width * channels; ++i)
            rows += char(rng.uniform(0, below));
    }
    return rows;
}

std::vector<uint8_t> bytesOf(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The file's chunks as type and body, and back.
std::vector<std::pair<std::string, std::string>> chunksOf(const std::string &png)
{
    std::vector<std::pair<std::string, std::string>> chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16
                              | uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
        chunks.emplace_back(png.substr(at + 4, 4), png.substr(at + 8, length));
        at += 12 + length;
    }
    return chunks;
}

std::string assembled(const std::vector<std::pair<std::string, std::string>> &chunks)
{
    std::string png = "\x89PNG\r\n\x1a\n";
    for (const auto &[type, body] : chunks)
        png += pngChunk(type, body);
    return png;
}

// The good file with its first IDAT's body edited, the CRC made to match.
std::string withData(const std::string &png, const std::function<void(std::string &)> &edit)
{
    auto chunks = chunksOf(png);
    for (auto &[type, body] : chunks)
        if (type == "IDAT") {
            edit(body);
            break;
        }
    return assembled(chunks);
}

// The loader's decode of the bytes, and of a file of them (whose bytes the
// reader rearranges, and puts back for OpenCV), equals OpenCV's: both fail,
// or both give the same pixels.
void expectOpenCvsPixels(const std::string &what, const std::string &png, FrameKind kind = FrameKind::color)
{
    const bool colour = kind == FrameKind::color;
    const cv::Mat expected = cv::imdecode(bytesOf(png),
                                          colour ? cv::IMREAD_COLOR : cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH);
    const ScratchDirectory dir("png-reader");
    writeTextFile(dir / "frame.png", png);
    for (const DecodedFrame &frame : {decodeFrameBytes(what, bytesOf(png), kind), decodeFrameFile(dir / "frame.png", kind)}) {
        ASSERT_EQ(frame.image.empty(), expected.empty()) << what << ", " << frame.name << ": " << frame.error;
        if (expected.empty()) {
            EXPECT_FALSE(frame.error.empty()) << what;
            continue;
        }
        ASSERT_EQ(frame.image.type(), expected.type()) << what << ", " << frame.name;
        ASSERT_EQ(frame.image.size(), expected.size()) << what << ", " << frame.name;
        EXPECT_EQ(cv::norm(frame.image, expected, cv::NORM_INF), 0) << what << ", " << frame.name;
    }
}

// A zlib header with a 16 KB window (CINFO 6; FCHECK makes it a multiple of
// 31), which only zlib checks: for stored data, whose copies reach back
// nowhere, OpenCV's decode takes it.
void withSmallerWindow(std::string &data)
{
    data[0] = 0x68;
    data[1] = char(31 - (0x68 * 256) % 31);
}

}  // namespace

TEST(PngReader, GivesOpenCvsPixelsForEveryKindOfFile)
{
    const std::string text = pngChunk("tEXt", std::string("Comment\0frame", 13));
    const std::string srgb = pngChunk("sRGB", std::string(1, '\0')) + pngChunk("gAMA", bigEndian(45455));
    struct Kind {
        const char *what;
        std::string png;
        bool fast;  // the fast reader takes it; OpenCV decodes the others
    };
    const std::vector<Kind> kinds = {
        {"RGB noise, stored", encoded(noise(61, 97, CV_8UC3, 1), 0), true},
        {"RGB noise, several IDATs", encoded(noise(61, 97, CV_8UC3, 2), 9), true},
        {"RGB ramps", encoded(ramps(100, 200, CV_8UC3), 1), true},
        {"RGBA", encoded(noise(64, 80, CV_8UC4, 3)), true},
        {"grey", encoded(ramps(150, 120, CV_8UC1)), true},
        // The encoder gives small images a smaller zlib window, which only zlib checks.
        {"one pixel", encoded(cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3))), false},
        {"several IDATs, a smaller window", withData(encoded(noise(61, 97, CV_8UC3, 41), 0), withSmallerWindow), false},
        {"every filter, grey", rawPng(13, 11, 8, 0, filteredRows(13, 11, 1, 4)), true},
        {"every filter, RGB", rawPng(13, 11, 8, 2, filteredRows(13, 11, 3, 5)), true},
        {"every filter, RGBA", rawPng(13, 11, 8, 6, filteredRows(13, 11, 4, 6)), true},
        {"every filter, RGB, ties", rawPng(301, 40, 8, 2, filteredRows(301, 40, 3, 15, 3)), true},
        {"every filter, RGBA, ties", rawPng(301, 40, 8, 6, filteredRows(301, 40, 4, 16, 3)), true},
        // RGB rows are undone four at a time, each a pixel behind the one
        // above: frames narrower than that, and a last group of 1 to 3 rows.
        {"every filter, RGB, 1 x 9", rawPng(1, 9, 8, 2, filteredRows(1, 9, 3, 17, 3)), true},
        {"every filter, RGB, 2 x 6", rawPng(2, 6, 8, 2, filteredRows(2, 6, 3, 18, 3)), true},
        {"every filter, RGB, 3 x 7", rawPng(3, 7, 8, 2, filteredRows(3, 7, 3, 19)), true},
        {"text and colour-space chunks", rawPng(13, 11, 8, 2, filteredRows(13, 11, 3, 7), text + srgb), true},
        {"16-bit RGB", encoded(noise(9, 14, CV_16UC3, 8)), false},
        {"16-bit grey", encoded(noise(9, 14, CV_16UC1, 9)), false},
        {"16-bit RGBA", encoded(noise(9, 14, CV_16UC4, 10)), false},
        {"palette", palettePng(5, 3, {{255, 0, 0}, {0, 128, 7}, {9, 9, 9}}, [](int y, int x) { return (x + y) % 3; }),
         false},
        {"1-bit grey", rawPng(10, 3, 1, 0, std::string("\0\xa5\x40\0\x0f\xc0\0\xff\xff", 9)), false},
        {"grey with alpha", rawPng(4, 2, 8, 4, filteredRows(4, 2, 2, 11)), false},
        {"RGB with tRNS", rawPng(13, 11, 8, 2, filteredRows(13, 11, 3, 12), pngChunk("tRNS", std::string(6, '\1'))),
         false},
        {"an unknown ancillary chunk", rawPng(13, 11, 8, 2, filteredRows(13, 11, 3, 13), pngChunk("abCd", "x")), false},
        {"interlaced", rawPng(8, 8, 8, 0, filteredRows(8, 8, 1, 14), "", 1), false},
    };
    for (const Kind &k : kinds) {
        expectOpenCvsPixels(k.what, k.png);
        const PngFrame fast = readPngColour(reinterpret_cast<const uint8_t *>(k.png.data()), k.png.size());
        EXPECT_EQ(fast.outcome == PngRead::decoded, k.fast) << k.what << ": " << fast.error;
    }
}

TEST(PngReader, GivesOpenCvsDepthSamples)
{
    struct Kind {
        const char *what;
        std::string png;
        bool fast;
    };
    const std::vector<Kind> kinds = {
        {"8-bit grey", encoded(ramps(150, 120, CV_8UC1)), true},
        {"16-bit grey", encoded(noise(100, 90, CV_16UC1, 31)), true},
        {"every filter, 16-bit grey", rawPng(13, 11, 16, 0, filteredRows(13, 11, 2, 32)), true},
        {"RGB", encoded(noise(61, 97, CV_8UC3, 33)), false},
        {"palette", palettePng(5, 3, {{9, 9, 9}, {70, 70, 70}}, [](int y, int x) { return (x + y) % 2; }), false},
    };
    for (const Kind &k : kinds) {
        expectOpenCvsPixels(k.what, k.png, FrameKind::depth);
        const PngFrame fast = readPngDepth(reinterpret_cast<const uint8_t *>(k.png.data()), k.png.size());
        EXPECT_EQ(fast.outcome == PngRead::decoded, k.fast) << k.what << ": " << fast.error;
    }
}

TEST(PngReader, BadFilesFailAsOpenCvsDecodeFails)
{
    const std::string good = encoded(noise(61, 97, CV_8UC3, 21), 9);
    const std::string stored = rawPng(13, 11, 8, 2, filteredRows(13, 11, 3, 22));
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"signature only", good.substr(0, 8)},
        {"cut in the header", good.substr(0, 20)},
        {"cut in the pixels", good.substr(0, good.size() / 2)},
        {"without IEND", good.substr(0, good.size() - 12)},
        {"IEND cut", good.substr(0, good.size() - 1)},
        {"an IDAT's CRC wrong", withData(good, [](std::string &) {}).replace(41, 1, 1, char(good[41] ^ 1))},
        {"corrupt deflate data", withData(good, [](std::string &d) { d[d.size() / 3] ^= 0x55; })},
        {"an Adler-32 that does not match", withData(stored, [](std::string &d) { d.back() ^= 1; })},
        {"a filter type PNG does not have", rawPng(4, 2, 8, 2, std::string("\0abcdefghijkl\x07mnopqrstuvwx", 26))},
        {"rows missing", rawPng(4, 3, 8, 2, std::string("\0abcdefghijkl\x01mnopqrstuvwx", 26))},
        {"rows left over", rawPng(4, 1, 8, 2, std::string("\0abcdefghijkl\x01mnopqrstuvwx", 26))},
        {"a zlib stream with a small window", withData(stored, [](std::string &d) { d[0] = 0x68, d[1] = 0x05; })},
        {"wider than any PNG decoder takes", rawPng(2000000, 1, 8, 2, std::string(6000001, '\0'))},
    };
    for (const auto &[what, png] : cases)
        expectOpenCvsPixels(what, png);
}

#if defined(__x86_64__) || defined(__i386__)
// RGB rows undone with AVX2 (Up rows alone, five pixels at a time, the waves
// between them shorter) and without give the same pixels: rows of random
// types, Up rows in runs and alone, widths around the five-pixel steps.
TEST(PngReader, RgbRowsTheSameWithAndWithoutAvx2)
{
    if (!processorHasAvx2())
        GTEST_SKIP() << "no AVX2";
    cv::RNG rng(51);
    for (const size_t width : {1, 4, 5, 6, 9, 10, 11, 33}) {
        const size_t height = 23, stride = 3 * width + 1;
        std::vector<uint8_t> rows((height + 2) * stride);
        for (size_t i = stride; i < (height + 1) * stride; ++i)
            rows[i] = uint8_t(rng.uniform(0, 256));
        for (size_t y = 0; y < height; ++y)
            rows[(y + 1) * stride] = uint8_t(y % 7 < 3 ? 2 : rng.uniform(0, 5));
        std::vector<uint8_t> plain = rows, wide = rows;
        ASSERT_TRUE(unfilterRgbRowsToBgr(plain.data() + stride, width, height, false));
        ASSERT_TRUE(unfilterRgbRowsToBgr(wide.data() + stride, width, height, true));
        for (size_t y = 1; y <= height; ++y)
            EXPECT_TRUE(std::equal(plain.begin() + y * stride, plain.begin() + y * stride + 3 * width,
                                   wide.begin() + y * stride))
                << "width " << width << ", row " << y - 1;
    }
}
#endif

// A few bytes claiming a vast image fail at once, without the memory for it.
TEST(PngReader, HugeDimensionsFailClearly)
{
    const std::string png = rawPng(30000, 30000, 8, 2, std::string(1000, '\0'));
    const DecodedFrame frame = decodeFrameBytes("huge.png", bytesOf(png), FrameKind::color);
    EXPECT_TRUE(frame.image.empty());
    EXPECT_EQ(frame.error, "a PNG whose 1011 bytes of compressed pixels cannot hold its 30000 x 30000 pixels");
}

// Frames of one size share the pool's buffers: one still held is never
// written over, and one let go is written whole by the next frame. The
// frames are large enough for the encoder's full zlib window, so that the
// fast reader, not OpenCV, decodes them: an OpenCV frame may only seem
// reused when the allocator hands back the block just freed.
TEST(PngReader, ReusedBuffersKeepEachFramesPixels)
{
    const cv::Mat first = noise(48, 120, CV_8UC3, 41), second = ramps(48, 120, CV_8UC3);
    const std::vector<uint8_t> firstPng = bytesOf(encoded(first)), secondPng = bytesOf(encoded(second));
    for (const std::vector<uint8_t> *png : {&firstPng, &secondPng})
        ASSERT_EQ(readPngColour(png->data(), png->size()).outcome, PngRead::decoded);
    const DecodedFrame held = decodeFrameBytes("held", firstPng, FrameKind::color);
    const uint8_t *released = nullptr;
    for (int i = 0; i < 3; ++i) {
        const DecodedFrame frame = decodeFrameBytes("next", i % 2 ? firstPng : secondPng, FrameKind::color);
        ASSERT_FALSE(frame.image.empty()) << frame.error;
        EXPECT_NE(frame.image.datastart, held.image.datastart);
        EXPECT_TRUE(i == 0 || frame.image.datastart == released) << "frame " << i;
        EXPECT_EQ(cv::norm(frame.image, i % 2 ? first : second, cv::NORM_INF), 0) << "frame " << i;
        released = frame.image.datastart;
    }
    EXPECT_EQ(cv::norm(held.image, first, cv::NORM_INF), 0);
}
