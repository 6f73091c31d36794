// The production filters against their plain reference twins, bit for bit:
// the packed Lab conversion on every 8-bit colour, edge snapping and the
// refinement stage by stage, and placement + snapping + refinement end to
// end, on many generated inputs, for each instruction set, with and without
// the bounded peaks, on 1, 2 and 3 threads.
//
// DEPTHUP_TEST_QUICK=1 runs a smaller set; sanitized builds do so unless
// DEPTHUP_TEST_QUICK=0.
#include <gtest/gtest.h>

#include <iterator>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "filters/colour_blur.h"
#include "filters/edge_snapping.h"
#include "filters/histogram_vote.h"
#include "filters/instruction_sets.h"
#include "filters/joint_histogram.h"
#include "filters/lab_conversion.h"
#include "filters/lab_conversion_fast.h"
#include "filters/row_workers.h"
#include "filters/sample_placement.h"
#include "support/filter_setup.h"
#include "support/paths.h"
#include "support/reference_edge_snapping.h"
#include "support/reference_joint_histogram.h"
#include "support/sanitizers.h"
#include "support/test_files.h"

namespace {

// Sanitized builds run the smaller set unless told otherwise.
bool quick()
{
    // In a sanitized build an unset or empty variable means quick and only the exact text "0" asks
    // for the full set. In other builds unset, empty and "0" all mean the full set, and anything
    // else means quick.
    const char *q = std::getenv("DEPTHUP_TEST_QUICK");
#if DEPTHUP_SANITIZED
    return !(q && std::strcmp(q, "0") == 0);
#else
    return q && *q && std::strcmp(q, "0") != 0;
#endif
}

// Every way the production code can run; the reference runs on the calling thread.
struct Mode {
    InstructionSet instructions;
    // Both values must give the same grids; the tests hold each of them to the one reference.
    bool boundedPeaks;
    int threads;  // 1: the calling thread only
};

// The instruction sets this processor runs.
std::vector<InstructionSet> instructionSets()
{
    // The plain set is taken without asking. Each other set counts only when usableInstructionSet
    // hands it back unchanged, so a set it replaces by another is not run under a wrong name.
    std::vector<InstructionSet> sets = {InstructionSet::plain};
    for (InstructionSet set : {InstructionSet::sse2, InstructionSet::avx2, InstructionSet::avx512})
        if (usableInstructionSet(set) == set)
            sets.push_back(set);
    return sets;
}

// Six modes for each instruction set, two kinds of peaks by three thread counts: 6 where only the
// plain set runs, 24 where all four do.
std::vector<Mode> modes()
{
    std::vector<Mode> all;
    for (InstructionSet set : instructionSets())
        for (bool bounded : {true, false})
            for (int threads : {1, 2, 3})
                all.push_back({set, bounded, threads});
    return all;
}

// Goes into the failure messages, so that a mismatch names the mode that gave it.
std::string describe(const Mode &m)
{
    std::ostringstream s;
    s << instructionSetName(m.instructions) << (m.boundedPeaks ? " bounded" : " exact") << " threads " << m.threads;
    return s.str();
}

// Works on a copy, so one set of tables serves all modes without a mode leaving its choices behind
// for the next.
RefinementSettings settingsFor(const FilterSetup &t, const Mode &m)
{
    RefinementSettings settings = t.settings;
    settings.instructions = m.instructions;
    settings.boundedPeaks = m.boundedPeaks;
    return settings;
}

// ---------------------------------------------------------------- Lab

uint32_t packedFromPlanes(int32_t L, int32_t a, int32_t b)
{
    // L sits in bits 0 to 7, a in 8 to 15 and b in 16 to 23. The offset of 128 makes a and b
    // non-negative; without it their sign bits would run over the neighbouring fields. L 50, a 0,
    // b -128 pack to 50 + 128 * 256 = 32818.
    return uint32_t(L) | (uint32_t(a + 128) << 8) | (uint32_t(b + 128) << 16);
}

// The expected planes come from a single call of convertImageToLab. The row conversions are then
// held to them in four memory layouts, and last the conversion of a single colour.
TEST(DifferentialLab, EveryColourPackedAsConvertImageToLabGivesIt)
{
    // Colour c = blue + 256 green + 65536 red; quick runs take every 7th.
    const int stride = quick() ? 7 : 1;
    // The same colours in three arrangements, so that index i means the same colour in the planes,
    // in the interleaved bytes and in the expected L, a and b.
    std::vector<uint8_t> blue, green, red, interleaved, pairs;
    for (uint32_t c = 0; c < (1u << 24); c += stride) {
        // A step of 7 is smaller than 256, so a quick run still meets each value of each channel.
        // It also ends on white, since 16777215 = 7 * 2396745.
        const uint8_t b = uint8_t(c), g = uint8_t(c >> 8), r = uint8_t(c >> 16);
        blue.push_back(b);
        green.push_back(g);
        red.push_back(r);
        interleaved.insert(interleaved.end(), {b, g, r});
        // Six bytes a colour: B, G, R, then R, G, B.
        pairs.insert(pairs.end(), {b, g, r, r, g, b});
    }
    // 16777216 colours in a full run, 2396746 in a quick one.
    const int32_t n = int32_t(blue.size());
    std::vector<int32_t> L(n), a(n), b(n);
    // The Mat is only a header over the interleaved bytes, an image one row high and n pixels
    // wide.
    convertImageToLab(cv::Mat(1, n, CV_8UC3, interleaved.data()), L.data(), a.data(), b.data());

    // Results written outStep words apart, the words between left alone.
    struct Layout {
        const char *name;
        const uint8_t *blue, *green, *red;
        ptrdiff_t pixelStep, outStep;
    };
    // The last layout starts from bytes 5, 4 and 3, because the second triple of each pair is
    // stored red first. Its green and red pointers therefore lie below the blue one.
    const Layout layouts[] = {{"planes", blue.data(), green.data(), red.data(), 1, 1},
                              {"interleaved", &interleaved[0], &interleaved[1], &interleaved[2], 3, 1},
                              {"every other pixel", &pairs[0], &pairs[1], &pairs[2], 6, 2},
                              {"reversed, six apart", &pairs[5], &pairs[4], &pairs[3], 6, 3}};
    // A packed colour has a clear top byte, so no correct result can be mistaken for this filler.
    constexpr uint32_t untouched = 0xffffffffu;  // no packed colour
    std::vector<PackedLabRow> tested;            // sets without a row conversion of their own share one
    for (InstructionSet set : instructionSets()) {
        const PackedLabRow packedLabRow = packedLabRowFor(set);
        // Compares the conversions themselves, not the names of the sets, so a shared conversion
        // is run once, under the first set that returns it.
        if (std::find(tested.begin(), tested.end(), packedLabRow) != tested.end())
            continue;
        tested.push_back(packedLabRow);
        for (const Layout &layout : layouts) {
            SCOPED_TRACE(std::string(instructionSetName(set)) + ", " + layout.name);
            // Rows of odd lengths, so that every tail length is met, and
            // after each 37 a row long enough for several blocks of 64.
            constexpr int32_t longRow = 3 * 64 + 37;
            // Sized for the longest row at this spacing: 229 results three words apart take 687
            // words.
            std::vector<uint32_t> row(size_t(longRow * layout.outStep));
            // The lengths run 1, 2, 3 up to 37, then 229, then 1 again. One round covers 703 + 229
            // = 932 colours, so the long row also starts at changing places in the colour list.
            auto next = [](int32_t length) { return length == 37 ? longRow : length == longRow ? 1 : length + 1; };
            // Counts the mismatches of this layout. At five the walk over the colours stops and no
            // more messages are added, so a broken conversion does not report millions of colours.
            int32_t wrong = 0;
            // The position moves on by the length just used before the next length is chosen; the
            // other order would skip colours or test them twice.
            for (int32_t x = 0, length = 1; x < n && wrong < 5; x += length, length = next(length)) {
                const ptrdiff_t at = x * layout.pixelStep;
                // The last row is cut to the colours that are left.
                const int32_t count = std::min(length, n - x);
                // Refilled before each row, or results of a longer row before it would be counted
                // as stray writes.
                std::fill(row.begin(), row.end(), untouched);
                packedLabRow(layout.blue + at, layout.green + at, layout.red + at, layout.pixelStep, count, row.data(),
                             layout.outStep);
                for (int32_t k = 0; k < count; ++k) {
                    const int32_t i = x + k;
                    const uint32_t expected = packedFromPlanes(L[i], a[i], b[i]);
                    if (row[size_t(k * layout.outStep)] != expected && wrong++ < 5)
                        ADD_FAILURE() << "colour (r, g, b) = (" << int(red[i]) << ", " << int(green[i]) << ", "
                                      << int(blue[i]) << "): expected " << expected << ", got "
                                      << row[size_t(k * layout.outStep)];
                }
                // Each result replaces one filler word, so exactly count of them must be gone. Two
                // results in a row of 687 words leave 685. This also catches writes past the last
                // result, not only between results.
                if (std::count(row.begin(), row.end(), untouched) != ptrdiff_t(row.size()) - count && wrong++ < 5)
                    ADD_FAILURE() << "a row of " << count << " from colour " << x << " wrote between its results";
            }
        }
    }
    // The single-colour conversion is checked apart from the rows, since it takes values and knows
    // no layout or instruction set.
    int32_t wrong = 0;
    for (int32_t i = 0; i < n && wrong < 5; ++i) {
        const uint32_t expected = packedFromPlanes(L[i], a[i], b[i]);
        const uint32_t single = packedLabOf(blue[i], green[i], red[i]);
        if (single != expected) {
            ++wrong;
            ADD_FAILURE() << "colour (r, g, b) = (" << int(red[i]) << ", " << int(green[i]) << ", " << int(blue[i])
                          << "): expected " << expected << ", single " << single;
        }
    }
}

TEST(DifferentialLab, DistanceOfPackedColoursIsTheL1Distance)
{
    // A fixed seed gives the same pairs in each run, so a failure can be repeated.
    std::mt19937 random(5);
    for (int i = 0; i < 20000; ++i) {
        // L is drawn from 0 to 100, a from -87 to 99 and b from -108 to 94. The sum of the three
        // differences can thus reach 100 + 186 + 202 = 488, more than one byte holds.
        const int32_t L1 = int32_t(random() % 101), L2 = int32_t(random() % 101);
        const int32_t a1 = int32_t(random() % 187) - 87, a2 = int32_t(random() % 187) - 87;
        const int32_t b1 = int32_t(random() % 203) - 108, b2 = int32_t(random() % 203) - 108;
        ASSERT_EQ(packedLabDistance(packedFromPlanes(L1, a1, b1), packedFromPlanes(L2, a2, b2)),
                  std::abs(L1 - L2) + std::abs(a1 - a2) + std::abs(b1 - b2));
    }
}

// ---------------------------------------------------------------- blur

// The 5 x 5 blur against OpenCV's on noise (every rounding met), frames
// down to one pixel (the replicated border on all sides at once) and rows
// with padding, for each instruction set, on 1, 2 and 3 threads.
TEST(DifferentialBlur, FiveByFiveAsOpenCvGivesIt)
{
    std::mt19937 random(23);
    const std::vector<cv::Size> sizes{{1, 1}, {1, 7}, {6, 1}, {2, 3}, {5, 5}, {17, 4}, {33, 29}, {131, 97}};
    for (const cv::Size size : sizes) {
        for (int padding : {0, 5}) {
            // The padding counts pixels, so 5 makes each row 15 bytes longer than the image. It
            // holds noise too, and a blur that read it in place of the replicated border would
            // give other values.
            cv::Mat frame(size.height, size.width + padding, CV_8UC3);
            for (int y = 0; y < frame.rows; ++y)
                for (int x = 0; x < 3 * frame.cols; ++x)
                    frame.ptr<uint8_t>(y)[x] = uint8_t(random());
            // A header over the frame's rows, as the refinement makes: no ROI,
            // so OpenCV replicates the border rather than read the padding.
            const cv::Mat source(size.height, size.width, CV_8UC3, frame.data, frame.step);
            cv::Mat expected;
            // With a sigma of 0 OpenCV derives it from the kernel size, which for five taps means
            // the weights 1, 4, 6, 4, 1 over 16.
            cv::GaussianBlur(source, expected, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
            for (const Mode &m : modes()) {
                // The blur takes no such setting, so the modes with exact peaks would only repeat
                // the others.
                if (!m.boundedPeaks)
                    continue;
                RowWorkers workers(m.threads);
                // The buffer has one share of binomialBlurScratch for each thread of the mode, and
                // serves both calls below.
                std::vector<uint16_t> scratch(size_t(m.threads) * binomialBlurScratch(size.width));
                cv::Mat out(size.height, size.width + padding, CV_8UC3, cv::Scalar::all(7));
                // The column range shares the memory of out and keeps its row step, so the blur
                // has to step over the padding at the end of each row.
                cv::Mat blurred = out.colRange(0, size.width);
                blurBinomialFive(workers, source.data, ptrdiff_t(source.step), blurred.data, ptrdiff_t(blurred.step),
                                 size.width, size.height, scratch.data(), m.instructions);
                EXPECT_EQ(cv::norm(blurred, expected, cv::NORM_INF), 0.0)
                    << size.width << " x " << size.height << " padding " << padding << " " << describe(m);
                // Every other row: those rows alike, the others not written.
                cv::Mat everyOther(size.height, size.width, CV_8UC3, cv::Scalar::all(7));
                // The last argument asks for every second row. The target starts out filled with
                // 7, which is how a skipped row is recognised.
                blurBinomialFive(workers, source.data, ptrdiff_t(source.step), everyOther.data,
                                 ptrdiff_t(everyOther.step), size.width, size.height, scratch.data(), m.instructions,
                                 2);
                // Rows 0, 2, 4 and so on must equal the full blur; rows 1, 3, 5 must still hold
                // the filler.
                for (int y = 0; y < size.height; ++y)
                    EXPECT_EQ(
                        cv::norm(everyOther.row(y),
                                 y % 2 == 0 ? expected.row(y) : cv::Mat(1, size.width, CV_8UC3, cv::Scalar::all(7)),
                                 cv::NORM_INF),
                        0.0)
                        << "every other row, row " << y;
                if (padding > 0) {
                    EXPECT_EQ(cv::norm(out.colRange(size.width, out.cols), cv::NORM_INF), 7.0) << "padding written";
                }
            }
        }
    }
}

// ---------------------------------------------------------------- inputs

// A run's tables for the given parameters, built as a run builds them.
struct Tables : FilterSetup {
    // The sigmas are whole numbers here, as in Case, and become floats for the setup. Each object
    // holds tables of its own, so a test may overwrite entries in them without changing those of
    // another case.
    Tables(int32_t depthLevels, int32_t supportSize, int32_t relaxation, int32_t sigmaI, int32_t sigmaS,
           int32_t unknownDepth = noUnknownDepth)
        : FilterSetup(depthLevels, supportSize, relaxation, float(sigmaI), float(sigmaS), unknownDepth)
    {
    }
};

// cases() casts a random number below 6 to this type, and below 4 to ValidKind. A new enumerator
// is not drawn until the modulus there grows with it. Failure messages print the numbers, so
// reordering changes their meaning.
enum class ImageKind { noise, flat, regions, stripes, gradient, fewColours };
enum class DepthKind { random, nearEnds, regions, slanted, twoLevels, beyondRange };
enum class ValidKind { lattice, latticeWithHoles, scattered, dense };

// All five arrays hold W * H entries row by row, position (y, x) at y * W + x. The filters refine
// the grids in place, so tests hand them a copy and keep the input.
struct Frame {
    int32_t W, H;
    std::vector<uint8_t> red, green, blue;
    std::vector<int32_t> depth;
    std::vector<float> valid;
};

// Values outside a byte stick to its ends: -3 gives 0 and 300 gives 255, where a plain cast would
// wrap 300 to 44.
uint8_t clampByte(int v)
{
    return uint8_t(std::min(255, std::max(0, v)));
}

// The discs, the flat colour and the period are drawn for every kind, used or not. The generator
// goes on to the grids afterwards, so an added or removed draw changes the depths of that seed as
// well.
void paintImage(Frame &f, ImageKind kind, std::mt19937 &random)
{
    const size_t n = size_t(f.W) * f.H;
    f.red.assign(n, 0);
    f.green.assign(n, 0);
    f.blue.assign(n, 0);
    struct Disc {
        int y, x, r;
        uint8_t c[3];
    };
    std::vector<Disc> discs;
    // Centres may lie one past the last row or column, and radii run from 2 to 21, so in small
    // frames a disc can cover everything. Braced initialisers are evaluated from left to right,
    // which fixes the order of the draws.
    for (int i = 0; i < 4; ++i)
        discs.push_back({int(random() % (f.H + 1)),
                         int(random() % (f.W + 1)),
                         int(random() % 20 + 2),
                         {uint8_t(random()), uint8_t(random()), uint8_t(random())}});
    const uint8_t flat[3] = {uint8_t(random()), uint8_t(random()), uint8_t(random())};
    const uint8_t palette[4][3] = {{0, 0, 0}, {255, 255, 255}, {200, 10, 10}, {10, 200, 10}};
    // From 2 to 7 pixels.
    const int period = int(random() % 6) + 2;
    for (int32_t y = 0; y < f.H; ++y) {
        for (int32_t x = 0; x < f.W; ++x) {
            uint8_t c[3] = {flat[0], flat[1], flat[2]};
            switch (kind) {
            case ImageKind::noise:
                for (uint8_t &v : c)
                    v = uint8_t(random());
                break;
            case ImageKind::flat:
                break;
            case ImageKind::regions:
                // No break at the first hit: where discs overlap, the last one in the list gives
                // the colour.
                for (const Disc &d : discs)
                    if ((y - d.y) * (y - d.y) + (x - d.x) * (x - d.x) <= d.r * d.r)
                        std::copy(d.c, d.c + 3, c);
                // A jitter of -2 to 2 in each channel, so that colours within a region are close
                // but seldom equal.
                for (uint8_t &v : c)
                    v = clampByte(v + int(random() % 5) - 2);
                break;
            // With period 3, row 0 changes the pixels x = 3, 4, 5; in row 1 the sum x + y moves
            // that stripe one pixel left, to x = 2, 3, 4. The changed pixels become grey, with 255
            // less the flat red in all channels.
            case ImageKind::stripes:
                // Odd periods slant the stripes.
                if (((x + (period % 2 ? y : 0)) / period) % 2)
                    c[0] = c[1] = c[2] = 255 - c[0];
                break;
            case ImageKind::gradient:
                // The divisor is at least 1, since a frame one pixel wide would otherwise divide
                // by zero. At width 64 the last column gets 63 * 255 / 63 = 255.
                c[0] = clampByte(x * 255 / std::max(1, f.W - 1));
                c[1] = clampByte(y * 255 / std::max(1, f.H - 1));
                c[2] = clampByte((x + y) * 3);
                break;
            // Each pixel picks one of four colours on its own, so many colour distances within a
            // window are exactly equal.
            case ImageKind::fewColours: {
                const uint8_t *pick = palette[random() % 4];
                std::copy(pick, pick + 3, c);
                break;
            }
            }
            const size_t p = size_t(y) * f.W + x;
            f.red[p] = c[0];
            f.green[p] = c[1];
            f.blue[p] = c[2];
        }
    }
}

// The caller draws a and b once a frame. They set the position of the step, the slope or the two
// levels, so the frame keeps one structure while y and x vary.
int32_t depthAt(DepthKind kind, int32_t y, int32_t x, int32_t levels, int32_t relaxation, std::mt19937 &random,
                int32_t a, int32_t b)
{
    switch (kind) {
    case DepthKind::random:
        return int32_t(random() % 256);
    case DepthKind::nearEnds: {
        // Values at the ends of a byte, of the depth levels and of the levels widened by the
        // relaxation. With 400 levels the last four exceed a byte and all become 255.
        const int32_t ends[] = {
            0, 1, 2, 253, 254, 255, levels - 1, levels, levels + relaxation - 2, levels + relaxation - 1};
        return std::max(0, std::min(255, ends[random() % 10]));
    }
    case DepthKind::regions:
        // Patches 5 wide and 7 high at 0, 60 and 120, raised by 100 to the right of column a, so
        // 220 is the largest.
        return ((y / 7 + x / 5) % 3) * 60 + (x > a ? 100 : 0);
    case DepthKind::slanted:
        // With b = 10, row 0 climbs by 10 every 16 columns; a does the same down the rows.
        return std::max(0, std::min(255, (x * b + y * a) / 16));
    case DepthKind::twoLevels:
        // A chequerboard: direct neighbours differ and diagonal ones agree.
        return (x + y) % 2 ? a : b;
    case DepthKind::beyondRange: {
        // Depths just outside the range the relaxation reaches, and the two ends of int32_t, with
        // which a sum or difference can overflow. The last entry is drawn on every call, so each
        // call takes two numbers from the generator whichever entry it returns.
        const int32_t far[] = {-1,
                               -relaxation,
                               -relaxation - 1,
                               levels + relaxation,
                               1000,
                               std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min(),
                               int32_t(random() % 256)};
        return far[random() % 8];
    }
    }
    return 0;
}

// The grids as placement leaves them (lattice), or with invalid holes, or
// with valid positions anywhere (which no run produces, but the refinement
// must treat alike).
void placeGrids(Frame &f, int32_t scale, DepthKind depth, ValidKind valid, int32_t levels, int32_t relaxation,
                std::mt19937 &random)
{
    const size_t n = size_t(f.W) * f.H;
    f.depth.assign(n, 0);
    f.valid.assign(n, 0.0f);
    // Drawn once for the frame and passed to every depthAt call below.
    const int32_t a = int32_t(random() % 64), b = int32_t(random() % 64);
    // Keeps the remainders below from dividing by zero, should a scale of 0 be given.
    const int32_t step = std::max(scale, 1);
    for (int32_t y = 0; y < f.H; ++y) {
        for (int32_t x = 0; x < f.W; ++x) {
            const size_t p = size_t(y) * f.W + x;
            const bool onLattice = y % step == 0 && x % step == 0;
            bool isValid = false;
            switch (valid) {
            case ValidKind::lattice:
                isValid = onLattice;
                break;
            case ValidKind::latticeWithHoles:
                // Drops about a fifth of the lattice samples. The draw happens only on the
                // lattice, as the left side is tested first.
                isValid = onLattice && random() % 5 != 0;
                break;
            case ValidKind::scattered:
                // About as many valid positions as a lattice has, but anywhere: at scale 4 one in
                // 17, against one in 16.
                isValid = random() % (step * step + 1) == 0;
                break;
            case ValidKind::dense:
                // Two thirds of all positions, far more than placement ever fills at scales above
                // 1.
                isValid = random() % 3 != 0;
                break;
            }
            // Some invalid positions hold garbage depths; only validGrid says what votes.
            f.depth[p] = isValid || random() % 4 == 0 ? depthAt(depth, y, x, levels, relaxation, random, a, b) : 0;
            f.valid[p] = isValid ? 1.0f : 0.0f;
        }
    }
}

// The tests hand L, K and R to Tables as its depth levels, support size and relaxation, while
// scale is the spacing of the lattice. The lists of extremes fill the fields by position, so their
// order must not change alone.
struct Case {
    int32_t W, H, scale, K, R, L, sigmaI, sigmaS;
    ImageKind image;
    DepthKind depth;
    ValidKind valid;
    uint32_t seed;
};

// Prints every field. As frameFor draws only from the seed, the printed values are enough to build
// the failing frame again.
std::string describe(const Case &k)
{
    std::ostringstream s;
    s << k.W << "x" << k.H << " scale " << k.scale << " K " << k.K << " R " << k.R << " L " << k.L << " sigmaI "
      << k.sigmaI << " sigmaS " << k.sigmaS << " image " << int(k.image) << " depth " << int(k.depth) << " valid "
      << int(k.valid) << " seed " << k.seed;
    return s.str();
}

// The same seed gives the same list. Each case takes its draws in turn, so a shorter list is the
// beginning of a longer one, and a case that fails in a quick run is also in the full run.
std::vector<Case> cases(uint32_t seed, int count)
{
    std::mt19937 random(seed);
    // The draws below use the counts 17 and 10 of these arrays as plain numbers; they have to
    // change together.
    const int32_t sides[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 17, 23, 31, 32, 40, 47, 64};
    std::vector<Case> all;
    for (int i = 0; i < count; ++i) {
        Case k;
        // The scale goes round 1 to 9 by index instead of by chance, so nine cases in a row meet
        // every scale.
        k.scale = int32_t(i % 9) + 1;
        k.W = sides[random() % 17];
        k.H = sides[random() % 17];
        // Every seventh case takes any width up to 90 and height up to 70 instead of the listed
        // sides. As 7 and 9 share no factor, these sizes meet all nine scales within 63 cases.
        if (i % 7 == 0) {
            k.W = int32_t(random() % 90) + 1;
            k.H = int32_t(random() % 70) + 1;
        }
        k.K = int32_t(random() % 5);
        k.R = int32_t(random() % 12) + 1;
        // Includes a single level, both sides of the 256 values of a byte, and 400 levels, which
        // 8-bit depths cannot fill.
        const int32_t levels[] = {1, 2, 3, 16, 40, 100, 255, 256, 257, 400};
        k.L = levels[random() % 10];
        k.sigmaI = int32_t(random() % 30) + 1;
        k.sigmaS = int32_t(random() % 30) + 1;
        k.image = ImageKind(random() % 6);
        k.depth = DepthKind(random() % 6);
        k.valid = ValidKind(random() % 4);
        // Half the cases are set to the plain lattice whatever was drawn. With the quarter of the
        // other half that drew it anyway, it makes up about five eighths.
        if (random() % 2)
            k.valid = ValidKind::lattice;
        k.seed = uint32_t(random());
        all.push_back(k);
    }
    return all;
}

// Colours first, then grids, from one generator. Swapping the two calls would give every seed
// another frame.
Frame frameFor(const Case &k)
{
    std::mt19937 random(k.seed);
    Frame f{k.W, k.H, {}, {}, {}, {}, {}};
    paintImage(f, k.image, random);
    placeGrids(f, k.scale, k.depth, k.valid, k.L, k.R, random);
    return f;
}

// Rounds down: 1200 cases become 150, 100 become 12 and 24 become 3.
int caseCount(int full)
{
    return quick() ? full / 8 : full;
}

::testing::AssertionResult sameGrids(const Frame &expected, const Frame &actual)
{
    // Both frames must have the same size, as the length comes from the expected one. The search
    // for the first differing position runs only after the fast comparison has failed.
    if (std::memcmp(expected.depth.data(), actual.depth.data(), expected.depth.size() * sizeof(int32_t)) != 0) {
        for (size_t p = 0; p < expected.depth.size(); ++p)
            if (expected.depth[p] != actual.depth[p])
                return ::testing::AssertionFailure()
                    << "depth at row " << p / expected.W << ", column " << p % expected.W << ": " << expected.depth[p]
                    << " expected, " << actual.depth[p] << " given";
    }
    // Compares bytes, not numbers, so 0.0 and -0.0 count as different here.
    if (std::memcmp(expected.valid.data(), actual.valid.data(), expected.valid.size() * sizeof(float)) != 0)
        return ::testing::AssertionFailure() << "validGrid differs";
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- stages

// A low-resolution depth frame for the whole pipeline, of 8 or 16-bit samples.
template <typename Sample>
struct LowDepthOf {
    // Rows follow each other without padding: width * height samples.
    std::vector<Sample> samples;
    int32_t width, height, scale;
};
using LowDepth = LowDepthOf<uint8_t>;

// Placement, snapping and refinement of the frame's planes and low depth,
// by the reference on the calling thread and by the production stages in
// every mode; the grids must match bit for bit. The production stages run
// twice: as refineByJointHistogram takes any grids, and as the library
// runs them, with a refiner for samples on the lattice and grids that hold
// anything before placement (which then writes only the sample positions,
// where the levels read nothing else).
template <typename Sample>
void expectPipelineAsReferenceInEveryMode(const Tables &t, Frame &f, const LowDepthOf<Sample> &low)
{
    // The caller has sized the grids of f to W * H. Each run overwrites them and leaves the
    // colours as they are, so one frame serves all runs, and every run starts with the grids the
    // last one left.
    const int32_t H = f.H, W = f.W;
    // The row step is in bytes: a row of 20 samples takes 20 bytes at 8 bits and 40 at 16.
    const DepthFrame<Sample> frame{low.samples.data(), ptrdiff_t(low.width * sizeof(Sample)), low.width, low.height};
    SnapSettings snapping;
    snapping.unknownDepth = t.settings.unknownDepth;
    // As the library does: the samples snapped first, then placed.
    auto place = [&](RowWorkers &workers, GridClearing clearing) {
        // Three steps over buffers of snapSampleCount entries: gather the samples, snap them into
        // a second buffer, then place the snapped values on the full grid. The clearing decides
        // what becomes of the positions between the samples.
        std::vector<int32_t> samples(size_t(snapSampleCount(H, W, low.scale))), snapped(samples.size());
        sampleLattice(frame, low.scale, W, H, samples.data(), workers);
        snapSampleLattice(H, W, low.scale, f.red.data(), f.green.data(), f.blue.data(), samples.data(), snapping,
                          workers, snapped.data());
        placeDepthSamples(frame, low.scale, t.settings.unknownDepth, W, H, f.depth.data(), f.valid.data(), workers, 0,
                          snapped.data(), clearing);
    };
    // A null mode stands for the reference. The frame is returned by value, so the expected grids
    // stay as they are when later runs write over f.
    auto run = [&](const Mode *m) {
        RowWorkers workers(m ? m->threads : 1);
        if (!m) {
            // The reference places first and snaps on the full grid, the other way round from the
            // production stages. The results still have to be equal.
            placeDepthSamples(frame, low.scale, t.settings.unknownDepth, W, H, f.depth.data(), f.valid.data(), workers);
            referenceSnapEdgeSamples(H, W, low.scale, f.red.data(), f.green.data(), f.blue.data(), f.depth.data(),
                                     t.settings.unknownDepth);
            referenceRefineByJointHistogram(t.settings, t.tables, f.red.data(), f.green.data(), f.blue.data(),
                                            f.depth.data(), f.valid.data(), low.scale, H, W);
        } else {
            // This entry makes no assumption about where valid positions lie, so the grids left by
            // the run before must be cleared off the lattice too.
            place(workers, GridClearing::everything);
            refineByJointHistogram(settingsFor(t, *m), t.tables, workers, f.red.data(), f.green.data(), f.blue.data(),
                                   f.depth.data(), f.valid.data(), low.scale, H, W);
        }
        return f;
    };
    auto runOnLattice = [&](const Mode &m) {
        RowWorkers workers(m.threads);
        // Fills both grids with depths from -20 to 279 and random validity before placement.
        // Anything the refiner reads without placement having written it then shows up as a wrong
        // result.
        std::mt19937 random(uint32_t(W * 131 + H));
        for (size_t i = 0; i < f.depth.size(); ++i) {
            f.depth[i] = int32_t(random() % 300) - 20;
            f.valid[i] = random() % 2 ? 1.0f : 0.0f;
        }
        const RefinementSettings settings = settingsFor(t, m);
        RefinementShape shape;
        shape.width = W;
        shape.height = H;
        shape.scale = low.scale;
        shape.threads = workers.threadCount();
        shape.validOnLattice = true;
        // Only if the refinement says it reads nothing off the lattice may the garbage stay there.
        // Otherwise placement clears the whole grid, and the result must be the same.
        place(workers, refinementReadsOnlyLattices(settings, shape) ? GridClearing::samplePositionsOnly
                                                                    : GridClearing::everything);
        JointHistogramRefiner refiner(settings, t.tables, shape);
        refiner.refine(workers, RefinementFrame{f.red.data(), f.green.data(), f.blue.data(), nullptr, 0, f.depth.data(),
                                                f.valid.data()});
        return f;
    };
    // Computed once, before any production run; each mode is compared with this copy.
    const Frame expected = run(nullptr);
    for (const Mode &m : modes()) {
        // A failed ASSERT leaves only this function, not the test that called it. That is why the
        // callers look at HasFatalFailure after each case.
        ASSERT_TRUE(sameGrids(expected, run(&m))) << describe(m);
        ASSERT_TRUE(sameGrids(expected, runOnLattice(m))) << describe(m) << ", lattice refiner";
    }
}

TEST(DifferentialSnapping, SameSamplesAsTheReference)
{
    for (const Case &k : cases(101, caseCount(1200))) {
        const Frame input = frameFor(k);
        // No unknown depth, 0, or a depth the frame holds.
        SnapSettings settings;
        // The frame's first depth can be negative for the kind beyondRange, so it is raised to 0
        // at least.
        settings.unknownDepth = k.seed % 3 == 0 ? noUnknownDepth : k.seed % 3 == 1 ? 0 : std::max(input.depth[0], 0);
        SCOPED_TRACE(describe(k) + " unknown " + std::to_string(settings.unknownDepth));
        Frame expected = input;
        // Snapping changes the depths in place, so the reference and each thread count get a fresh
        // copy of the input.
        referenceSnapEdgeSamples(k.H, k.W, k.scale, expected.red.data(), expected.green.data(), expected.blue.data(),
                                 expected.depth.data(), settings.unknownDepth);
        for (int threads : {1, 2, 3}) {
            RowWorkers workers(threads);
            Frame actual = input;
            snapEdgeSamples(k.H, k.W, k.scale, actual.red.data(), actual.green.data(), actual.blue.data(),
                            actual.depth.data(), settings, workers);
            ASSERT_TRUE(sameGrids(expected, actual)) << "threads " << threads;
        }
    }
}

// Refines the same input by the reference and in each mode. Where the samples lie on the lattice,
// it refines once more with garbage between them.
void expectRefinementMatches(const Tables &t, const Case &k, const Frame &input)
{
    Frame expected = input;
    referenceRefineByJointHistogram(t.settings, t.tables, expected.red.data(), expected.green.data(),
                                    expected.blue.data(), expected.depth.data(), expected.valid.data(), k.scale, k.H,
                                    k.W);
    // Scattered and dense grids have valid positions off the lattice. Telling the refiner
    // validOnLattice for them would be false, so they skip the second run.
    const bool onLattice = k.valid == ValidKind::lattice || k.valid == ValidKind::latticeWithHoles;
    for (const Mode &m : modes()) {
        RowWorkers workers(m.threads);
        Frame actual = input;
        refineByJointHistogram(settingsFor(t, m), t.tables, workers, actual.red.data(), actual.green.data(),
                               actual.blue.data(), actual.depth.data(), actual.valid.data(), k.scale, k.H, k.W);
        ASSERT_TRUE(sameGrids(expected, actual)) << describe(m);
        // As the library refines samples on the lattice, which reads
        // nothing off it: anything may lie there.
        RefinementShape shape;
        shape.width = k.W;
        shape.height = k.H;
        shape.scale = k.scale;
        shape.threads = workers.threadCount();
        shape.validOnLattice = true;
        // Settings whose refinement may read between the samples are left out as well, since
        // garbage there could rightly change their result.
        if (!onLattice || !refinementReadsOnlyLattices(settingsFor(t, m), shape))
            continue;
        // Only positions off the lattice are replaced; the samples stay those of the input, so the
        // expected grids still apply. The generator starts from the case's seed in each mode,
        // which gives all modes the same garbage.
        Frame stale = input;
        std::mt19937 random(k.seed);
        for (int32_t y = 0; y < k.H; ++y)
            for (int32_t x = 0; x < k.W; ++x)
                if (y % k.scale != 0 || x % k.scale != 0) {
                    stale.depth[size_t(y) * k.W + x] = int32_t(random() % 300) - 20;
                    stale.valid[size_t(y) * k.W + x] = random() % 2 ? 1.0f : 0.0f;
                }
        JointHistogramRefiner refiner(settingsFor(t, m), t.tables, shape);
        refiner.refine(workers, RefinementFrame{stale.red.data(), stale.green.data(), stale.blue.data(), nullptr, 0,
                                                stale.depth.data(), stale.valid.data()});
        ASSERT_TRUE(sameGrids(expected, stale)) << describe(m) << ", lattice refiner";
    }
}

TEST(DifferentialRefinement, SameGridsAsTheReference)
{
    std::vector<Case> all = cases(202, caseCount(1200));
    // Far ends of the parameters: many depth levels, a relaxation far
    // beyond them, wide windows, single levels.
    const Case extremes[] = {
        {40, 30, 4, 2, 9, 100000, 10, 2, ImageKind::regions, DepthKind::random, ValidKind::lattice, 1},
        {40, 30, 4, 2, 5000, 3, 10, 2, ImageKind::noise, DepthKind::nearEnds, ValidKind::lattice, 2},
        {33, 21, 2, 12, 9, 256, 10, 2, ImageKind::stripes, DepthKind::regions, ValidKind::lattice, 3},
        {33, 21, 3, 4, 1, 1, 10, 2, ImageKind::fewColours, DepthKind::twoLevels, ValidKind::lattice, 4},
        {17, 40, 9, 4, 12, 400, 1, 1, ImageKind::gradient, DepthKind::beyondRange, ValidKind::dense, 5},
        {1, 1, 2, 4, 12, 400, 30, 30, ImageKind::noise, DepthKind::random, ValidKind::lattice, 6},
    };
    // The extremes go in front and outside the count, so a quick run takes all six besides its 150
    // generated cases.
    all.insert(all.begin(), std::begin(extremes), std::end(extremes));
    // At scale 1 both sides return at once; those cases take scale 10
    // instead (levels of spacing 10, 5 and 2, off each other's lattices).
    for (Case &k : all)
        if (k.scale == 1)
            k.scale = 10;
    for (const Case &k : all) {
        SCOPED_TRACE(describe(k));
        // Built once a case and shared by all modes, as settingsFor only changes a copy of the
        // settings.
        const Tables t(k.L, k.K, k.R, k.sigmaI, k.sigmaS);
        expectRefinementMatches(t, k, frameFor(k));
        // Ends the test at the first case that failed, instead of repeating what is often the same
        // fault through the rest of the list.
        if (HasFatalFailure())
            return;
    }
}

// Tables no run builds: zeros, negative and huge weights, infinities and
// NaNs in the range, spatial and relaxation entries, kernels that do not
// fall off from their centre, or hardly. The fast paths must notice and
// still agree.
TEST(DifferentialRefinement, UnusualTablesAgreeToo)
{
    std::mt19937 random(303);
    const float odd[] = {0.0f,
                         -0.0f,
                         -1.0f,
                         1e30f,
                         3e38f,
                         std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(),
                         1e-40f,
                         7.0f};
    for (const Case &base : cases(304, caseCount(320))) {
        Case k = base;
        // Both sides return at once at scale 1, which would leave the odd tables unread.
        k.scale = std::max(k.scale, 2);
        SCOPED_TRACE(describe(k));
        Tables t(k.L, k.K, k.R, k.sigmaI, k.sigmaS);
        // One kind of damage a case: 0 to 2 put odd values into the range, spatial or relaxation
        // table, 3 turns the kernel round, and 4 and 5 replace it.
        const int which = int(random() % 6);
        // Three rounds, so up to three entries change. For kind 3 the kernel is reversed three
        // times, which leaves it reversed; an even number of rounds would restore it.
        for (int i = 0; i < 3; ++i) {
            const float v = odd[random() % 9];
            if (which == 0)
                t.range[random() % 60] = v;
            else if (which == 1)
                t.spatial[random() % t.spatial.size()] = v;
            else if (which == 2)
                t.kernel[random() % t.kernel.size()] = v;
            else if (which == 3)
                std::reverse(t.kernel.begin(), t.kernel.end());
        }
        // Kernels that fall off by almost nothing, or not at all for a few
        // steps: neighbouring bins then nearly tie and the bounds rarely decide.
        if (which == 4)
            for (size_t i = 0; i < t.kernel.size(); ++i)
                t.kernel[i] = 10.0f - 1e-6f * float(i);
        // Gives 10, 10, 5, 3.33, 2.5 and so on. The first two entries tie, and the test for i < 2
        // also keeps i = 0 from dividing by zero.
        if (which == 5)
            for (size_t i = 0; i < t.kernel.size(); ++i)
                t.kernel[i] = i < 2 ? 10.0f : 10.0f / float(i);
        expectRefinementMatches(t, k, frameFor(k));
        if (HasFatalFailure())
            return;
    }
}

// The driver's filter work from a low-resolution depth frame: placement,
// snapping, refinement.
TEST(DifferentialEndToEnd, PlacementSnappingRefinementAsTheReference)
{
    for (const Case &base : cases(505, caseCount(600))) {
        Case k = base;
        // Placement puts the samples on the lattice whatever the case had drawn. The field is set
        // so that the description printed on failure is true.
        k.valid = ValidKind::lattice;
        // A third of the cases mark depth 0 (which most kinds of depth hold) unknown.
        const int32_t unknown = k.seed % 3 == 0 ? 0 : noUnknownDepth;
        SCOPED_TRACE(describe(k) + " unknown " + std::to_string(unknown));
        std::mt19937 random(k.seed);
        Tables t(k.L, k.K, k.R, k.sigmaI, k.sigmaS, unknown);
        // The number of multiples of the scale below the width: 17 columns at scale 4 have samples
        // at 0, 4, 8, 12 and 16, so 5, while 16 columns have 4.
        LowDepth low{{}, (k.W - 1) / k.scale + 1, (k.H - 1) / k.scale + 1, k.scale};
        // A quarter of the frames fall a sample short of the grid's last
        // sample column and row: those positions hold depth 0, not valid.
        if (k.seed % 4 == 3) {
            // At least one sample stays in each direction, so a frame with a single sample column
            // or row is not shortened that way.
            low.width = std::max(low.width - 1, 1);
            low.height = std::max(low.height - 1, 1);
        }
        Frame f{k.W, k.H, {}, {}, {}, {}, {}};
        paintImage(f, k.image, random);
        low.samples.resize(size_t(low.width) * low.height);
        const int32_t a = int32_t(random() % 64), b = int32_t(random() % 64);
        // Samples are bytes and cannot hold the depths of beyondRange, so nearEnds stands in for
        // it; what other kinds give is clamped. Here y and x count samples, not pixels of the full
        // grid.
        for (int32_t y = 0; y < low.height; ++y)
            for (int32_t x = 0; x < low.width; ++x)
                low.samples[size_t(y) * low.width + x] = clampByte(depthAt(
                    k.depth == DepthKind::beyondRange ? DepthKind::nearEnds : k.depth, y, x, k.L, k.R, random, a, b));
        // Only the sizes matter, since the first step of every run writes the grids anew.
        f.depth.resize(size_t(k.W) * k.H);
        f.valid.resize(size_t(k.W) * k.H);
        expectPipelineAsReferenceInEveryMode(t, f, low);
        if (HasFatalFailure())
            return;
    }
}

// 16-bit depth as sensors give it: values across 0 .. 65535, 65536 levels
// (or fewer), relaxations up to far beyond 8-bit ones; from 16-bit samples
// through placement, snapping and refinement as the reference.
int32_t sixteenBitDepthAt(int kind, int32_t y, int32_t x, int32_t levels, int32_t relaxation, std::mt19937 &random,
                          int32_t a, int32_t b)
{
    // Every kind must stay within 0 to levels - 1, because the caller casts the result to 16 bits.
    // With 65536 levels the largest value, 65535, just fits.
    switch (kind) {
    case 0:
        return int32_t(random() % uint32_t(levels));
    case 1:  // surfaces far apart, each with fine variation within the relaxation
        // Without the remainder the sum stays at or below 40000 + 9000 + 99 = 49099. With 4096
        // levels it wraps, so that 20000 becomes 3616.
        return (((y / 3 + x / 2) % 3) * 20000 + (x > a ? 9000 : 0) + int32_t(random() % 100)) % levels;
    case 2:
        // A steep ramp that wraps at the number of levels. With a = 31 a column adds 32 * 97 =
        // 3104, so in row 0 of 65536 levels column 22 is past the end: 68288 - 65536 = 2752 before
        // the share of b, which is 0 in that row.
        return (x * (a + 1) * 97 + y * (b + 1) * 89) % levels;
    default: {
        // Values beside the ends of a byte, of signed 16 bits and of the level range. With 4096
        // levels the two near 32768 are cut to 4095.
        const int32_t ends[] = {0, 1, 2, 255, 256, 32767, 32768, levels - relaxation, levels - 2, levels - 1};
        return std::max(0, std::min(levels - 1, ends[random() % 10]));
    }
    }
}

TEST(DifferentialSixteenBit, PlacementSnappingRefinementAsTheReference)
{
    std::mt19937 random(606);
    const int32_t sides[] = {1, 2, 5, 8, 16, 17, 31, 40, 64};
    const int32_t relaxations[] = {64, 1, 9, 300};
    for (int i = 0; i < caseCount(24); ++i) {
        Case k;
        // Scales 1 to 8 in turn. Scale 1 stays in, as the whole pipeline has to agree with the
        // reference there too.
        k.scale = int32_t(i % 8) + 1;
        k.W = sides[random() % 9];
        k.H = sides[random() % 9];
        k.K = int32_t(random() % 4);
        k.R = relaxations[i % 4];
        // In a full run cases 4, 9, 14 and 19 take 4096 levels, the others 65536.
        k.L = i % 5 == 4 ? 4096 : 65536;
        k.sigmaI = int32_t(random() % 30) + 1;
        k.sigmaS = int32_t(random() % 30) + 1;
        k.image = ImageKind(random() % 6);
        k.depth = DepthKind(i % 4);  // only the number: the kinds of sixteenBitDepthAt
        k.valid = ValidKind::lattice;
        k.seed = uint32_t(random());
        SCOPED_TRACE(describe(k));
        // Pixels and samples come from a generator of their own. The number of draws a frame needs
        // thus has no effect on the parameters of the cases after it.
        std::mt19937 pixels(k.seed);
        Tables t(k.L, k.K, k.R, k.sigmaI, k.sigmaS);
        LowDepthOf<uint16_t> low{{}, (k.W - 1) / k.scale + 1, (k.H - 1) / k.scale + 1, k.scale};
        Frame f{k.W, k.H, {}, {}, {}, {}, {}};
        paintImage(f, k.image, pixels);
        low.samples.resize(size_t(low.width) * low.height);
        const int32_t a = int32_t(pixels() % 64), b = int32_t(pixels() % 64);
        for (int32_t y = 0; y < low.height; ++y)
            for (int32_t x = 0; x < low.width; ++x)
                low.samples[size_t(y) * low.width + x] = uint16_t(
                    sixteenBitDepthAt(i % 4, y, x, k.L, k.R, pixels, a, b));
        f.depth.resize(size_t(k.W) * k.H);
        f.valid.resize(size_t(k.W) * k.H);
        expectPipelineAsReferenceInEveryMode(t, f, low);
        if (HasFatalFailure())
            return;
    }
}

// Sample must be the element type of the image, which the caller checks beforehand. Copied row by
// row, since the rows of a Mat may be padded while those of LowDepthOf are not.
template <typename Sample>
LowDepthOf<Sample> lowDepthOf(const cv::Mat &depth, int32_t scale)
{
    LowDepthOf<Sample> low{{}, depth.cols, depth.rows, scale};
    low.samples.resize(size_t(depth.cols) * depth.rows);
    for (int32_t y = 0; y < depth.rows; ++y)
        std::memcpy(&low.samples[size_t(y) * depth.cols], depth.ptr<Sample>(y), size_t(depth.cols) * sizeof(Sample));
    return low;
}

// The generator's scenes (discs, box, triangle, pole, slanted wall and
// floor, textures), end to end from its colour and depth frames.
TEST(DifferentialEndToEnd, GeneratorScenesAsTheReference)
{
    // The sizes and the scale go both to the generator's command line and to the frame, so a scene
    // is described in one place.
    struct Scene {
        int32_t W, H, scale, K, R, L, sigmaI, sigmaS;
        const char *extra;
    } const scenes[] = {
        {96, 72, 2, 2, 9, 256, 10, 2, ""},
        {120, 90, 4, 2, 9, 256, 10, 2, "--holes"},
        {128, 96, 8, 2, 9, 256, 10, 2, ""},
        {120, 90, 4, 3, 12, 256, 10, 2, ""},
        {90, 66, 3, 1, 5, 200, 5, 3, "--holes"},
        {100, 75, 5, 2, 4, 100, 20, 1, ""},
        {126, 90, 9, 1, 3, 256, 7, 4, ""},
        {84, 60, 6, 2, 9, 64, 10, 2, "--holes"},
        {64, 48, 4, 2, 64, 65536, 10, 2, "--depth-bits 16"},
        {60, 44, 2, 2, 64, 65536, 10, 2, "--depth-bits 16 --holes"},
    };
    const size_t count = std::size(scenes);
    for (size_t n = 0; n < count; ++n) {
        const Scene &k = scenes[n];
        // Decides how the depth image is read and which sample type the pipeline runs with.
        const bool wide = std::strstr(k.extra, "--depth-bits 16") != nullptr;
        // A quick run keeps the first three scenes and the two with 16-bit depth, five of the ten.
        if (quick() && n >= 3 && !wide)
            continue;
        SCOPED_TRACE(n);
        ScratchDirectory dir("differential-scene-" + std::to_string(n));
        // The quotes keep paths with spaces in one piece. The seed is n + 3, so each scene differs
        // from the others even where the sizes agree.
        const std::string command = std::string("'") + buildDirectory() + "/depthup-gen' --width " + std::to_string(k.W)
                                  + " --height " + std::to_string(k.H) + " --scale " + std::to_string(k.scale)
                                  + " --frames 1 --seed " + std::to_string(n + 3) + " " + k.extra + " --out '"
                                  + dir.path + "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const cv::Mat colour = cv::imread(dir / "color_0000.png", cv::IMREAD_COLOR);
        // Reading as greyscale would reduce 16-bit samples to 8 bits, so wide depth is read
        // unchanged. The check of the element type below makes sure of it before the rows are
        // copied.
        const cv::Mat depth = cv::imread(dir / "depth_0000.png", wide ? cv::IMREAD_UNCHANGED : cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(colour.empty() || depth.empty());

        ASSERT_EQ(depth.depth(), wide ? CV_16U : CV_8U);
        Tables t(k.L, k.K, k.R, k.sigmaI, k.sigmaS);
        // Worked out from the two widths instead of taken from the table: 120 columns of colour
        // over 30 of depth give 4. It must agree with the scale the generator was asked for.
        const int32_t scale = upsamplingFactorOf(k.W, depth.cols);
        ASSERT_EQ(scale, k.scale);
        Frame f{k.W, k.H, {}, {}, {}, {}, {}};
        const size_t pixels = size_t(k.W) * k.H;
        f.red.resize(pixels);
        f.green.resize(pixels);
        f.blue.resize(pixels);
        for (int32_t y = 0; y < k.H; ++y) {
            for (int32_t x = 0; x < k.W; ++x) {
                // OpenCV keeps the channels in the order blue, green, red; the frame has a plane
                // for each.
                const cv::Vec3b bgr = colour.at<cv::Vec3b>(y, x);
                f.blue[size_t(y) * k.W + x] = bgr[0];
                f.green[size_t(y) * k.W + x] = bgr[1];
                f.red[size_t(y) * k.W + x] = bgr[2];
            }
        }
        f.depth.resize(pixels);
        f.valid.resize(pixels);
        if (wide)
            expectPipelineAsReferenceInEveryMode(t, f, lowDepthOf<uint16_t>(depth, scale));
        else
            expectPipelineAsReferenceInEveryMode(t, f, lowDepthOf<uint8_t>(depth, scale));
        if (HasFatalFailure())
            return;
    }
}

// ---------------------------------------------------------------- temporal

// Three frames through one refiner with the temporal vote, each held to the
// reference given the previous reference output and colours: the colours of
// the second change in a band and by noise, the third returns to the first;
// each frame has grids of its own. Then, forgotten, the history gives the
// per-frame grids again.
void expectTemporalAsReference(const Tables &t, const Case &k, float strength)
{
    std::vector<Frame> frames;
    for (uint32_t n = 0; n < 3; ++n) {
        // Another seed for each frame gives it depths and valid positions of its own. The colours
        // that come with it are replaced by those of the first frame below.
        Case c = k;
        c.seed = k.seed + n;
        Frame f = frameFor(c);
        const Frame first = frameFor(k);
        f.red = first.red;
        f.green = first.green;
        f.blue = first.blue;
        std::mt19937 random(c.seed);
        // The condition on n lets only the second frame change. In the left third red is inverted,
        // a clear change of colour, and elsewhere it moves by at most 3. At width 40 the band is
        // columns 0 to 12.
        for (size_t p = 0; n == 1 && p < f.red.size(); ++p) {
            const bool band = int32_t(p % size_t(k.W)) < k.W / 3;
            f.red[p] = band ? uint8_t(255 - f.red[p]) : clampByte(f.red[p] + int(random() % 7) - 3);
        }
        frames.push_back(f);
    }
    RefinementSettings settings = t.settings;
    settings.temporal = strength;
    std::vector<Frame> expected;
    for (size_t n = 0; n < frames.size(); ++n) {
        Frame f = frames[n];
        // The history pairs the depths the reference gave for the previous frame with that frame's
        // colours. For the first frame there is none: the depth pointer is null, and the call
        // below gets no history at all.
        const ReferenceHistory history{n ? expected[n - 1].depth.data() : nullptr, frames[n ? n - 1 : 0].red.data(),
                                       frames[n ? n - 1 : 0].green.data(), frames[n ? n - 1 : 0].blue.data()};
        referenceRefineByJointHistogram(settings, t.tables, f.red.data(), f.green.data(), f.blue.data(), f.depth.data(),
                                        f.valid.data(), k.scale, k.H, k.W, n ? &history : nullptr);
        // The next frame's history points into this list, so the frames must be refined in order,
        // each stored before the following one begins.
        expected.push_back(f);
    }
    for (const Mode &m : modes()) {
        RefinementSettings fast = settingsFor(t, m);
        fast.temporal = strength;
        // validOnLattice is not set here, because the cases include scattered and dense grids.
        RefinementShape shape;
        shape.width = k.W;
        shape.height = k.H;
        shape.scale = k.scale;
        shape.threads = m.threads;
        RowWorkers workers(m.threads);
        // One refiner takes all the frames of a mode, since it carries the history from one call
        // to the next. A new one for each frame would have nothing to vote with.
        JointHistogramRefiner refiner(fast, t.tables, shape);
        // The second pass must repeat the first exactly. If anything outlived forgetHistory, the
        // first frame of that pass would be refined with a history the reference did not have.
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t n = 0; n < frames.size(); ++n) {
                // A copy, as the refinement writes its result over the grids and the second pass
                // needs the input again.
                Frame actual = frames[n];
                refiner.refine(workers, RefinementFrame{actual.red.data(), actual.green.data(), actual.blue.data(),
                                                        nullptr, 0, actual.depth.data(), actual.valid.data()});
                ASSERT_TRUE(sameGrids(expected[n], actual)) << describe(m) << " frame " << n << " pass " << pass;
            }
            refiner.forgetHistory();
        }
    }
}

TEST(DifferentialTemporal, EveryFrameAsTheReferenceGivenThePreviousOne)
{
    const float strengths[] = {0.05f, 0.5f, 1.0f, 4.0f, 60.0f};
    std::vector<Case> all = cases(707, caseCount(100));
    // Many levels with 16-bit reach, a wide window, one level of spacing 3.
    const Case extremes[] = {
        {40, 30, 4, 2, 300, 65536, 10, 2, ImageKind::regions, DepthKind::random, ValidKind::lattice, 1},
        {33, 21, 2, 6, 9, 256, 10, 2, ImageKind::stripes, DepthKind::regions, ValidKind::lattice, 3},
        {31, 23, 3, 2, 9, 256, 10, 2, ImageKind::regions, DepthKind::slanted, ValidKind::lattice, 4},
    };
    // The three extremes come first and so take the strengths 0.05, 0.5 and 1. A quick run has
    // these three and 12 generated cases.
    all.insert(all.begin(), std::begin(extremes), std::end(extremes));
    for (size_t i = 0; i < all.size(); ++i) {
        Case k = all[i];
        // Refinement returns at once at scale 1, so the vote would not be tested.
        if (k.scale == 1)
            k.scale = 10;
        // A third with depth 0 unknown; every seventh with an odd weight in
        // the tables, which takes the literal histogram.
        const int32_t unknown = k.seed % 3 == 0 ? 0 : noUnknownDepth;
        const float strength = strengths[i % std::size(strengths)];
        SCOPED_TRACE(describe(k) + " unknown " + std::to_string(unknown) + " strength " + std::to_string(strength));
        Tables t(k.L, k.K, k.R, k.sigmaI, k.sigmaS, unknown);
        // Cases 6, 20, 34 and so on get a weight of -1, and 13, 27, 41 a NaN. Both kinds are
        // already met within the 15 cases of a quick run.
        if (i % 7 == 6)
            t.range[k.seed % 40] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : -1.0f;
        expectTemporalAsReference(t, k, strength);
        if (HasFatalFailure())
            return;
    }
}

}  // namespace
