#include "filters/border_extension.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "filters/lab_conversion_fast.h"
#include "filters/row_workers.h"

namespace {

// An edge sample and its mirror further apart than this straddle a depth
// edge: reflecting through them would invent a surface, so no ghost. (On
// Aloe at scale 4 this brings the strip's bad>1 from 5.3 % to 4.1 %; slopes
// up to one level per pixel at spacing 8 keep their ghosts.)
constexpr int64_t maxMirrorStep = 8;

struct Sample {
    int32_t depth;
    uint32_t lab;
};

bool insideFrame(int64_t y, int64_t x, int64_t H, int64_t W)
{
    return y >= 0 && y < H && x >= 0 && x < W;
}

// The band's storage: the rows above and below the frame, full width, then
// the columns left and right of it.
size_t bandIndex(const BorderExtension &b, int64_t y, int64_t x)
{
    const int64_t P = b.band, H = b.height, W = b.width, wide = W + 2 * P;
    if (y < 0)
        return size_t((y + P) * wide + x + P);
    if (y >= H)
        return size_t((P + y - H) * wide + x + P);
    const int64_t sides = 2 * P * wide;
    return size_t(x < 0 ? sides + y * P + x + P : sides + (H + y) * P + x - W);
}

bool inBand(const BorderExtension &b, int64_t y, int64_t x)
{
    return y >= -b.band && y < b.height + b.band && x >= -b.band && x < b.width + b.band
        && !insideFrame(y, x, b.height, b.width);
}

// The frame's pixel that stands for position v beyond an edge: mirrored at
// the edge pixel.
int64_t mirrored(int64_t v, int64_t n)
{
    const int64_t m = v < 0 ? -v : v > n - 1 ? 2 * (n - 1) - v : v;
    return std::clamp<int64_t>(m, 0, n - 1);
}

// Whether edgeLab holds row y whole.
bool wholeEdgeRow(const BorderExtension &b, int64_t y)
{
    return y < b.edgeReach || y >= int64_t(b.height) - b.edgeReach || 2 * int64_t(b.edgeReach) >= b.width;
}

struct Level {
    const BorderExtension &border;
    const RefinementSettings &settings;
    const WeightTables &tables;
    const BorderColours &colours;
    const int32_t *depthGrid;
    const float *validGrid;
    int32_t spacing;

    int64_t H() const { return border.height; }
    int64_t W() const { return border.width; }
    bool valid(int64_t y, int64_t x) const { return validGrid[size_t(y * W() + x)] == 1.0f; }
    int32_t depth(int64_t y, int64_t x) const { return depthGrid[size_t(y * W() + x)]; }
    uint32_t lab(int64_t y, int64_t x) const
    {
        const int64_t my = mirrored(y, H()), mx = mirrored(x, W()), reach = border.edgeReach;
        const uint32_t *row = border.edgeLab.data() + border.edgeRowStart[size_t(my)];
        if (wholeEdgeRow(border, my) || mx < reach)
            return row[mx];
        if (mx >= W() - reach)
            return row[reach + mx - (W() - reach)];
        const ptrdiff_t at = ptrdiff_t(my) * colours.rowStep + ptrdiff_t(mx) * colours.pixelStep;
        return packedLabOf(colours.blue[at], colours.green[at], colours.red[at]);
    }
};

// The edge point and the mirror of coordinate v on an axis of n positions
// whose last lattice position is `last`.
void reflect(int64_t v, int64_t n, int64_t last, int64_t *edge, int64_t *mirror)
{
    if (v < 0) {
        *edge = 0;
        *mirror = -v;
    } else if (v > n - 1) {
        *edge = last;
        *mirror = 2 * last - v;
    } else {
        *edge = *mirror = v;
    }
}

// The first level's ghost at (y, x) outside the frame, if its edge and
// mirror samples are valid and close enough in depth.
bool reflectedGhost(const Level &l, int64_t y, int64_t x, int32_t *depth)
{
    const int64_t s = l.spacing;
    int64_t ey, my, ex, mx;
    reflect(y, l.H(), (l.H() - 1) / s * s, &ey, &my);
    reflect(x, l.W(), (l.W() - 1) / s * s, &ex, &mx);
    if (!insideFrame(my, mx, l.H(), l.W()) || !l.valid(ey, ex) || !l.valid(my, mx))
        return false;
    const int64_t edge = l.depth(ey, ex), inside = l.depth(my, mx);
    if (std::abs(edge - inside) > maxMirrorStep)
        return false;
    *depth = int32_t(std::clamp<int64_t>(2 * edge - inside, 0, l.border.highestDepth));
    return true;
}

// The bins votes reached, lowest .. highest.
struct Touched {
    int64_t low = INT64_MAX, high = -1;
    bool any() const { return high >= 0; }
};

// Adds one vote; true if it reached a bin.
bool vote(const Level &l, float *histogram, int32_t depth, float w, Touched *touched)
{
    const int32_t R = l.settings.relaxation;
    const int64_t first = std::max<int64_t>(0, int64_t(depth) - (R - 1));
    const int64_t last = std::min<int64_t>(l.settings.depthLevels - 1, int64_t(depth) + (R - 1));
    for (int64_t b = first; b <= last; ++b) {
        const int64_t i = b - depth;
        histogram[b] = float(double(histogram[b]) + double(w) * double(l.tables.relaxation[i < 0 ? -i : i]));
    }
    if (first > last)
        return false;
    touched->low = std::min(touched->low, first);
    touched->high = std::max(touched->high, last);
    return true;
}

// findHistogramPeak over all the levels, from the touched bins alone: the
// weights are finite and >= 0, so the bins no vote reached hold 0.0 and the
// first highest bin lies among the touched ones unless all are 0.0 (then
// it is bin 0). Leaves the histogram zero.
int32_t peakOf(float *histogram, const Touched &touched)
{
    float best = -1.0f;
    int64_t bestBin = 0;
    for (int64_t b = touched.low; b <= touched.high; ++b)
        if (histogram[b] > best) {
            best = histogram[b];
            bestBin = b;
        }
    std::memset(histogram + touched.low, 0, sizeof(float) * size_t(touched.high - touched.low + 1));
    return best > 0.0f ? int32_t(bestBin) : 0;
}

// The sample at (y, x) of the frame or the band, if there is one.
bool sampleAt(const Level &l, int64_t y, int64_t x, Sample *s)
{
    if (insideFrame(y, x, l.H(), l.W())) {
        if (!l.valid(y, x))
            return false;
        *s = {l.depth(y, x), l.lab(y, x)};
        return true;
    }
    if (!inBand(l.border, y, x) || l.border.bandValid[bandIndex(l.border, y, x)] != 1.0f)
        return false;
    *s = {l.border.bandDepth[bandIndex(l.border, y, x)], l.lab(y, x)};
    return true;
}

// The peak of centre (cy, cx) by the plain vote over the frame and the band.
// -1 for a centre inside the frame that no ghost reaches (its classic peak
// stands) and for a band centre that no vote reaches. The histogram is left
// zero.
int32_t estimate(const Level &l, int64_t cy, int64_t cx, float *histogram)
{
    const WeightTables &t = l.tables;
    const int64_t radius = int64_t(l.settings.supportSize) * l.spacing;
    const uint32_t centreLab = l.lab(cy, cx);
    Touched touched;
    bool ghostVoted = false;
    for (int64_t dy = -radius; dy <= radius; ++dy) {
        const int64_t row = (int64_t(t.spatialRadius) + spatialTableOffset(dy, l.spacing, t.spatialStep))
                              * t.spatialSide
                          + t.spatialRadius;
        for (int64_t dx = -radius; dx <= radius; ++dx) {
            Sample s;
            if (!sampleAt(l, cy + dy, cx + dx, &s))
                continue;
            const float range = t.range[packedLabDistance(centreLab, s.lab)];
            const float spatial = t.spatial[row + spatialTableOffset(dx, l.spacing, t.spatialStep)];
            const bool counted = vote(l, histogram, s.depth, float(double(range) * double(spatial)), &touched);
            ghostVoted = ghostVoted || (counted && !insideFrame(cy + dy, cx + dx, l.H(), l.W()));
        }
    }
    if (!touched.any())
        return -1;
    const int32_t peak = peakOf(histogram, touched);
    return insideFrame(cy, cx, l.H(), l.W()) && !ghostVoted ? -1 : peak;
}

bool onLattice(int64_t v, int64_t step)
{
    return (v % step + step) % step == 0;
}

// The first level starts the band afresh: reflections on its lattice
// positions, nothing elsewhere.
void reflectIntoBand(BorderExtension &b, const Level &l)
{
    std::fill(b.bandValid.begin(), b.bandValid.end(), 0.0f);
    const int64_t P = b.band;
    for (int64_t y = -P; y < b.height + P; ++y) {
        if (!onLattice(y, l.spacing))
            continue;
        for (int64_t x = -P; x < b.width + P; ++x) {
            if (!onLattice(x, l.spacing) || insideFrame(y, x, b.height, b.width))
                continue;
            int32_t depth = 0;
            if (reflectedGhost(l, y, x, &depth)) {
                b.bandDepth[bandIndex(b, y, x)] = depth;
                b.bandValid[bandIndex(b, y, x)] = 1.0f;
            }
        }
    }
}

}  // namespace

BorderExtension configureBorderExtension(int32_t height, int32_t width, int32_t scale, int32_t supportSize,
                                         int32_t depthLevels, int32_t threads)
{
    BorderExtension b;
    b.height = height;
    b.width = width;
    b.depthLevels = depthLevels;
    b.highestDepth = depthLevels - 1;
    // The band reaches as far as the windows of all levels together.
    std::vector<int64_t> radii;
    for (int32_t spacing = scale; spacing > 1; spacing /= 2)
        radii.push_back(int64_t(supportSize) * spacing);
    int64_t reach = 0;
    for (int64_t r : radii)
        reach += r;
    b.band = int32_t(reach);
    const int64_t P = b.band;
    b.bandDepth.assign(size_t(2 * P * (width + 2 * P) + 2 * int64_t(height) * P), 0);
    b.bandValid.assign(b.bandDepth.size(), 0.0f);
    size_t mostFrame = 0, mostBand = 0;
    int32_t spacing = scale;
    for (size_t level = 0; level < radii.size(); ++level, spacing /= 2) {
        const int64_t stride = spacing / 2, radius = radii[level];
        int64_t later = 0;  // how far later levels read into the band
        for (size_t j = level + 1; j < radii.size(); ++j)
            later += radii[j];
        BorderExtension::Level l;
        for (int64_t cy = -later; cy < height + later; ++cy) {
            if (!onLattice(cy, stride))
                continue;
            for (int64_t cx = -later; cx < width + later; ++cx) {
                if (!onLattice(cx, stride))
                    continue;
                if (!insideFrame(cy, cx, height, width))
                    l.bandCentres.push_back({int32_t(cy), int32_t(cx)});
                else if (cy - radius < 0 || cy + radius > height - 1 || cx - radius < 0 || cx + radius > width - 1)
                    l.frameCentres.push_back(cy * width + cx);
            }
        }
        mostFrame = std::max(mostFrame, l.frameCentres.size());
        mostBand = std::max(mostBand, l.bandCentres.size());
        b.levels.push_back(std::move(l));
    }
    // A window reads at most its radius beyond the band's centres (band -
    // radius from the edge at most) or beyond the frame's centres (radius
    // from the edge), mirrored into the frame.
    b.edgeReach = int32_t(std::min<int64_t>(int64_t(b.band) + (radii.empty() ? 0 : radii[0]) + 1, INT32_MAX / 4));
    b.edgeRowStart.assign(size_t(std::max(height, 0)) + 1, 0);
    for (int64_t y = 0; y < height; ++y)
        b.edgeRowStart[size_t(y) + 1] = b.edgeRowStart[size_t(y)] + (wholeEdgeRow(b, y) ? width : 2 * b.edgeReach);
    b.edgeLab.assign(size_t(b.edgeRowStart.back()), 0);
    b.framePeaks.assign(mostFrame, -1);
    b.bandPeaks.assign(mostBand, -1);
    b.histograms.assign(size_t(std::max(threads, 1)) * size_t(std::max(depthLevels, 0)), 0.0f);
    return b;
}

namespace {

// edgeLab of the level's colours, several pixels at a time.
void convertEdgeLab(BorderExtension &b, const RefinementSettings &settings, RowWorkers &workers, const BorderColours &c)
{
    const PackedLabRow labRow = packedLabRowFor(settings.instructions);
    const int32_t reach = b.edgeReach, W = b.width;
    workers.forRows(0, b.height, [&](int64_t first, int64_t end, int32_t) {
        for (int64_t y = first; y < end; ++y) {
            uint32_t *out = b.edgeLab.data() + b.edgeRowStart[size_t(y)];
            auto convert = [&](int32_t x0, int32_t n, uint32_t *to) {
                const ptrdiff_t at = ptrdiff_t(y) * c.rowStep + ptrdiff_t(x0) * c.pixelStep;
                labRow(c.blue + at, c.green + at, c.red + at, c.pixelStep, n, to, 1);
            };
            if (wholeEdgeRow(b, y)) {
                convert(0, W, out);
            } else {
                convert(0, reach, out);
                convert(W - reach, reach, out + reach);
            }
        }
    });
}

}  // namespace

void estimateBorderCentres(BorderExtension &border, size_t level, const RefinementSettings &settings,
                           const WeightTables &tables, RowWorkers &workers, const BorderColours &colours,
                           const int32_t *depthGrid, const float *validGrid, int32_t spacing)
{
    convertEdgeLab(border, settings, workers, colours);
    const Level l{border, settings, tables, colours, depthGrid, validGrid, spacing};
    if (level == 0)
        reflectIntoBand(border, l);
    const BorderExtension::Level &centres = border.levels[level];
    const int64_t frameCount = int64_t(centres.frameCentres.size());
    const int64_t total = frameCount + int64_t(centres.bandCentres.size());
    const int64_t W = border.width;
    workers.forRows(0, total, [&](int64_t first, int64_t end, int32_t thread) {
        float *histogram = border.histograms.data() + size_t(thread) * size_t(border.depthLevels);
        for (int64_t i = first; i < end; ++i) {
            if (i < frameCount) {
                const int64_t q = centres.frameCentres[size_t(i)];
                border.framePeaks[size_t(i)] = estimate(l, q / W, q % W, histogram);
            } else {
                const BandPoint p = centres.bandCentres[size_t(i - frameCount)];
                border.bandPeaks[size_t(i - frameCount)] = estimate(l, p.y, p.x, histogram);
            }
        }
    });
}

void writeBorderCentres(BorderExtension &border, size_t level, int32_t *depthGrid)
{
    const BorderExtension::Level &centres = border.levels[level];
    for (size_t i = 0; i < centres.frameCentres.size(); ++i)
        if (border.framePeaks[i] >= 0)
            depthGrid[centres.frameCentres[i]] = border.framePeaks[i];
    for (size_t i = 0; i < centres.bandCentres.size(); ++i) {
        const size_t at = bandIndex(border, centres.bandCentres[i].y, centres.bandCentres[i].x);
        border.bandDepth[at] = std::max(border.bandPeaks[i], 0);
        border.bandValid[at] = border.bandPeaks[i] >= 0 ? 1.0f : 0.0f;
    }
}
