/*
 * Checks the filter's parameters and derives the upsampling factor and sample offset from them.
 * Broken rules are gathered as readable messages rather than thrown, so one call can report
 * several at once, and an empty list means the parameters passed. The checks run in two stages:
 * ranges of single settings and their combinations first, then how the sizes fit together. The
 * second stage computes with values the first has bounded, so validate() enters it only after a
 * clean first stage.
 */
#include "engine/parameter_rules.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "filters/sample_placement.h"

namespace depthup {

namespace {

// The filters index planes and tables with 32-bit integers.
constexpr int64_t byteLimit = int64_t(INT32_MAX);

// Values 6 to 14 of the parameter file, as the messages name them.
const char *valueName(int value)
{
    // The order must follow the parameter file: value 6 is entry 0 and value 14 is entry 8. A
    // number outside 6 to 14 would read past the array, so callers pass only those.
    static const char *const names[] = {"colour width", "colour height", "depth width", "depth height", "depth levels",
                                        "support size", "sigma I",       "sigma S",     "relaxation"};
    return names[value - 6];
}

struct Rules {
    std::vector<std::string> broken;
    // The attribute lets the compiler check arguments against the format. It counts the implicit
    // this as argument 1, hence 2 and 3.
    __attribute__((format(printf, 2, 3))) void fail(const char *format, ...)
    {
        char text[512];
        va_list arguments;
        va_start(arguments, format);
        // A message longer than 511 characters is cut, not overrun.
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
        broken.push_back(text);
    }
    void atLeast(int value, int32_t actual, int32_t minimum)
    {
        if (actual < minimum)
            fail("value %d (%s) is %d; it must be at least %d", value, valueName(value), actual, minimum);
    }
    void atMost(int value, int32_t actual, int32_t maximum)
    {
        if (actual > maximum)
            fail("value %d (%s) is %d; it must be at most %d", value, valueName(value), actual, maximum);
    }
    // The classic tool held the sigmas as floats, and its messages show them so.
    void aboveZero(int value, int32_t actual)
    {
        // Only values of 0 or below reach the cast back to int, and the float of each of those
        // fits an int32_t.
        if (!(float(actual) > 0.0f))
            fail("value %d (%s) is %d; it must be above 0", value, valueName(value), int(float(actual)));
    }
};

}  // namespace

// Tests every rule without stopping at the first broken one, so the list holds all violations of
// this group.
std::vector<std::string> basicRuleViolations(const Parameters &p)
{
    Rules rules;
    rules.atLeast(6, p.colorSize.width, 1);
    rules.atLeast(7, p.colorSize.height, 1);
    rules.atLeast(8, p.depthSize.width, 1);
    rules.atLeast(9, p.depthSize.height, 1);
    rules.atLeast(10, p.depthLevels, 1);
    // A frame's depths are 8 or 16-bit: more levels would name depths no frame holds.
    rules.atMost(10, p.depthLevels, maxDepthLevels);
    rules.atLeast(11, p.supportSize, 0);
    rules.atLeast(14, p.relaxation, 1);
    rules.aboveZero(12, p.sigmaI);
    rules.aboveZero(13, p.sigmaS);
    if (p.unknownDepth < noUnknownDepth)
        rules.fail("unknown depth %d is negative; it must be a depth value, or %d for none", p.unknownDepth,
                   noUnknownDepth);
    if (p.unknownDepth >= maxDepthLevels)
        rules.fail("unknown depth %d is above %d, the largest 16-bit depth", p.unknownDepth, maxDepthLevels - 1);
    if (p.threads < 0)
        rules.fail("threads %d is negative; it must be 0 (every hardware thread) or more", p.threads);
    if (p.sampleOffset < centredSamples)
        rules.fail("sample offset %d is negative; it must be 0 or more, or centre", p.sampleOffset);
    if (p.border == Border::extend && (p.sampleOffset != 0 || p.vote == Vote::direct || p.confidence))
        rules.fail("the extended border works with the classic vote of corner samples only, without a confidence "
                   "map");
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(p.temporal >= 0.0f && p.temporal <= maxTemporalStrength))
        rules.fail("temporal strength %g is not a number from 0 (off) to %g", double(p.temporal),
                   double(maxTemporalStrength));
    if (p.temporal > 0.0f && p.border == Border::extend)
        rules.fail("the temporal vote and the extended border do not combine: the border's own vote takes no "
                   "previous frame");
    return rules.broken;
}

// Expects parameters that passed basicRuleViolations(). Returns early where a bad factor or offset
// would make the later sums meaningless.
std::vector<std::string> fitRuleViolations(const Parameters &p)
{
    Rules rules;
    const int32_t W = p.colorSize.width, H = p.colorSize.height;
    const int32_t dw = p.depthSize.width, dh = p.depthSize.height;
    const int32_t scale = upsamplingFactorOf(W, dw);
    if (scale < 1) {
        rules.fail("colour width %d is less than half of depth width %d: the upsampling factor would be 0", W, dw);
        return rules.broken;
    }
    // The centred offset rounds down: factor 4 gives 1, factor 8 gives 3, factor 1 gives 0.
    // sampleOffsetOf() must agree with this.
    const int32_t offset = p.sampleOffset == centredSamples ? (scale - 1) / 2 : p.sampleOffset;
    if (offset < 0 || offset >= scale) {
        rules.fail("sample offset %d is not below the factor %d: it must be 0 to %d, or centre", p.sampleOffset, scale,
                   scale - 1);
        return rules.broken;
    }
    // With factor 4, offset 1 and depth width 160 the last sample lands on column 4 * 159 + 1 =
    // 637, which fits a colour width of 640.
    const int64_t lastColumn = int64_t(scale) * (dw - 1) + offset;
    const int64_t lastRow = int64_t(scale) * (dh - 1) + offset;
    if (lastColumn > W - 1)
        rules.fail("depth width %d does not fit colour width %d: with the factor %d (their ratio rounded) "
                   "the last depth column lands on colour column %lld, beyond %d",
                   dw, W, scale, (long long)lastColumn, W - 1);
    if (lastRow > H - 1)
        rules.fail("depth height %d does not fit colour height %d: with the factor %d (from the widths) "
                   "the last depth row lands on colour row %lld, beyond %d",
                   dh, H, scale, (long long)lastRow, H - 1);

    // Both products are compared by division: a square of a 32-bit value
    // times 4 does not fit a signed 64-bit integer.
    const int64_t pixels = int64_t(W) * H;
    // The limit is 536870911 pixels, so 32768 x 16384 is one pixel too many.
    if (pixels > byteLimit / 4)
        rules.fail("colour frame %d x %d is too large: a plane of 32-bit values would take %llu bytes, "
                   "more than %lld",
                   W, H, (unsigned long long)pixels * 4, (long long)byteLimit);
    // Support size 2 gives a table of 41 x 41 entries. The largest size that passes is 1158, with
    // a side of 23161; 1159 gives 23181, above the quotient 23159. The side is at least 1, so the
    // division is defined.
    const int64_t side = 20 * int64_t(p.supportSize) + 1;
    if (side > byteLimit / (4 * side))
        rules.fail("value 11 (support size) %d is too large: its spatial weight table of %lld x %lld entries "
                   "would take more than %lld bytes",
                   p.supportSize, (long long)side, (long long)side, (long long)byteLimit);
    return rules.broken;
}

std::vector<std::string> validate(const Parameters &parameters)
{
    std::vector<std::string> broken = basicRuleViolations(parameters);
    // The messages come from one group or the other, never from both.
    if (broken.empty())
        broken = fitRuleViolations(parameters);
    return broken;
}

int32_t upsamplingFactor(const Parameters &parameters)
{
    return upsamplingFactorOf(parameters.colorSize.width, parameters.depthSize.width);
}

int32_t sampleOffsetOf(const Parameters &parameters)
{
    if (parameters.sampleOffset != centredSamples)
        return parameters.sampleOffset;
    return std::max(upsamplingFactor(parameters) - 1, 0) / 2;
}

}  // namespace depthup
