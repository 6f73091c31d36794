// Integer CIELAB conversion: known triples, extremes over every 8-bit colour,
// and how the image's rows and channels are walked.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "filters/lab_conversion.h"

namespace {

// Checks convertImageToLab and xyzToLab against fixed values, and convertImageToLab against itself
// on differently laid out copies of the same pixels. Colours go into small cv::Mat images in blue,
// green, red byte order, the conversion writes three separate int32_t planes, and the tests
// compare entry by entry, entry q being pixel q counted row by row. The planes start out filled
// with a marker value, which lets a test see which entries were written. The tests share no state
// and can run in any order.
struct Rgb {
    int r, g, b;
};

struct Lab {
    int32_t L, a, b;
    bool operator==(const Lab &o) const { return L == o.L && a == o.a && b == o.b; }
};

// GoogleTest finds this by argument-dependent lookup and uses it to print both triples when a
// comparison of Lab values fails.
std::ostream &operator<<(std::ostream &os, const Lab &v)
{
    return os << "(" << v.L << ", " << v.a << ", " << v.b << ")";
}

// A one-row image of the colours, bytes in blue, green, red order.
cv::Mat rowOf(const std::vector<Rgb> &colours)
{
    cv::Mat image(1, int(colours.size()), CV_8UC3);
    for (size_t x = 0; x < colours.size(); ++x)
        image.at<cv::Vec3b>(0, int(x)) = cv::Vec3b(uint8_t(colours[x].b), uint8_t(colours[x].g), uint8_t(colours[x].r));
    return image;
}

struct Planes {
    std::vector<int32_t> L, a, b;
    // The fill lies far outside the ranges that ExtremesOverEveryColour allows, so an entry still
    // holding -12345 cannot be mistaken for a converted value.
    explicit Planes(size_t n, int32_t fill = -12345) : L(n, fill), a(n, fill), b(n, fill) {}
    Lab at(size_t q) const { return {L[q], a[q], b[q]}; }
};

Planes convert(const cv::Mat &image)
{
    // The conversion gets bare pointers and cannot grow the vectors, so they must have one entry
    // per pixel before the call.
    Planes p(size_t(image.rows) * image.cols);
    convertImageToLab(image, p.L.data(), p.a.data(), p.b.data());
    return p;
}

cv::Mat randomImage(int rows, int cols, int type, unsigned seed)
{
    cv::Mat image(rows, cols, type);
    std::mt19937 rng(seed);
    for (int y = 0; y < rows; ++y) {
        uint8_t *row = image.ptr<uint8_t>(y);
        // Counts bytes, not pixels, so the same loop fills three and four-channel images: 11
        // columns of CV_8UC3 take 33 bytes. The fixed seed makes every run see the same image.
        for (size_t n = 0; n < size_t(cols) * image.elemSize(); ++n)
            row[n] = uint8_t(rng());
    }
    return image;
}

TEST(LabConversion, KnownColours)
{
    struct Case {
        Rgb colour;
        Lab expected;
    };
    // The greys show that channel values enter the formula without gamma decoding: 128 / 255 is
    // 0.502, its cube root 0.795, and 116 * 0.795 - 16 rounds to 76. Decoding sRGB first would
    // give 54.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{255, 255, 255}, {100, 0, 0}},
        {{1, 1, 1}, {4, 0, 0}},   // linear piece of f
        {{2, 2, 2}, {7, 0, 0}},   // linear piece of f
        {{3, 3, 3}, {10, 0, 0}},  // power piece from here on
        {{128, 128, 128}, {76, 0, 0}},
        {{255, 0, 0}, {53, 79, 67}},
        {{0, 255, 0}, {88, -87, 83}},
        {{0, 0, 255}, {32, 83, -108}},
        {{255, 255, 0}, {97, -23, 94}},
        {{0, 255, 255}, {91, -47, -14}},
        {{255, 0, 255}, {60, 99, -61}},
        {{100, 150, 200}, {80, -4, -17}},
        // a lies within 3e-8 of a half here; an exponent of exactly 1/3
        // would round it the other way (-78, 82).
        {{2, 226, 28}, {84, -77, 57}},
        {{164, 10, 222}, {55, 81, -62}},
    };
    std::vector<Rgb> colours;
    for (const Case &c : cases)
        colours.push_back(c.colour);
    const Planes p = convert(rowOf(colours));
    for (size_t n = 0; n < colours.size(); ++n)
        EXPECT_EQ(p.at(n), cases[n].expected)
            << "RGB (" << cases[n].colour.r << ", " << cases[n].colour.g << ", " << cases[n].colour.b << ")";
}

TEST(LabConversion, GreysHaveNoChroma)
{
    std::vector<Rgb> greys;
    for (int v = 0; v < 256; ++v)
        greys.push_back({v, v, v});
    const Planes p = convert(rowOf(greys));
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(p.a[v], 0) << v;
        EXPECT_EQ(p.b[v], 0) << v;
        // Equal neighbours are allowed because 256 greys share the 101 integers from 0 to 100.
        // Grey 0 has no predecessor to compare with.
        if (v > 0) {
            EXPECT_GE(p.L[v], p.L[v - 1]) << v;
        }
    }
}

TEST(XyzToLab, WhitePointAndBlack)
{
    double L, a, b;
    // Y is on a scale where white is 255. At the white point each of the three ratios gives f = 1,
    // hence L = 116 - 16 = 100 and differences of zero for a and b, exact enough to compare
    // doubles with EXPECT_EQ.
    xyzToLab(&L, &a, &b, 244.66128, 255.0, 277.63227);
    EXPECT_EQ(L, 100.0);
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 0.0);
    // 116 * 0.137931034 falls just short of 16: black is a whisker below 0.
    xyzToLab(&L, &a, &b, 0.0, 0.0, 0.0);
    // The product is 15.999999944, which leaves L at about -5.6e-8, inside these two bounds.
    // Rounded to an integer it is the 0 that KnownColours expects for black.
    EXPECT_LT(L, 0.0);
    EXPECT_GT(L, -1e-7);
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 0.0);
}

TEST(LabConversion, ExtremesOverEveryColour)
{
    // One 256 x 256 image (green by row, blue by column) per red value.
    cv::Mat image(256, 256, CV_8UC3);
    // Green and blue stay as set here for the whole test; the loop over r rewrites only byte 2,
    // the red one.
    for (int g = 0; g < 256; ++g)
        for (int b = 0; b < 256; ++b)
            image.at<cv::Vec3b>(g, b) = cv::Vec3b(uint8_t(b), uint8_t(g), 0);
    Planes p(256 * 256);

    std::array<int32_t, 3> lo{1000, 1000, 1000}, hi{-1000, -1000, -1000};
    // The largest L1 distance is the largest spread of sL*L + sa*a + sb*b over
    // the sign choices (sL fixed at +1: the other half are the negations).
    const int signs[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    std::array<int32_t, 4> projLo{}, projHi{};
    projLo.fill(1 << 20);
    projHi.fill(-(1 << 20));
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b)
                image.at<cv::Vec3b>(g, b)[2] = uint8_t(r);
        convertImageToLab(image, p.L.data(), p.a.data(), p.b.data());
        for (size_t q = 0; q < p.L.size(); ++q) {
            const int32_t v[3] = {p.L[q], p.a[q], p.b[q]};
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min(lo[c], v[c]);
                hi[c] = std::max(hi[c], v[c]);
            }
            for (int s = 0; s < 4; ++s) {
                // For green (88, -87, 83) and blue (32, 83, -108) the signs (-1, 1) give 88 + 87 +
                // 83 = 258 and 32 - 83 - 108 = -159. Their spread, 417, is the L1 distance of the
                // two colours, so tracking four minima and maxima replaces comparing every pair.
                const int32_t proj = v[0] + signs[s][0] * v[1] + signs[s][1] * v[2];
                projLo[s] = std::min(projLo[s], proj);
                projHi[s] = std::max(projHi[s], proj);
            }
        }
    }
    // The bounds are exact and each is reached by a colour in KnownColours: a by green (-87) and
    // magenta (99), b by blue (-108) and yellow (94), L by black and white.
    EXPECT_EQ(lo[0], 0);
    EXPECT_EQ(hi[0], 100);
    EXPECT_EQ(lo[1], -87);
    EXPECT_EQ(hi[1], 99);
    EXPECT_EQ(lo[2], -108);
    EXPECT_EQ(hi[2], 94);
    int32_t widest = 0;
    for (int s = 0; s < 4; ++s)
        widest = std::max(widest, projHi[s] - projLo[s]);
    EXPECT_EQ(widest, 417);

    // Shows that one real pair reaches the widest spread: 56 + 170 + 191 = 417.
    const Planes ends = convert(rowOf({{0, 255, 0}, {0, 0, 255}}));
    EXPECT_EQ(std::abs(ends.L[0] - ends.L[1]) + std::abs(ends.a[0] - ends.a[1]) + std::abs(ends.b[0] - ends.b[1]), 417);
}

TEST(LabConversion, StepsRowsByTheRowStep)
{
    // A region of a larger image: its rows are 11 pixels apart in memory.
    const cv::Mat parent = randomImage(9, 11, CV_8UC3, 7);
    const cv::Mat region = parent(cv::Rect(3, 2, 5, 6));
    // If the rows had no gap between them, the comparison below would pass even for code that
    // ignores the row step.
    ASSERT_FALSE(region.isContinuous());

    // A buffer with 7 padding bytes after each row of 4 pixels.
    const int rows = 5, cols = 4;
    const size_t step = size_t(cols) * 3 + 7;
    std::vector<uint8_t> buffer(step * rows);
    std::mt19937 rng(11);
    for (uint8_t &byte : buffer)
        byte = uint8_t(rng());
    // This Mat only refers to buffer, which must outlive it. Each row has 12 bytes of pixels in a
    // step of 19.
    const cv::Mat padded(rows, cols, CV_8UC3, buffer.data(), step);

    for (const cv::Mat &image : {region, padded}) {
        const size_t n = size_t(image.rows) * image.cols;
        // The extra entry past the last pixel must still hold the fill value afterwards.
        Planes p(n + 1);
        convertImageToLab(image, p.L.data(), p.a.data(), p.b.data());
        // clone() packs the rows without gaps, so the expected values do not depend on the step.
        const Planes expected = convert(image.clone());
        for (size_t q = 0; q < n; ++q)
            ASSERT_EQ(p.at(q), expected.at(q)) << "index " << q;
        EXPECT_EQ(p.at(n), (Lab{-12345, -12345, -12345})) << "wrote past width * height";
    }
}

TEST(LabConversion, FourChannelsUseTheFirstThreeBytes)
{
    const cv::Mat four = randomImage(6, 7, CV_8UC4, 3);
    cv::Mat three(four.rows, four.cols, CV_8UC3);
    for (int y = 0; y < four.rows; ++y)
        for (int x = 0; x < four.cols; ++x) {
            // px[3] is random too, so a conversion that let the fourth byte in would give
            // different planes.
            const cv::Vec4b &px = four.at<cv::Vec4b>(y, x);
            three.at<cv::Vec3b>(y, x) = cv::Vec3b(px[0], px[1], px[2]);
        }
    const Planes got = convert(four), expected = convert(three);
    EXPECT_EQ(got.L, expected.L);
    EXPECT_EQ(got.a, expected.a);
    EXPECT_EQ(got.b, expected.b);
}

TEST(LabConversion, EmptyImageWritesNothing)
{
    uint8_t pixel[3] = {10, 20, 30};
    // Three ways of having no pixels: no data at all, no rows, and four rows of no columns over a
    // real pointer, where a loop over rows does run.
    const cv::Mat images[] = {cv::Mat(), cv::Mat(0, 5, CV_8UC3), cv::Mat(4, 0, CV_8UC3, pixel, 3)};
    for (const cv::Mat &image : images) {
        Planes p(4);
        convertImageToLab(image, p.L.data(), p.a.data(), p.b.data());
        for (size_t q = 0; q < 4; ++q)
            EXPECT_EQ(p.at(q), (Lab{-12345, -12345, -12345})) << image.rows << " x " << image.cols;
    }
}

}  // namespace
