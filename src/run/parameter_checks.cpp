#include "run/parameter_checks.h"

#include <cstdint>
#include <cstdio>

#include "run/parameter_file.h"
#include "run/sample_placement.h"
#include "run/upsampling_context.h"

namespace {

// The filters index planes and tables with 32-bit integers.
constexpr int64_t byteLimit = int64_t(INT32_MAX);

struct Checker {
    bool ok = true;
    template <typename... Args>
    void fail(const char *format, Args... args)
    {
        std::fprintf(stderr, "depthup: error: ");
        std::fprintf(stderr, format, args...);
        std::fputc('\n', stderr);
        ok = false;
    }
    void atLeast(int value, int32_t actual, int32_t minimum)
    {
        if (actual < minimum)
            fail("value %d (%s) is %d; it must be at least %d", value, parameterName(value), actual, minimum);
    }
};

} // namespace

bool validateParameters(const UpsamplingContext *c)
{
    Checker check;
    check.atLeast(6, c->colorWidth, 1);
    check.atLeast(7, c->colorHeight, 1);
    check.atLeast(8, c->depthWidth, 1);
    check.atLeast(9, c->depthHeight, 1);
    check.atLeast(10, c->depthLevels, 1);
    check.atLeast(11, c->supportSize, 0);
    check.atLeast(14, c->relaxation, 1);
    if (!(c->sigmaI > 0.0f))
        check.fail("value 12 (sigma I) is %d; it must be above 0", int(c->sigmaI));
    if (!(c->sigmaS > 0.0f))
        check.fail("value 13 (sigma S) is %d; it must be above 0", int(c->sigmaS));
    if (c->frameCount > 0 && int64_t(c->startFrame) + c->frameCount - 1 > INT32_MAX)
        check.fail("frames %d to %lld: frame numbers above %d are not supported",
                   c->startFrame, (long long)(int64_t(c->startFrame) + c->frameCount - 1), INT32_MAX);
    if (!check.ok)
        return false;

    const int32_t scale = deriveScale(c->colorWidth, c->depthWidth);
    if (scale < 1) {
        check.fail("colour width %d is less than half of depth width %d: the upsampling factor would be 0",
                   c->colorWidth, c->depthWidth);
        return false;
    }
    const int64_t lastColumn = int64_t(scale) * (c->depthWidth - 1);
    const int64_t lastRow = int64_t(scale) * (c->depthHeight - 1);
    if (lastColumn > c->colorWidth - 1)
        check.fail("depth width %d does not fit colour width %d: with the factor %d (their ratio rounded) "
                   "the last depth column lands on colour column %lld, beyond %d",
                   c->depthWidth, c->colorWidth, scale, (long long)lastColumn, c->colorWidth - 1);
    if (lastRow > c->colorHeight - 1)
        check.fail("depth height %d does not fit colour height %d: with the factor %d (from the widths) "
                   "the last depth row lands on colour row %lld, beyond %d",
                   c->depthHeight, c->colorHeight, scale, (long long)lastRow, c->colorHeight - 1);

    // Both products are compared by division: a square of a 32-bit value
    // times 4 does not fit a signed 64-bit integer.
    const int64_t pixels = int64_t(c->colorWidth) * c->colorHeight;
    if (pixels > byteLimit / 4)
        check.fail("colour frame %d x %d is too large: a plane of 32-bit values would take %llu bytes, "
                   "more than %lld", c->colorWidth, c->colorHeight, (unsigned long long)pixels * 4,
                   (long long)byteLimit);
    const int64_t side = 20 * int64_t(c->supportSize) + 1;
    if (side > byteLimit / (4 * side))
        check.fail("value 11 (support size) %d is too large: its spatial weight table of %lld x %lld entries "
                   "would take more than %lld bytes", c->supportSize, (long long)side, (long long)side,
                   (long long)byteLimit);
    return check.ok;
}
