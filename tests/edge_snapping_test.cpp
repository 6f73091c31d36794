/*
 * Checks the edge snapping pass on small depth grids whose results can be worked out by hand.
 * Frame holds the depth and colour planes, snap() rewrites the depth in place, and the tests
 * compare it with expected values. They cover one decision in the middle of a cross at scale 2,
 * whole grids at scale 1, and scales no smaller than the width. In the case names h is the
 * difference between right and left, v the one between up and down.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "filters/edge_snapping.h"
#include "filters/row_workers.h"

namespace {

struct Rgb {
    uint8_t r, g, b;
};

constexpr Rgb grey{100, 100, 100};

// A grid of W x H with its colour planes; snap() runs the pass in place.
struct Frame {
    int32_t width, height;
    std::vector<int32_t> depth;
    std::vector<uint8_t> red, green, blue;

    // The picture starts out grey, so colour distances tie unless a test sets colours. The cast
    // comes before the multiplication so that the element count is computed in size_t.
    Frame(int32_t w, int32_t h, int32_t fillDepth = 0)
        : width(w), height(h), depth(size_t(w) * h, fillDepth), red(size_t(w) * h, grey.r),
          green(size_t(w) * h, grey.g), blue(size_t(w) * h, grey.b)
    {
    }

    void set(int32_t row, int32_t col, int32_t d, Rgb c = grey)
    {
        const size_t i = size_t(row) * width + col;
        depth[i] = d;
        red[i] = c.r;
        green[i] = c.g;
        blue[i] = c.b;
    }
    int32_t at(int32_t row, int32_t col) const { return depth[size_t(row) * width + col]; }
    // The constructor takes the width first, the pass the height first; both are int32_t, so
    // swapped arguments would compile.
    void snap(int32_t scale, const SnapSettings &settings = SnapSettings())
    {
        RowWorkers workers(1);
        snapEdgeSamples(height, width, scale, red.data(), green.data(), blue.data(), depth.data(), settings, workers);
    }
};

// Neighbours are listed right, up, left, down, which is also the order in which the four-way cases
// expect ties to be settled. Colours left out are grey.
struct CrossCase {
    const char *name;
    int32_t centre, right, up, left, down;
    int32_t expected;
    Rgb centreColour = grey, rightColour = grey, upColour = grey, leftColour = grey, downColour = grey;
};

constexpr Rgb far{250, 250, 250};

// Left-right needs h above 32 and v at most 4, up-down the reverse, four-way both above 32. In the
// L1 case the depths 100 and 20 are both 40 away from 60, so colour decides: right is 30 away,
// left 36, and 100 is expected. A Euclidean distance would put left at about 21 and choose 20.
const CrossCase crossCases[] = {
    // Thresholds.
    {"h32 is no edge", 10, 32, 0, 0, 0, 10},
    {"h32 with v100 is no edge either", 10, 32, 100, 0, 0, 10},
    {"h33 v4 is left-right", 2, 33, 4, 0, 0, 0},
    {"h33 v5 keeps", 2, 33, 5, 0, 0, 2},
    {"v32 is no edge", 10, 0, 32, 0, 0, 10},
    {"v32 with h100 is no edge either", 10, 100, 32, 0, 0, 10},
    {"v33 h4 is up-down", 2, 4, 33, 0, 0, 0},
    {"v33 h5 keeps", 2, 5, 33, 0, 0, 2},
    {"h80 v20 keeps", 50, 80, 20, 0, 0, 50},
    // Depth distance 4 stands even against a better colour; 5 goes to colour.
    {"depth distance 4 stands", 24, 100, 0, 20, 0, 20, grey, grey, grey, far, grey},
    {"depth distance 5 lets colour decide", 25, 100, 0, 20, 0, 100, grey, grey, grey, far, grey},
    // Left-right.
    {"left-right nearest depth", 97, 100, 0, 20, 0, 100},
    {"left-right colour decides", 60, 100, 0, 20, 0, 100, {200, 10, 10}, {190, 20, 10}, grey, {50, 50, 50}, grey},
    {"left-right colour tie goes left", 60, 100, 0, 20, 0, 20},
    // L1 over widened bytes: 30 (a negative difference) beats 12 + 12 + 12.
    {"colour distance is L1 of signed bytes",
     60,
     100,
     0,
     20,
     0,
     100,
     grey,
     {70, 100, 100},
     grey,
     {112, 112, 112},
     grey},
    // Up-down.
    {"up-down nearest depth", 97, 0, 100, 0, 20, 100},
    {"up-down ties go down", 60, 0, 100, 0, 20, 20},
    {"up-down colour decides", 60, 0, 100, 0, 20, 100, grey, grey, grey, grey, far},
    // Four-way: right 90, up 8, left 10, down 93 around 50 (h 80, v 85, all distances > 4).
    {"four-way colour all equal goes right", 50, 90, 8, 10, 93, 90},
    {"four-way colour tie up and left goes up", 50, 90, 8, 10, 93, 8, grey, far, {105, 100, 100}, {100, 105, 100}, far},
    {"four-way colour tie left and down goes left",
     50,
     90,
     8,
     10,
     93,
     10,
     grey,
     far,
     far,
     {105, 100, 100},
     {100, 105, 100}},
    {"four-way colour down strictly best", 50, 90, 8, 10, 93, 93, grey, far, far, {105, 100, 100}, {100, 104, 100}},
    {"four-way depth tie up and left goes up", 50, 90, 53, 47, 10, 53, grey, far, far, grey, far},
    {"four-way depth right", 50, 52, 90, 10, 8, 52},
    {"four-way depth down", 50, 90, 10, 8, 49, 49},
};

TEST(EdgeSnapping, CentreOfACrossAtScaleTwo)
{
    for (const CrossCase &c : crossCases) {
        SCOPED_TRACE(c.name);
        // Samples on even rows and columns; the others carry values that would
        // change every decision if they were read as neighbours.
        Frame f(5, 5, 200);
        for (int32_t row = 0; row < 5; row += 2)
            for (int32_t col = 0; col < 5; col += 2)
                f.set(row, col, 0);
        f.set(2, 2, c.centre, c.centreColour);
        f.set(2, 4, c.right, c.rightColour);
        f.set(0, 2, c.up, c.upColour);
        f.set(2, 0, c.left, c.leftColour);
        f.set(4, 2, c.down, c.downColour);
        f.snap(2);
        // The centre is the one sample compared: the arms are samples too and may snap themselves.
        EXPECT_EQ(f.at(2, 2), c.expected);
        for (int32_t row = 0; row < 5; ++row)
            for (int32_t col = 0; col < 5; ++col)
                if (row % 2 != 0 || col % 2 != 0) {
                    EXPECT_EQ(f.at(row, col), 200) << row << "," << col;
                }
    }
}

struct GridCase {
    const char *name;
    int32_t width, height;
    std::vector<int32_t> input, expected;
};

TEST(EdgeSnapping, EveryPixelIsASampleAtScaleOne)
{
    // In the corner case 50 is its own left and up neighbour: h and v are both 50, which selects
    // four-way, and distance 0 keeps it. In the last case the third sample sees 2 and 98, both 48
    // away with equal colours, so the tie goes left and gives 2; reading the snapped neighbour
    // would give 0.
    const GridCase cases[] = {
        // A missing neighbour is the sample itself, at depth distance 0.
        {"first column keeps in left-right", 3, 1, {3, 100, 100}, {3, 100, 100}},
        {"last column keeps in left-right", 3, 1, {100, 100, 3}, {100, 100, 3}},
        {"first row keeps in up-down", 1, 3, {3, 100, 100}, {3, 100, 100}},
        {"last row keeps in up-down", 1, 3, {100, 100, 3}, {100, 100, 3}},
        {"first row changes in left-right", 3, 2, {0, 3, 100, 0, 3, 100}, {0, 0, 100, 0, 0, 100}},
        {"corners keep in four-way", 2, 2, {50, 100, 0, 100}, {50, 100, 0, 100}},
        // The middle sample's left neighbour snaps to 0, but it decides from 2.
        {"decisions use values before the pass", 5, 1, {0, 2, 50, 98, 100}, {0, 0, 2, 100, 100}},
    };
    for (const GridCase &c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(c.width, c.height);
        f.depth = c.input;
        f.snap(1);
        EXPECT_EQ(f.depth, c.expected);
    }
}

// Column 0 is the only sample column here, so left and right are both the sample itself and h is
// 0. The samples 100, 97 and 0 lie one scale apart: for the middle one v is 100 and up is 3 away,
// hence 100.
TEST(EdgeSnapping, ScaleAtLeastWidthLeavesOnlyUpDown)
{
    struct {
        int32_t width, scale;
    } const cases[] = {{2, 2}, {3, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scale);
        const int32_t height = 2 * c.scale + 1;
        Frame f(c.width, height, 255);
        f.set(0, 0, 100);
        f.set(c.scale, 0, 97);
        f.set(2 * c.scale, 0, 0);
        Frame before = f;
        f.snap(c.scale);
        EXPECT_EQ(f.at(0, 0), 100);
        EXPECT_EQ(f.at(c.scale, 0), 100);
        EXPECT_EQ(f.at(2 * c.scale, 0), 0);
        for (int32_t row = 0; row < height; ++row)
            for (int32_t col = 0; col < c.width; ++col)
                if (row % c.scale != 0 || col != 0) {
                    EXPECT_EQ(f.at(row, col), before.at(row, col)) << row << "," << col;
                }
    }
}

}  // namespace
