/*
 * Measures how steady a result is between two consecutive frames, using the truth to tell still
 * pixels from moving ones. movingBand marks changes of the truth and widens them by a radius;
 * countFlicker then scores accuracy inside that band and frame-to-frame change where the truth
 * stays equal.
 */
#include "score/flicker.h"

#include <cstdint>
#include <cstdlib>

#include "score/frame_scores.h"

namespace evalmetrics {

cv::Mat movingBand(const cv::Mat &previousTruth, const cv::Mat &truth, int threshold, int radius, bool keepZero)
{
    const cv::Mat before = wide(previousTruth), now = wide(truth);
    cv::Mat moved = cv::Mat::zeros(now.size(), CV_8UC1);
    for (int y = 0; y < now.rows; ++y) {
        const uint16_t *b = before.ptr<uint16_t>(y);
        const uint16_t *n = now.ptr<uint16_t>(y);
        uint8_t *m = moved.ptr<uint8_t>(y);
        // A pixel unknown in either frame does not count as moved, so a hole opening or closing
        // makes no band.
        for (int x = 0; x < now.cols; ++x)
            m[x] = isKnown(b[x], keepZero) && isKnown(n[x], keepZero) && std::abs(b[x] - n[x]) > threshold;
    }
    return squareDilation(moved, radius);
}

depthup::FlickerTotals countFlicker(const cv::Mat &previousTruth, const cv::Mat &truth, const cv::Mat &previousResult,
                                    const cv::Mat &result, int threshold, int radius, bool keepZero)
{
    const cv::Mat truthBefore = wide(previousTruth), truthNow = wide(truth);
    const cv::Mat before = wide(previousResult), now = wide(result);
    const cv::Mat band = movingBand(truthBefore, truthNow, threshold, radius, keepZero);
    depthup::FlickerTotals t;
    for (int y = 0; y < truthNow.rows; ++y) {
        const uint16_t *tb = truthBefore.ptr<uint16_t>(y);
        const uint16_t *tn = truthNow.ptr<uint16_t>(y);
        const uint16_t *rb = before.ptr<uint16_t>(y);
        const uint16_t *rn = now.ptr<uint16_t>(y);
        const uint8_t *moving = band.ptr<uint8_t>(y);
        for (int x = 0; x < truthNow.cols; ++x) {
            if (!isKnown(tn[x], keepZero))
                continue;
            // The band also covers neighbours whose own truth did not change, so one pixel can
            // enter both the moving and the static totals.
            if (moving[x]) {
                ++t.movingPixels;
                t.movingOver1 += std::abs(static_cast<int>(rn[x]) - tn[x]) > 1;
            }
            // The current truth is known here, so equality means the previous one was known too.
            if (tb[x] != tn[x])
                continue;
            // This compares result with result, not with the truth: 100 then 103 adds 9 to the
            // squares and counts as over 1 but not over 8, even if both are wrong.
            const uint64_t change = static_cast<uint64_t>(std::abs(static_cast<int>(rn[x]) - rb[x]));
            ++t.staticPixels;
            t.changedOver1 += change > 1;
            t.changedOver8 += change > 8;
            t.sumSquaredChange += change * change;
        }
    }
    return t;
}

}  // namespace evalmetrics
