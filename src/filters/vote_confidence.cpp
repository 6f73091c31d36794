/*
 * Measures how strongly the samples around each pixel support its output depth: the weight they
 * give that depth, as a share of the most they could give, scaled to maxValue. The constructor
 * prepares spatial table offsets for the frame's size and spacing. measure then lists each row's
 * voting samples and, in a second pass, sums over the lists in each pixel's window. The second
 * pass reads rows listed by other workers, so the first must be complete. Both use memory_, so
 * calls to measure on one object must not overlap.
 */
#include "filters/vote_confidence.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "filters/lab_conversion_fast.h"
#include "filters/row_workers.h"

// The samples of each row are listed once per frame, columns ascending, so a
// pixel visits only the samples in its window, in the order of the vote's
// dense scan (rows, then columns, ascending): the sums are the vote's own.

namespace {

// Holds all the second pass needs of a sample, so it does not return to the depth, validity and
// colour planes.
struct ListedSample {
    int32_t x;
    int32_t depth;
    uint32_t lab;
};

// Pixels converted to Lab at a time.
constexpr int32_t labChunk = 256;

}  // namespace

// samples has room for width * height entries. Row y begins at y * width, and its first
// rowCount[y] entries are in use, so workers can fill rows independently.
struct VoteConfidence::Memory {
    std::vector<ListedSample> samples;  // per row, from rowStart[y]
    std::vector<int64_t> rowStart, rowCount;
    std::vector<int64_t> spatialRow;     // table row start by row offset + radius
    std::vector<int32_t> spatialColumn;  // table column by column offset + radius
    int64_t radius = 0;
};

VoteConfidence::VoteConfidence(const RefinementSettings &settings, const WeightTables &tables, int32_t width,
                               int32_t height, int32_t spacing)
    : settings_(settings), tables_(tables), width_(width), height_(height), spacing_(spacing),
      memory_(std::make_unique<Memory>())
{
    Memory &m = *memory_;
    // A negative width or height counts as 0.
    const size_t pixels = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
    m.samples.resize(pixels);
    m.rowStart.resize(size_t(std::max(height, 0)) + 1);
    m.rowCount.resize(size_t(std::max(height, 0)));
    // Offsets beyond the frame never occur.
    m.radius = std::min<int64_t>(int64_t(settings.supportSize) * std::max(spacing, 1),
                                 std::max<int64_t>(std::max(width, height) - 1, 0));
    const WeightTables &t = tables;
    // A support of 5 at spacing 4 gives radius 20, but a 16 x 16 frame limits it to 15. Entry o +
    // radius belongs to offset o.
    for (int64_t o = -m.radius; o <= m.radius; ++o) {
        const int32_t tenths = spacing > 0 ? spatialTableOffset(o, spacing, t.spatialStep) : 0;
        // The row entry already points at the table's centre column, so a lookup only adds the
        // signed column offset.
        m.spatialRow.push_back((int64_t(t.spatialRadius) + tenths) * t.spatialSide + t.spatialRadius);
        m.spatialColumn.push_back(tenths);
    }
}

// Defined here because destroying memory_ needs the complete Memory type.
VoteConfidence::~VoteConfidence() = default;

namespace {

int32_t shareOf(float peak, float total, int32_t maxValue)
{
    // Rounds to the nearest integer: peak 3 of total 4 with maxValue 255 gives 191.25 + 0.5, cut
    // to 191.
    const double share = double(peak) / double(total) * double(maxValue) + 0.5;
    // Written so that NaN also gives 0. Both limits are checked before the cast, which is
    // undefined for values that do not fit.
    if (!(share >= 0.0))
        return 0;
    return share >= double(maxValue) ? maxValue : int32_t(share);
}

}  // namespace

template <typename Sample>
void VoteConfidence::measure(RowWorkers &workers, const ConfidenceFrame &f, Sample *out, ptrdiff_t outRowStep,
                             int32_t maxValue)
{
    Memory &m = *memory_;
    const int32_t W = width_, H = height_, R = settings_.relaxation, levels = settings_.depthLevels;
    const WeightTables &t = tables_;
    const PackedLabRow labRow = packedLabRowFor(settings_.instructions);
    // The Lab of pixels x0 .. x0 + n - 1 of row y, n <= labChunk, into lab.
    auto labOf = [&](int64_t y, int32_t x0, int32_t n, uint32_t *lab) {
        const size_t p = size_t(y) * size_t(W) + size_t(x0);
        labRow(f.blue + p, f.green + p, f.red + p, 1, n, lab, 1);
    };
    // The samples whose votes reach any bin, with their Lab.
    workers.forRows(0, H, [&](int64_t firstRow, int64_t endRow, int32_t) {
        uint32_t lab[labChunk];
        for (int64_t y = firstRow; y < endRow; ++y) {
            ListedSample *list = m.samples.data() + size_t(y) * size_t(W);
            int64_t n = 0;
            // Lists whole rows from column 0, even though output starts at f.first, because
            // samples before that still vote for pixels after it.
            for (int32_t x0 = 0; x0 < W; x0 += labChunk) {
                const int32_t count = std::min(labChunk, W - x0);
                labOf(y, x0, count, lab);
                for (int32_t x = x0; x < x0 + count; ++x) {
                    const size_t p = size_t(y) * size_t(W) + size_t(x);
                    const int32_t v = f.sampleDepth[p];
                    // The same reach as in the vote: with R = 2 and 256 levels, depth 256 is kept
                    // for bin 255 and 257 is dropped.
                    if (f.sampleValid[p] != 1.0f || int64_t(v) - (R - 1) > int64_t(levels) - 1
                        || int64_t(v) + (R - 1) < 0)
                        continue;
                    list[n++] = ListedSample{x, v, lab[x - x0]};
                }
            }
            m.rowCount[size_t(y)] = n;
        }
    });
    // The kernel at distance 0. Using it for total makes total what peak would be if every sample
    // had exactly the output depth, so full agreement gives maxValue.
    const double centre = double(t.relaxation[0]);
    const int64_t radius = m.radius;
    workers.forRows(f.first, H, [&](int64_t firstRow, int64_t endRow, int32_t) {
        uint32_t chunkLab[labChunk];
        for (int64_t y = firstRow; y < endRow; ++y) {
            // out begins at pixel (f.first, f.first), so rows and columns are shifted by it.
            Sample *row = reinterpret_cast<Sample *>(reinterpret_cast<uint8_t *>(out) + (y - f.first) * outRowStep);
            for (int64_t x = f.first; x < W; ++x) {
                const size_t q = size_t(y) * size_t(W) + size_t(x);
                const int64_t d = f.peaks[q];
                // chunkLab is refilled only at the start of a chunk, so x must advance one by one
                // from f.first.
                const int64_t inChunk = (x - f.first) % labChunk;
                if (inChunk == 0)
                    labOf(y, int32_t(x), int32_t(std::min<int64_t>(labChunk, W - x)), chunkLab);
                const uint32_t lab = chunkLab[inChunk];
                float peak = 0.0f, total = 0.0f;
                for (int64_t sy = std::max<int64_t>(0, y - radius); sy <= std::min<int64_t>(H - 1, y + radius); ++sy) {
                    const ListedSample *list = m.samples.data() + size_t(sy) * size_t(W);
                    const ListedSample *end = list + m.rowCount[size_t(sy)];
                    // The binary search relies on the columns being listed in ascending order.
                    const ListedSample *s = std::lower_bound(
                        list, end, x - radius, [](const ListedSample &a, int64_t column) { return a.x < column; });
                    const int64_t tableRow = m.spatialRow[size_t(sy - y + radius)];
                    for (; s != end && s->x <= x + radius; ++s) {
                        const float range = t.range[packedLabDistance(lab, s->lab)];
                        const float spatial = t.spatial[tableRow + m.spatialColumn[size_t(s->x - x + radius)]];
                        // Products are formed in double and rounded to float at each step. Keeping
                        // sums in double or changing the order would give other results than the
                        // vote's.
                        const float w = float(double(range) * double(spatial));
                        total = float(double(total) + double(w) * centre);
                        const int64_t distance = std::abs(int64_t(s->depth) - d);
                        // Also keeps the index within the kernel's R entries. With d = 100 and R =
                        // 3, a sample of depth 101 adds to peak with relaxation[1], while one of
                        // 110 raises only total and so lowers the share.
                        if (distance <= int64_t(R) - 1 && d >= 0 && d < levels)
                            peak = float(double(peak) + double(w) * double(t.relaxation[distance]));
                    }
                }
                // Without any weight in the window total is 0 and the share would divide by it;
                // such pixels get 0.
                const bool known = f.peakValid[q] == 1.0f && total > 0.0f;
                row[x - f.first] = Sample(known ? shareOf(peak, total, maxValue) : 0);
            }
        }
    });
}

// measure is defined only here, so these are the output types callers can use. maxValue has to fit
// the chosen one.
template void VoteConfidence::measure(RowWorkers &, const ConfidenceFrame &, uint8_t *, ptrdiff_t, int32_t);
template void VoteConfidence::measure(RowWorkers &, const ConfidenceFrame &, uint16_t *, ptrdiff_t, int32_t);
