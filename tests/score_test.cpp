// The library's scoring (depthup/score.h): the measures on hand-computed
// frames, flying pixels, the confidence curve and its tie rule, and the
// arguments it refuses. depthup-eval's own tests hold the program to the
// same measures.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "depthup/score.h"

namespace {

using depthup::DepthImage;

struct Frame8 {
    int width, height;
    std::vector<uint8_t> pixels;
    DepthImage image() const { return depthup::depthImage(pixels.data(), width, height); }
};

// A frame of `width` columns, `left` on the first half and `right` on the rest.
Frame8 stepFrame(int width, int height, int left, int right)
{
    Frame8 f{width, height, std::vector<uint8_t>(size_t(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            f.pixels[size_t(y) * width + x] = uint8_t(x < width / 2 ? left : right);
    return f;
}

TEST(Score, HandComputedFrameInEightAndSixteenBitsAndPaddedRows)
{
    const Frame8 truth{3, 3, {10, 20, 0, 30, 40, 50, 60, 70, 80}};
    const Frame8 result{3, 3, {10, 22, 99, 30, 44, 50, 61, 70, 70}};
    depthup::ScoreOptions options;
    options.edgeThreshold = 15;
    options.edgeRadius = 0;
    options.borderStrip = 1;
    const depthup::Scores s = depthup::score(truth.image(), result.image(), options);
    // Errors 0 2 (unknown) 0 4 0 1 0 10 over 8 known pixels.
    EXPECT_EQ(s.totals.errors.pixels, 8u);
    EXPECT_EQ(s.totals.errors.sumSquared, 121u);
    EXPECT_EQ(s.errors.rmse, std::sqrt(121.0 / 8.0));
    EXPECT_EQ(s.errors.mae, 17.0 / 8.0);
    EXPECT_EQ(s.errors.bad1, 37.5);
    EXPECT_EQ(s.errors.bad3, 25.0);
    // Jumps above 15: only the columns' 10-30-60, 20-40-70 and 50-80 pairs.
    EXPECT_EQ(s.totals.errors.edgePixels, 8u);
    EXPECT_EQ(s.totals.strip.pixels, 7u);  // every known pixel but the centre
    EXPECT_EQ(s.totals.strip.sumSquared, 105u);
    EXPECT_TRUE(s.confidence.empty());

    // The same values as 16-bit samples, rows padded, score the same.
    std::vector<uint16_t> wideTruth(3 * 5), wideResult(3 * 5);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            wideTruth[y * 5 + x] = truth.pixels[y * 3 + x];
            wideResult[y * 5 + x] = result.pixels[y * 3 + x];
        }
    const DepthImage t16{wideTruth.data(), {3, 3}, 10, 16}, r16{wideResult.data(), {3, 3}, 10, 16};
    const depthup::Scores w = depthup::score(t16, r16, options);
    EXPECT_EQ(w.totals.errors.sumSquared, 121u);
    EXPECT_EQ(w.totals.errors.edgePixels, 8u);
    EXPECT_EQ(w.totals.strip.sumSquared, 105u);
}

TEST(Score, FlyingPixelsAreThoseBetweenTheSurfacesNearAJump)
{
    // 10 | 50 between columns 3 and 4: candidates are columns 1..6.
    const Frame8 truth = stepFrame(8, 4, 10, 50);
    Frame8 result = truth;
    const auto at = [&](int y, int x) -> uint8_t & { return result.pixels[size_t(y) * 8 + x]; };
    at(0, 3) = 30;   // between the surfaces: flying
    at(1, 4) = 12;   // within 2 of the nearer surface: no
    at(2, 4) = 52;   // likewise
    at(3, 2) = 100;  // far from both surfaces: flying
    at(3, 0) = 30;   // not near the jump (column 0): not a candidate
    const depthup::Scores s = depthup::score(truth.image(), result.image());
    EXPECT_EQ(s.totals.flyingCandidates, 24u);
    EXPECT_EQ(s.totals.flyingPixels, 2u);
    EXPECT_EQ(s.flying, 100.0 * 2 / 24);

    // A jump of 8 is no jump; unknown truth is neither a candidate nor a surface.
    const Frame8 gentle = stepFrame(8, 4, 10, 18);
    EXPECT_FALSE(depthup::score(gentle.image(), gentle.image()).hasFlyingCandidates);
    Frame8 holed = stepFrame(8, 4, 10, 50);
    for (uint8_t *row = holed.pixels.data(); row < holed.pixels.data() + 32; row += 8)
        row[5] = 0;  // the hole is no surface at depth 0
    Frame8 onHole = holed;
    onHole.pixels[8 + 4] = 3;  // between 0 and 10 would be flying if 0 counted
    const depthup::Scores h = depthup::score(holed.image(), onHole.image());
    EXPECT_EQ(h.totals.flyingCandidates, 20u);
    EXPECT_EQ(h.totals.flyingPixels, 1u);  // 3 is more than 2 from 10 and 50
}

TEST(Score, ConfidenceCurveTakesTheMostConfidentAndSharesTies)
{
    const Frame8 truth{4, 1, {10, 10, 10, 10}};
    const Frame8 result{4, 1, {10, 12, 14, 16}};  // errors 0 2 4 6
    struct Case {
        std::vector<uint8_t> confidence;
        double rmse[3], bad1[3];  // at 50, 75, 90 %
    };
    const Case cases[] = {
        {{200, 200, 100, 0},
         {std::sqrt(4.0 / 2), std::sqrt(20.0 / 3), std::sqrt(41.6 / 3.6)},
         {50.0, 200.0 / 3, 100.0 * 2.6 / 3.6}},
        // One confidence for all: every pixel counts with the same fraction.
        {{5, 5, 5, 5}, {std::sqrt(28.0 / 2), std::sqrt(42.0 / 3), std::sqrt(50.4 / 3.6)}, {75.0, 75.0, 75.0}},
    };
    for (const Case &c : cases) {
        const Frame8 sure{4, 1, c.confidence};
        const DepthImage confidence = sure.image();
        const depthup::Scores s = depthup::score(truth.image(), result.image(), {}, &confidence);
        ASSERT_EQ(s.confidence.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(s.confidence[i].share);
            EXPECT_TRUE(s.confidence[i].defined);
            EXPECT_NEAR(s.confidence[i].rmse, c.rmse[i], 1e-12);
            EXPECT_NEAR(s.confidence[i].bad1, c.bad1[i], 1e-12);
        }
    }
    // A sequence's curve is that of its pixels together, in any frame order.
    const Frame8 sureA{4, 1, {200, 200, 100, 0}}, sureB{4, 1, {5, 5, 5, 5}};
    const DepthImage a = sureA.image(), b = sureB.image();
    depthup::ScoreTotals ab = depthup::scoreTotals(truth.image(), result.image(), {}, &a);
    ab.add(depthup::scoreTotals(truth.image(), result.image(), {}, &b));
    depthup::ScoreTotals ba = depthup::scoreTotals(truth.image(), result.image(), {}, &b);
    ba.add(depthup::scoreTotals(truth.image(), result.image(), {}, &a));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(depthup::scoresOf(ab).confidence[i].rmse, depthup::scoresOf(ba).confidence[i].rmse);
}

TEST(Score, RefusesFramesThatDoNotFitWithEveryReason)
{
    const Frame8 truth = stepFrame(4, 2, 1, 2), narrow = stepFrame(3, 2, 1, 2);
    DepthImage twelveBits = truth.image();
    twelveBits.bits = 12;
    DepthImage shortRows = truth.image();
    shortRows.rowStep = 3;
    depthup::ScoreOptions negative;
    negative.edgeRadius = -1;
    const DepthImage narrowImage = narrow.image();
    struct Case {
        DepthImage result;
        depthup::ScoreOptions options;
        const DepthImage *confidence;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {narrow.image(), {}, nullptr, {"the result frame is 3x2, the truth frame 4x2"}},
        {twelveBits, {}, nullptr, {"the result frame has 12-bit samples; they must be 8- or 16-bit"}},
        {shortRows,
         negative,
         nullptr,
         {"the result frame's row step 3 is shorter than its row", "the edge radius is -1; it must not be negative"}},
        {truth.image(), {}, &narrowImage, {"the confidence frame is 3x2, the truth frame 4x2"}},
    };
    for (const Case &c : cases) {
        try {
            depthup::score(truth.image(), c.result, c.options, c.confidence);
            ADD_FAILURE() << "accepted: " << c.messages[0];
        } catch (const depthup::Error &e) {
            EXPECT_EQ(e.kind(), depthup::Error::Kind::invalidParameters);
            EXPECT_EQ(e.messages(), c.messages);
        }
    }
}

}  // namespace
