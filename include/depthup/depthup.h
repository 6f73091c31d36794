// depthup: colour-guided upsampling of depth frames, as a library.
//
// Configure an Upsampler once with the sizes and the filter's settings; it
// checks them, builds its weight tables and obtains all its working memory.
// Then hand it frame after frame: the colour frame (8-bit blue, green, red)
// and the low-resolution depth frame in, the dense depth frame out, the same
// bytes as the depthup command line writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace depthup {

struct Size {
    int32_t width = 0;
    int32_t height = 0;
};

// Depths are 8 or 16-bit, so at most this many depth levels.
constexpr int32_t maxDepthLevels = 65536;

// No depth value is unknown: every sample votes, as in the classic filter.
constexpr int32_t noUnknownDepth = -1;

// Which instructions the filters use. The output is the same for each; the
// choice exists to compare them. best: AVX-512 (F, BW, VL, DQ, VNNI) or AVX2 where
// the processor has it, else the baseline (SSE2 on x86-64); plain: portable
// C only. A set the processor lacks gives the best one below it.
enum class Instructions { best, plain, sse2, avx2, avx512 };

// The strength --temporal takes when given no value (docs/temporal.md).
constexpr float defaultTemporalStrength = 0.5f;
// The largest temporal strength.
constexpr float maxTemporalStrength = 1000.0f;

// Depth differences, in depth units, that edge snapping compares against.
struct SnapThresholds {
    int32_t edge = 32;  // a jump this large marks a depth edge
    int32_t flat = 4;   // at most this much: a flat neighbourhood
    int32_t near = 4;   // a neighbour this close counts as the same surface
};

// What the vote does at the frame's edges. cut: the window ends at the
// edge, as in the classic filter; on a slope the last rows and columns are
// pulled toward the interior. extend: ghost samples beyond the edge, the
// samples inside reflected through the edge sample (depth 2 v_edge -
// v_inside, clamped to the levels and, with 8-bit depth, to 255; the
// frame's colour mirrored), balance the window; pixels away from the edges
// are as with cut.
enum class Border { cut, extend };

// How each pixel's depth is voted for. classic: coarse to fine, each level
// halving the spacing of the known depths, the colours blurred to the
// level's scale. direct: one vote per pixel over the samples themselves
// (after snapping, when it is on) within K * factor pixels, with the
// spacing of the samples as the unit of sigmaS, in the unblurred colours.
enum class Vote { classic, direct };

// Edge snapping before the vote. classic: a sample on a depth edge takes a
// neighbour's depth (SnapThresholds); off: the samples vote as they are.
enum class Snap { classic, off };

// Parameters::sampleOffset for samples at the centre of their low-resolution
// pixel: offset (factor - 1) / 2, rounded down.
constexpr int32_t centredSamples = -1;

struct Parameters {
    Size colorSize;                         // W x H of the colour frames and the output
    Size depthSize;                         // dw x dh of the depth frames
    int32_t depthLevels = 256;              // bins of the joint histogram; depths 0 .. levels - 1, 1 .. 65536
    int32_t supportSize = 2;                // K: window radius in sample steps
    int32_t sigmaI = 10;                    // colour (range) sigma
    int32_t sigmaS = 2;                     // spatial sigma, in sample steps
    int32_t relaxation = 9;                 // R: a vote reaches R - 1 levels either side
    int32_t unknownDepth = noUnknownDepth;  // samples of this depth never vote
    Border border = Border::cut;
    int32_t threads = 0;  // 0: every hardware thread; the output is the same for any count
    SnapThresholds snapThresholds;
    // Depth sample (y, x) sits on colour pixel (factor y + N, factor x + N),
    // 0 <= N < factor, or centredSamples. 0: the top-left corner of its
    // pixel, as every factor-th pixel of a larger frame is; (factor - 1) / 2:
    // its centre, as area or bicubic downscaling and many sensors give.
    // Rows and columns before the first sample are filled as those after
    // the last one are.
    int32_t sampleOffset = 0;
    Vote vote = Vote::classic;
    Snap snap = Snap::classic;
    // Obtain the memory for confidence maps (upsample with a confidence plane).
    bool confidence = false;
    // For comparisons and tests; the output is the same either way.
    Instructions instructions = Instructions::best;
    bool boundedPeaks = true;  // settle most peaks by proven bounds instead of the exact vote
    // Above 0, for video: an Upsampler keeps each frame's output, and at the
    // finest level of the next frame the previous output depth at each pixel
    // votes once more, weighted by this strength (as a share of a window
    // full of samples) times the range weight of the colour change at that
    // pixel. Static parts settle, moving ones follow the frame; a depth is
    // picked, never averaged. 0: every frame on its own.
    float temporal = 0.0f;
};

// The library's errors. Every message is a whole sentence without a prefix,
// e.g. "value 10 (depth levels) is 0; it must be at least 1".
class Error : public std::runtime_error {
  public:
    enum class Kind {
        invalidParameters,  // the parameters break a rule; messages() lists every rule broken
        outOfMemory,        // the working memory could not be obtained
        badFrame,           // a frame's data cannot be used (e.g. a depth at or above the levels)
        internal,           // anything else that went wrong while filtering a frame
    };
    Error(Kind kind, std::vector<std::string> messages);
    Kind kind() const { return kind_; }
    const std::vector<std::string> &messages() const { return messages_; }

  private:
    Kind kind_;
    std::vector<std::string> messages_;
};

// Every rule the parameters break, in the order of the parameter file's
// values; empty when an Upsampler can be configured with them.
std::vector<std::string> validate(const Parameters &parameters);

// colour width / depth width, rounded, halves up: depth sample (y, x) sits
// on colour pixel (factor * y + N, factor * x + N), N the sample offset.
int32_t upsamplingFactor(const Parameters &parameters);

// The sample offset N that the parameters give (centredSamples resolved).
int32_t sampleOffsetOf(const Parameters &parameters);

class Upsampler {
  public:
    // Throws Error (invalidParameters or outOfMemory).
    explicit Upsampler(const Parameters &parameters);
    ~Upsampler();
    Upsampler(Upsampler &&) noexcept;
    Upsampler &operator=(Upsampler &&) noexcept;
    Upsampler(const Upsampler &) = delete;
    Upsampler &operator=(const Upsampler &) = delete;

    const Parameters &parameters() const;
    int32_t factor() const;

    // bgr: W x H pixels of three bytes, blue, green, red, rows colorRowStep
    // bytes apart. depth: dw x dh, rows depthRowStep bytes apart. out: W x H,
    // rows outRowStep bytes apart. Steps may exceed the row but not be less.
    // 8-bit output is the low byte of each depth, as the classic tool writes.
    // Throws Error (badFrame, internal); the object stays usable.
    // Only the row steps can be checked here: not that the buffers hold the
    // sizes, nor that the colour has three channels and the depth one (a
    // three-channel depth buffer gives its channels' bytes as depths). With
    // OpenCV's images, depthup/opencv.h's upsample checks them all. An
    // unknown depth above 255 is a badFrame error with 8-bit depth.
    // With temporal, frames are taken in order: each takes part in the next
    // one's vote; the first, and the one after a failed frame or reset(), is
    // filtered on its own. Moving an Upsampler moves its previous frame.
    void upsample(const uint8_t *bgr, ptrdiff_t colorRowStep, const uint8_t *depth, ptrdiff_t depthRowStep,
                  uint8_t *out, ptrdiff_t outRowStep);
    // 16-bit depth: values 0 .. 65535 as they stand; a sample at or above
    // the depth levels is a badFrame error naming the value and the levels.
    void upsample(const uint8_t *bgr, ptrdiff_t colorRowStep, const uint16_t *depth, ptrdiff_t depthRowStep,
                  uint16_t *out, ptrdiff_t outRowStep);
    // The same with a confidence map beside the depth (Parameters::confidence
    // must be set): per pixel, the share of the last level's vote weight
    // that its winning depth received, 0 .. 255 (0 .. 65535 for 16-bit
    // depth). The share is H[d] / (k0 * sum w): H[d] the winning bin, w the
    // weight (range times spatial) of each sample that votes for the pixel
    // in the last level (the only one with the direct vote), k0 the
    // relaxation kernel's centre entry; 1 when every sample votes for d
    // itself. A pixel no sample votes for gets 0.
    void upsample(const uint8_t *bgr, ptrdiff_t colorRowStep, const uint8_t *depth, ptrdiff_t depthRowStep,
                  uint8_t *out, ptrdiff_t outRowStep, uint8_t *confidence, ptrdiff_t confidenceRowStep);
    void upsample(const uint8_t *bgr, ptrdiff_t colorRowStep, const uint16_t *depth, ptrdiff_t depthRowStep,
                  uint16_t *out, ptrdiff_t outRowStep, uint16_t *confidence, ptrdiff_t confidenceRowStep);
    // Forgets the previous frame: the next one is filtered on its own.
    void reset();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The library's version: "0.2.0", the release of this header.
const char *version();

}  // namespace depthup
