/*
 * Upsamples a low depth frame to the colour size and rates each result. The samples are placed on
 * a sparse grid, optionally snapped to edges and refined by referenceRefine; the window of the
 * last level is then scanned again to see how much of its weight backs the chosen depth. That
 * second scan needs the grids as they were before the last level, so referenceRefine copies them
 * out on its way.
 */
#include "support/reference_sensor_pipeline.h"

#include <cstddef>

#include "filters/lab_conversion.h"
#include "filters/weight_tables.h"
#include "support/filter_setup.h"
#include "support/reference_edge_snapping.h"
#include "support/reference_joint_histogram.h"

namespace {

int32_t spatialTableOffset(int64_t offset, int32_t spacing, int32_t spatialStep)
{
    // Has to round exactly as the vote does, or the confidence would weigh samples differently
    // from the vote it rates.
    return int32_t((double(offset) / double(spacing)) * double(spatialStep) + 0.5);
}

int32_t absoluteDifference(int32_t a, int32_t b)
{
    return a > b ? a - b : b - a;
}

// The Lab planes stay empty until convertToLab sizes and fills them from the colours.
struct Planes {
    std::vector<uint8_t> red, green, blue;
    std::vector<int32_t> l, a, b;
};

// The Lab of the unblurred frame, as the last level converts it.
void convertToLab(Planes &planes, int32_t W, int32_t H)
{
    cv::Mat image(H, W, CV_8UC3);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(planes.blue[i], planes.green[i], planes.red[i]);
        }
    planes.l.resize(size_t(W) * size_t(H));
    planes.a.resize(planes.l.size());
    planes.b.resize(planes.l.size());
    convertImageToLab(image, planes.l.data(), planes.a.data(), planes.b.data());
}

// The winning bin's share of the weight that voted, by a dense window scan
// in the vote's order (rows, then columns, ascending).
int32_t confidenceAt(const FilterSetup &s, const Planes &planes, const std::vector<int32_t> &depth,
                     const std::vector<float> &valid, int32_t peak, int32_t W, int32_t H, int32_t spacing, int32_t cy,
                     int32_t cx, int32_t maxValue)
{
    const WeightTables &t = s.tables;
    const int32_t R = s.settings.relaxation, levels = s.settings.depthLevels;
    const int64_t radius = int64_t(s.settings.supportSize) * spacing;
    const size_t q = size_t(cy) * size_t(W) + size_t(cx);
    float share = 0.0f, total = 0.0f;
    for (int64_t dy = -radius; dy <= radius; ++dy) {
        for (int64_t dx = -radius; dx <= radius; ++dx) {
            const int64_t y = cy + dy, x = cx + dx;
            if (y < 0 || y >= H || x < 0 || x >= W)
                continue;
            const size_t p = size_t(y) * size_t(W) + size_t(x);
            // With 16 levels and R = 3, depth 17 still reaches bin 15 and counts; 18 does not.
            const int32_t v = depth[p];
            // A sample whose votes all fall outside the levels casts none.
            if (valid[p] != 1.0f || int64_t(v) - (R - 1) >= levels || int64_t(v) + (R - 1) < 0)
                continue;
            const int32_t d = absoluteDifference(planes.l[q], planes.l[p])
                            + absoluteDifference(planes.a[q], planes.a[p])
                            + absoluteDifference(planes.b[q], planes.b[p]);
            const int32_t ty = spatialTableOffset(dy, spacing, t.spatialStep);
            const int32_t tx = spatialTableOffset(dx, spacing, t.spatialStep);
            const float w = float(
                double(t.range[d])
                * double(
                    t.spatial[size_t(t.spatialRadius + ty) * size_t(t.spatialSide) + size_t(t.spatialRadius + tx)]));
            // A sample adds its weight once, at the kernel's centre, however many bins it reaches.
            // A window whose samples all hold the peak's depth therefore gives share = total.
            total = float(double(total) + double(w) * double(t.relaxation[0]));
            // The test on gap also keeps the kernel index below R.
            const int64_t gap = v > peak ? int64_t(v) - peak : int64_t(peak) - v;
            if (gap <= R - 1 && peak >= 0 && peak < levels)
                share = float(double(share) + double(w) * double(t.relaxation[gap]));
        }
    }
    // Negated so that NaN, as well as zero, returns here before the division.
    if (!(total > 0.0f))
        return 0;
    // Rounds to nearest: a share of 3 out of 4 with maxValue 255 gives 191.75 and so 191. The
    // tests that follow send NaN to 0 and cap the value before the cast.
    const double scaled = double(share) / double(total) * maxValue + 0.5;
    return !(scaled >= 0.0) ? 0 : scaled >= maxValue ? maxValue : int32_t(scaled);
}

}  // namespace

ReferenceOutput referenceSensorPipeline(const depthup::Parameters &p, const std::vector<uint8_t> &bgr,
                                        const std::vector<int32_t> &low, int32_t maxValue,
                                        const ReferencePrevious *previous)
{
    const int32_t W = p.colorSize.width, H = p.colorSize.height;
    const int32_t F = depthup::upsamplingFactor(p), N = depthup::sampleOffsetOf(p);
    const size_t pixels = size_t(W) * size_t(H);
    FilterSetup s(p.depthLevels, p.supportSize, p.relaxation, float(p.sigmaI), float(p.sigmaS), p.unknownDepth);
    Planes planes;
    planes.red.resize(pixels);
    planes.green.resize(pixels);
    planes.blue.resize(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        planes.blue[i] = bgr[3 * i];
        planes.green[i] = bgr[3 * i + 1];
        planes.red[i] = bgr[3 * i + 2];
    }
    ReferenceOutput out;
    out.depth.assign(pixels, 0);
    std::vector<float> valid(pixels, 0.0f);
    for (int32_t y = 0; y < p.depthSize.height; ++y)
        for (int32_t x = 0; x < p.depthSize.width; ++x) {
            // With F = 4 and N = 2, sample 3 goes to column 4 * 3 + 2 = 14. The position has to
            // lie inside the colour frame.
            const size_t g = size_t(F * y + N) * size_t(W) + size_t(F * x + N);
            const int32_t v = low[size_t(y) * size_t(p.depthSize.width) + size_t(x)];
            out.depth[g] = v;
            // An unknown sample keeps its value in the grid but casts no vote.
            valid[g] = v == p.unknownDepth ? 0.0f : 1.0f;
        }
    if (p.snap == depthup::Snap::classic)
        referenceSnapEdgeSamples(H, W, F, planes.red.data(), planes.green.data(), planes.blue.data(), out.depth.data(),
                                 p.unknownDepth, N);
    // Copied after snapping, which changes the depths. With F above 1 referenceRefine overwrites
    // both copies, so here they mainly provide buffers of the right size.
    std::vector<int32_t> lastDepth = out.depth;
    std::vector<float> lastValid = valid;
    ReferenceVoteMode mode{N, p.vote == depthup::Vote::direct, lastDepth.data(), lastValid.data()};
    s.settings.temporal = p.temporal;
    // before and history live outside the block because mode keeps a pointer to history, which is
    // read during the refinement.
    Planes before;
    ReferenceHistory history{};
    if (previous) {
        before.red.resize(pixels);
        before.green.resize(pixels);
        before.blue.resize(pixels);
        for (size_t i = 0; i < pixels; ++i) {
            before.blue[i] = previous->bgr[3 * i];
            before.green[i] = previous->bgr[3 * i + 1];
            before.red[i] = previous->bgr[3 * i + 2];
        }
        history = ReferenceHistory{previous->depth.data(), before.red.data(), before.green.data(), before.blue.data()};
        mode.history = &history;
    }
    referenceRefine(s.settings, s.tables, planes.red.data(), planes.green.data(), planes.blue.data(), out.depth.data(),
                    valid.data(), F, H, W, mode);

    out.confidence.assign(pixels, 0);
    convertToLab(planes, W, H);
    // The last level's spacing: the factor with the direct vote, else 2 or 3.
    int32_t last = F;
    // Follows the halving of the refinement: 12 goes to 6, then 3, and stops as 3 / 2 is 1.
    if (!mode.direct)
        while (last / 2 > 1)
            last /= 2;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            // At F = 1 no level runs, so known samples get full confidence. Otherwise the previous
            // frame's vote is left out of the scan: if it alone carried the peak, the confidence
            // is 0.
            const size_t q = size_t(y) * size_t(W) + size_t(x);
            if (F <= 1)
                out.confidence[q] = valid[q] == 1.0f ? maxValue : 0;
            else if (valid[q] == 1.0f)
                out.confidence[q] = confidenceAt(s, planes, lastDepth, lastValid, out.depth[q], W, H, last, y, x,
                                                 maxValue);
        }
    return out;
}
