/*
 * Refines a depth grid coarse to fine on a copy that has a band of P positions around the frame.
 * The band starts empty; the first level fills it with ghosts extrapolated from samples near the
 * edges, and later levels read the depths that the votes of band centres left there. Each level
 * blurs the original colours, converts them to Lab, votes into level buffers and only then writes
 * the centres back to the grids. The frame part is copied out at the end; a scale of 1 or less
 * leaves the caller's grids as they were.
 */
#include "support/reference_border_extension.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "filters/lab_conversion.h"

namespace {

// An edge sample and the sample it is mirrored with further apart than this
// straddle a depth edge: no ghost.
constexpr int64_t maxMirrorStep = 8;

// The grids with a band of P positions around the frame.
struct PaddedGrids {
    // depth must stay declared before valid, whose initialiser takes its size.
    int64_t H, W, P;
    std::vector<int32_t> depth;
    std::vector<float> valid;

    PaddedGrids(int64_t h, int64_t w, int64_t p)
        : H(h), W(w), P(p), depth(size_t((h + 2 * p) * (w + 2 * p)), 0), valid(depth.size(), 0.0f)
    {
    }
    bool contains(int64_t y, int64_t x) const { return y >= -P && y < H + P && x >= -P && x < W + P; }
    bool inFrame(int64_t y, int64_t x) const { return y >= 0 && y < H && x >= 0 && x < W; }
    // Takes frame coordinates, negative in the band, that satisfy contains. With W = 5 and P = 2 a
    // row holds 9 entries, and (0, 0) is entry 2 * 9 + 2 = 20.
    size_t at(int64_t y, int64_t x) const { return size_t((y + P) * (W + 2 * P) + x + P); }
};

// The frame pixel whose colour position v beyond an edge takes: mirrored at
// the edge pixel (-1 takes 1, n takes n - 2).
int64_t colourMirror(int64_t v, int64_t n)
{
    // The clamp serves positions further out than the frame is wide: with n = 5, v = -9 gives 9
    // and ends at 4, and v = 12 gives -4 and ends at 0. It also makes n = 1 yield 0.
    const int64_t m = v < 0 ? -v : v > n - 1 ? 2 * (n - 1) - v : v;
    return std::clamp<int64_t>(m, 0, n - 1);
}

// A sample position beyond an edge is reflected through the edge sample:
// the first row (column) of the frame, or its last one on the lattice.
void sampleMirror(int64_t v, int64_t n, int64_t spacing, int64_t *edge, int64_t *mirror)
{
    // With n = 10 and spacing 4 the last lattice position is 8, so v = 12 mirrors to 4. In a small
    // frame the mirror can itself lie outside, which the caller has to check.
    const int64_t last = (n - 1) / spacing * spacing;
    *edge = v < 0 ? 0 : v > n - 1 ? last : v;
    *mirror = v < 0 ? -v : v > n - 1 ? 2 * last - v : v;
}

// The first level's ghosts: on the lattice of its spacing, beyond the
// frame, 2 v_edge - v_inside clamped.
void placeGhosts(PaddedGrids &g, int64_t spacing, int32_t highestGhost)
{
    for (int64_t y = -g.P; y < g.H + g.P; ++y)
        for (int64_t x = -g.P; x < g.W + g.P; ++x) {
            // Ghosts are computed from frame samples alone, so the scan order does not matter.
            if (g.inFrame(y, x))
                continue;
            g.valid[g.at(y, x)] = 0.0f;
            g.depth[g.at(y, x)] = 0;
            // Adding spacing makes the remainder of a negative position non-negative: -3 at
            // spacing 4 gives 1, -4 gives 0.
            if (((y % spacing) + spacing) % spacing != 0 || ((x % spacing) + spacing) % spacing != 0)
                continue;
            // Beyond one side only, the other coordinate is its own edge and mirror; in a corner
            // both are reflected and the inner sample lies diagonally.
            int64_t ey, my, ex, mx;
            sampleMirror(y, g.H, spacing, &ey, &my);
            sampleMirror(x, g.W, spacing, &ex, &mx);
            if (!g.inFrame(my, mx) || g.valid[g.at(ey, ex)] != 1.0f || g.valid[g.at(my, mx)] != 1.0f)
                continue;
            const int64_t edge = g.depth[g.at(ey, ex)], inside = g.depth[g.at(my, mx)];
            if (std::abs(edge - inside) > maxMirrorStep)
                continue;
            // Continues the slope outwards: edge 10 and inside 13 give 7, edge 2 and inside 7 give
            // -3, clamped to 0. highestGhost must not be negative.
            g.depth[g.at(y, x)] = int32_t(std::clamp<int64_t>(2 * edge - inside, 0, highestGhost));
            g.valid[g.at(y, x)] = 1.0f;
        }
}

struct Level {
    const RefinementSettings &settings;
    const WeightTables &tables;
    const PaddedGrids &grids;
    const std::vector<int32_t> &l, &a, &b;  // the frame's Lab, row-major
    int64_t spacing, radius;

    size_t colourAt(int64_t y, int64_t x) const
    {
        return size_t(colourMirror(y, grids.H) * grids.W + colourMirror(x, grids.W));
    }
};

int32_t tableOffset(int64_t offset, int64_t spacing, int32_t spatialStep)
{
    // The cast cuts towards zero, so the two sides differ: at spatialStep 10, half a spacing gives
    // 5.5 and so 5, minus half a spacing gives -4.5 and so -4.
    return int32_t((double(offset) / double(spacing)) * double(spatialStep) + 0.5);
}

// The dense vote of centre (cy, cx) over the frame and the band; *voted
// tells whether any bin received a vote.
int32_t estimate(const Level &in, int64_t cy, int64_t cx, std::vector<float> &histogram, bool *voted)
{
    const WeightTables &t = in.tables;
    const int32_t levels = in.settings.depthLevels, R = in.settings.relaxation;
    std::fill(histogram.begin(), histogram.end(), 0.0f);
    *voted = false;
    const size_t q = in.colourAt(cy, cx);
    for (int64_t dy = -in.radius; dy <= in.radius; ++dy)
        for (int64_t dx = -in.radius; dx <= in.radius; ++dx) {
            const int64_t y = cy + dy, x = cx + dx;
            if (!in.grids.contains(y, x) || in.grids.valid[in.grids.at(y, x)] != 1.0f)
                continue;
            const size_t p = in.colourAt(y, x);
            const int32_t d = std::abs(in.l[q] - in.l[p]) + std::abs(in.a[q] - in.a[p]) + std::abs(in.b[q] - in.b[p]);
            const int32_t ty = tableOffset(dy, in.spacing, t.spatialStep);
            const int32_t tx = tableOffset(dx, in.spacing, t.spatialStep);
            const float spatial =
                t.spatial[size_t(t.spatialRadius + ty) * size_t(t.spatialSide) + size_t(t.spatialRadius + tx)];
            const float w = float(double(t.range[d]) * double(spatial));
            const int64_t v = in.grids.depth[in.grids.at(y, x)];
            // Reaches R - 1 bins either side of v; with R = 0 the loop is empty and nothing votes.
            for (int64_t i = -(int64_t(R) - 1); i <= int64_t(R) - 1; ++i) {
                const int64_t bin = v + i;
                if (bin < 0 || bin >= levels)
                    continue;
                histogram[size_t(bin)] = float(double(histogram[size_t(bin)])
                                               + double(w) * double(t.relaxation[i < 0 ? -i : i]));
                *voted = true;
            }
        }
    // The comparison is strict, so the lowest of equal bins wins and a histogram of zeros gives 0.
    float best = -1.0f;
    int32_t peak = 0;
    for (int32_t i = 0; i < levels; ++i)
        if (histogram[size_t(i)] > best) {
            best = histogram[size_t(i)];
            peak = i;
        }
    return peak;
}

bool onLattice(int64_t v, int64_t step)
{
    return ((v % step) + step) % step == 0;
}

}  // namespace

void referenceRefineWithExtendedBorder(const RefinementSettings &settings, const WeightTables &tables,
                                       const uint8_t *redPlane, const uint8_t *greenPlane, const uint8_t *bluePlane,
                                       int32_t *depthGrid, float *validGrid, int32_t scale, int32_t colorHeight,
                                       int32_t colorWidth, int32_t highestGhost)
{
    const int64_t H = colorHeight, W = colorWidth;
    if (W <= 0 || H <= 0 || scale <= 1)
        return;
    std::vector<int64_t> radii;
    for (int32_t spacing = scale; spacing > 1; spacing /= 2)
        radii.push_back(int64_t(settings.supportSize) * spacing);
    int64_t P = 0;
    // The band must hold the outermost window. Scale 8 with supportSize 2 has radii 16, 8 and 4,
    // so P = 28: the first level's centres go 12 out and look 16 further.
    for (int64_t r : radii)
        P += r;
    PaddedGrids grids(H, W, P);
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x) {
            grids.depth[grids.at(y, x)] = depthGrid[y * W + x];
            grids.valid[grids.at(y, x)] = validGrid[y * W + x];
        }

    cv::Mat source(int(H), int(W), CV_8UC3), work;
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x) {
            uint8_t *pixel = source.ptr<uint8_t>(int(y)) + 3 * x;
            pixel[0] = bluePlane[y * W + x], pixel[1] = greenPlane[y * W + x], pixel[2] = redPlane[y * W + x];
        }
    std::vector<int32_t> l(size_t(H * W)), a(l.size()), b(l.size());
    std::vector<float> histogram(size_t(std::max(settings.depthLevels, 0)));
    std::vector<int32_t> levelDepth(grids.depth.size());
    std::vector<float> levelValid(grids.valid.size());
    std::vector<bool> centre(grids.valid.size());

    int64_t spacing = scale;
    for (size_t level = 0; level < radii.size(); ++level, spacing /= 2) {
        const int64_t stride = spacing / 2;
        if (stride < 2)
            source.copyTo(work);
        else
            cv::GaussianBlur(source, work, cv::Size(int(2 * stride + 1), int(2 * stride + 1)), 0, 0,
                             cv::BORDER_REPLICATE);
        convertImageToLab(work, l.data(), a.data(), b.data());
        if (level == 0)
            placeGhosts(grids, spacing, highestGhost);
        // The band's centres: as far as the later levels' windows reach.
        int64_t later = 0;
        for (size_t j = level + 1; j < radii.size(); ++j)
            later += radii[j];
        const Level in{settings, tables, grids, l, a, b, spacing, radii[level]};
        // Lattice and reach change with the level; marks left from the level before would write
        // old results back.
        std::fill(centre.begin(), centre.end(), false);
        for (int64_t cy = -later; cy < H + later; ++cy)
            for (int64_t cx = -later; cx < W + later; ++cx) {
                if (!onLattice(cy, stride) || !onLattice(cx, stride))
                    continue;
                const size_t at = grids.at(cy, cx);
                bool voted;
                const int32_t peak = estimate(in, cy, cx, histogram, &voted);
                centre[at] = true;
                if (!grids.inFrame(cy, cx)) {
                    // A band centre no vote reaches holds no ghost.
                    levelDepth[at] = voted ? peak : 0;
                    levelValid[at] = voted ? 1.0f : 0.0f;
                } else if (!voted && settings.unknownDepth != noUnknownDepth) {
                    levelDepth[at] = settings.unknownDepth;
                    levelValid[at] = 0.0f;
                } else {
                    // Without an unknown depth, a frame centre that got no vote becomes a valid 0,
                    // the peak of an empty histogram.
                    levelDepth[at] = peak;
                    levelValid[at] = 1.0f;
                }
            }
        // Held back until now so that all centres voted on the grids as the level found them.
        for (size_t i = 0; i < centre.size(); ++i)
            if (centre[i]) {
                grids.depth[i] = levelDepth[i];
                grids.valid[i] = levelValid[i];
            }
    }
    // The last level has stride 1, so each frame pixel has been a centre by now.
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x) {
            depthGrid[y * W + x] = grids.depth[grids.at(y, x)];
            validGrid[y * W + x] = grids.valid[grids.at(y, x)];
        }
}
