// The library's Upsampler: the stages of src/filters/ in the order of a
// frame, on buffers obtained once.
#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>

#include "depthup/depthup.h"
#include "engine/parameter_rules.h"
#include "filters/border_extension.h"
#include "filters/colour_planes.h"
#include "filters/edge_snapping.h"
#include "filters/joint_histogram.h"
#include "filters/large_memory.h"
#include "filters/row_workers.h"
#include "filters/sample_placement.h"
#include "filters/vote_confidence.h"
#include "filters/weight_tables.h"

namespace depthup {

namespace {

// Puts each message on its own line, with no newline after the last; an empty list gives an empty
// string.
std::string joined(const std::vector<std::string> &messages)
{
    std::string all;
    for (const std::string &m : messages)
        all += (all.empty() ? "" : "\n") + m;
    return all;
}

// Asks for at least one element even when count is 0, and turns a null result into an Error that
// names the buffer. The size in the message comes from count itself.
template <typename T>
LargeArray<T> obtain(int64_t count, const char *name)
{
    const int64_t bytes = count * int64_t(sizeof(T));
    LargeArray<T> p = largeArray<T>(size_t(std::max<int64_t>(count, 1)));
    if (!p)
        throw Error(Error::Kind::outOfMemory, {"cannot allocate " + std::to_string(bytes) + " bytes for " + name});
    return p;
}

// A named vector set goes through usableInstructionSet(), while plain is taken as it stands.
// Whatever leaves the switch gets the best set.
InstructionSet instructionSetOf(Instructions i)
{
    switch (i) {
    case Instructions::plain:
        return InstructionSet::plain;
    case Instructions::sse2:
        return usableInstructionSet(InstructionSet::sse2);
    case Instructions::avx2:
        return usableInstructionSet(InstructionSet::avx2);
    case Instructions::avx512:
        return usableInstructionSet(InstructionSet::avx512);
    case Instructions::best:
        break;
    }
    return bestInstructionSet();
}

// The standard library reports a thread that cannot be started as std::system_error, so that case
// is translated as well as std::bad_alloc. Both reach the caller as outOfMemory.
std::unique_ptr<RowWorkers> startWorkers(int32_t threads)
{
    try {
        return std::make_unique<RowWorkers>(threads);
    } catch (const std::system_error &e) {
        throw Error(Error::Kind::outOfMemory,
                    {"cannot allocate the stacks of the filters' threads: " + std::string(e.what())});
    } catch (const std::bad_alloc &) {
        throw Error(Error::Kind::outOfMemory, {"cannot allocate the filters' threads"});
    }
}

// The depths the placed samples can hold, 8 or 16-bit alike (16-bit ones
// must lie below the levels).
RefinementShape refinementShape(const Parameters &p, int32_t factor, int32_t threads, int32_t padding)
{
    RefinementShape shape;
    shape.width = p.colorSize.width + padding;
    shape.height = p.colorSize.height + padding;
    shape.scale = factor;
    shape.threads = threads;
    shape.lowestDepth = 0;
    // The bound stays at 255 even with fewer levels, because 8-bit samples are not checked against
    // the levels. 64 levels give 255, 1000 levels give 999.
    shape.highestDepth = std::max(255, std::min(65535, p.depthLevels - 1));
    // Ghost samples beyond the edges may take any depth of the levels.
    if (p.border == Border::extend)
        shape.highestDepth = std::max<int64_t>(shape.highestDepth, int64_t(p.depthLevels) - 1);
    shape.validOnLattice = true;
    // The caller's interleaved frame has no padding, so its pixel positions match those of the
    // planes only when the padding is 0.
    shape.interleavedColour = padding == 0;
    return shape;
}

// Euclid's algorithm: 12 and 8 become 8 and 4, then 4 and 0, which gives 4.
int64_t greatestCommonDivisor(int64_t a, int64_t b)
{
    return b == 0 ? a : greatestCommonDivisor(b, a % b);
}

// Rows and columns of padding before the frame that put samples at offset
// N on multiples of the factor and of every level's stride, so that the
// levels see the classic lattice: the least P >= 0 with P + N a multiple of
// all of them.
int32_t paddingFor(int32_t factor, int32_t offset)
{
    if (offset == 0 || factor <= 1)
        return 0;
    // Builds the least common multiple of the factor and each halved spacing, dividing before
    // multiplying to keep the product small. Factor 4 with offset 1 has period 4 and padding 3.
    // Factor 7 halves to 3 and then 1, so its period is 21, and offset 3 needs padding 18.
    int64_t period = factor;
    for (int64_t spacing = factor; spacing > 1; spacing /= 2)
        period = period / greatestCommonDivisor(period, spacing / 2) * (spacing / 2);
    return int32_t((period - offset % period) % period);
}

// Translated here so that the message names the refinement; the Upsampler constructor's own
// handler could only give a general one.
std::unique_ptr<JointHistogramRefiner> obtainRefiner(const RefinementSettings &settings, const WeightTables &tables,
                                                     const RefinementShape &shape)
{
    try {
        return std::make_unique<JointHistogramRefiner>(settings, tables, shape);
    } catch (const std::bad_alloc &) {
        throw Error(Error::Kind::outOfMemory, {"cannot allocate the working memory of the refinement"});
    }
}

}  // namespace

// The base class is initialised before the members, so joined() reads the messages before they are
// moved into messages_.
Error::Error(Kind kind, std::vector<std::string> messages)
    : std::runtime_error(joined(messages)), kind_(kind), messages_(std::move(messages))
{
}

const char *version()
{
    return DEPTHUP_VERSION;
}

// Everything one Upsampler keeps between frames. The constructor obtains the buffers and filter()
// reuses them for each frame, so two calls on one object must not overlap. The object lives behind
// a pointer, so moving the Upsampler leaves its address and the pointers inside it unchanged.
struct Upsampler::State {
    Parameters parameters;
    int32_t factor = 0;
    int32_t W = 0, H = 0;
    // With a sample offset the grids and planes are padded before the frame
    // by P rows and columns: Wp x Hp, the samples from row and column origin.
    int32_t padding = 0, origin = 0, Wp = 0, Hp = 0;
    std::unique_ptr<RowWorkers> workers;
    RefinementSettings refinement;
    SnapSettings snapping;
    // Holds raw pointers into the three arrays below, which own the memory and must live as long
    // as the tables are in use.
    WeightTables tables;
    LargeArray<float> range, spatial, relaxation;
    LargeArray<uint8_t> red, green, blue;
    // Both the input and the result of the refinement: placement writes the samples here, and the
    // output is read from here afterwards.
    LargeArray<int32_t> depthGrid;
    LargeArray<float> validGrid;
    LargeArray<int32_t> sampleDepths, snapResults;  // with Snap::classic
    // What placement clears of the grids: only the sample positions when
    // nothing else is read before the levels write it.
    GridClearing clearing = GridClearing::everything;
    std::unique_ptr<BorderExtension> border;  // with Border::extend
    std::unique_ptr<JointHistogramRefiner> refiner;
    LargeArray<int32_t> lastLevelDepth;  // with Parameters::confidence
    LargeArray<float> lastLevelValid;
    std::unique_ptr<VoteConfidence> confidence;

    explicit State(const Parameters &p);
    void splitColour(const uint8_t *bgr, ptrdiff_t rowStep);
    template <typename Sample>
    void checkSteps(ptrdiff_t colorRowStep, ptrdiff_t depthRowStep, ptrdiff_t outRowStep) const;
    template <typename Sample>
    void filter(const uint8_t *bgr, ptrdiff_t colorRowStep, const Sample *depth, ptrdiff_t depthRowStep, Sample *out,
                ptrdiff_t outRowStep, Sample *confidenceOut = nullptr, ptrdiff_t confidenceRowStep = 0);
    void obtainConfidence();
    template <typename Sample>
    void writeConfidence(RowWorkers &w, Sample *out, ptrdiff_t outRowStep);
};

Upsampler::State::State(const Parameters &p) : parameters(p)
{
    // Must come first: the factor, the padding and the buffer sizes below are computed from these
    // parameters without further checks.
    const std::vector<std::string> broken = validate(p);
    if (!broken.empty())
        throw Error(Error::Kind::invalidParameters, broken);
    factor = upsamplingFactor(p);
    W = p.colorSize.width;
    H = p.colorSize.height;
    refinement = RefinementSettings{
        p.depthLevels,  p.supportSize,         p.relaxation, p.unknownDepth, instructionSetOf(p.instructions),
        p.boundedPeaks, p.vote == Vote::direct};
    refinement.temporal = p.temporal;
    // With factor 4 and centred samples the offset is 1, the padding 3 and the origin 4, so a
    // frame 640 wide gets planes 643 wide. The origin counts from the padded corner, not from the
    // frame's.
    const int32_t offset = sampleOffsetOf(p);
    padding = paddingFor(factor, offset);
    origin = padding + offset;
    Wp = W + padding;
    Hp = H + padding;
    snapping = SnapSettings{p.snapThresholds.edge, p.snapThresholds.flat, p.snapThresholds.near, p.unknownDepth,
                            origin};

    const int64_t pixels = int64_t(Wp) * Hp;
    red = obtain<uint8_t>(pixels, "the red plane");
    green = obtain<uint8_t>(pixels, "the green plane");
    blue = obtain<uint8_t>(pixels, "the blue plane");
    depthGrid = obtain<int32_t>(pixels, "the depth grid");
    validGrid = obtain<float>(pixels, "the valid grid");
    if (p.snap == Snap::classic) {
        sampleDepths = obtain<int32_t>(snapSampleCount(Hp, Wp, factor), "the depth samples");
        snapResults = obtain<int32_t>(snapSampleCount(Hp, Wp, factor), "the snapped samples");
    }
    tables = weightTableLayout(p.supportSize, p.relaxation);
    spatial = obtain<float>(int64_t(tables.spatialSide) * tables.spatialSide, "the spatial weight table");
    range = obtain<float>(tables.rangeSize, "the range weight table");
    relaxation = obtain<float>(tables.relaxationSize, "the relaxation kernel");
    // The pointers must be set before buildWeightTables() fills the arrays through them, and
    // before the tables are handed to the refiner and the confidence map.
    tables.range = range.get();
    tables.spatial = spatial.get();
    tables.relaxation = relaxation.get();
    buildWeightTables(tables, float(p.sigmaI), float(p.sigmaS));
    // Started before the border and the refiner are set up, because both are sized by
    // threadCount(). The parameter itself may be 0, which stands for every hardware thread.
    workers = startWorkers(p.threads);
    if (p.border == Border::extend) {
        try {
            border = std::make_unique<BorderExtension>(
                configureBorderExtension(H, W, factor, p.supportSize, p.depthLevels, workers->threadCount()));
        } catch (const std::bad_alloc &) {
            throw Error(Error::Kind::outOfMemory, {"cannot allocate the border extension's working memory"});
        }
    }
    const RefinementShape shape = refinementShape(p, factor, workers->threadCount(), padding);
    refiner = obtainRefiner(refinement, tables, shape);
    // With this clearing, cells between the samples keep values of the previous frame. It is
    // chosen only when there is no offset, border or confidence map and the refinement reads
    // nothing but the lattices; a new reader of the grids must be added to this condition.
    if (origin == 0 && !border && !p.confidence && refinementReadsOnlyLattices(refinement, shape))
        clearing = GridClearing::samplePositionsOnly;
    if (p.confidence)
        obtainConfidence();
}

// Uses the settings, tables, factor and padded size, so the constructor calls it after all of
// these are set.
void Upsampler::State::obtainConfidence()
{
    const int64_t pixels = int64_t(Wp) * Hp;
    lastLevelDepth = obtain<int32_t>(pixels, "the confidence map's samples");
    lastLevelValid = obtain<float>(pixels, "the confidence map's samples");
    try {
        confidence = std::make_unique<VoteConfidence>(refinement, tables, Wp, Hp,
                                                      lastLevelSpacing(factor, refinement.directVote));
    } catch (const std::bad_alloc &) {
        throw Error(Error::Kind::outOfMemory, {"cannot allocate the working memory of the confidence map"});
    }
}

// The padding repeats the first row and column, as the blur's own border
// does, so that every blurred pixel of the frame is as without it.
void Upsampler::State::splitColour(const uint8_t *bgr, ptrdiff_t rowStep)
{
    // The planes go in as blue, green, red here, while snapping, refinement and the confidence map
    // take red first. All are uint8_t pointers, so the compiler would not notice a swap.
    splitColourPlanes(*workers, bgr, rowStep, W, H, padding, blue.get(), green.get(), red.get(),
                      refinement.instructions);
}

// Steps are in bytes. For a colour width of 640 the colour step must be at least 1920 and a 16-bit
// output step at least 1280. Negative steps fail as well, so bottom-up frames are refused. All
// three steps are checked before the error is thrown, so it lists every short one.
template <typename Sample>
void Upsampler::State::checkSteps(ptrdiff_t colorRowStep, ptrdiff_t depthRowStep, ptrdiff_t outRowStep) const
{
    std::vector<std::string> broken;
    auto check = [&](const char *what, ptrdiff_t step, int64_t least) {
        if (step < least)
            broken.push_back(std::string(what) + " row step " + std::to_string(step) + " is less than a row of "
                             + std::to_string(least) + " bytes");
    };
    check("colour", colorRowStep, 3 * int64_t(W));
    check("depth", depthRowStep, int64_t(sizeof(Sample)) * parameters.depthSize.width);
    check("output", outRowStep, int64_t(sizeof(Sample)) * W);
    if (!broken.empty())
        throw Error(Error::Kind::badFrame, broken);
}

namespace {

// 16-bit samples are taken as they stand, so each must name a level.
void checkDepthRange(const DepthFrame<uint16_t> &frame, int32_t depthLevels)
{
    // Reads row by row and stops at the first sample out of range, which is the one the message
    // gives.
    for (int32_t y = 0; y < frame.height; ++y) {
        // The row step counts bytes, so the offset is added to a byte pointer before the cast back
        // to samples.
        const uint16_t *row = reinterpret_cast<const uint16_t *>(reinterpret_cast<const uint8_t *>(frame.samples)
                                                                 + y * frame.rowStep);
        for (int32_t x = 0; x < frame.width; ++x)
            if (row[x] >= depthLevels)
                throw Error(Error::Kind::badFrame,
                            {"depth sample " + std::to_string(row[x]) + " at (" + std::to_string(x) + ", "
                             + std::to_string(y) + ") is not below the " + std::to_string(depthLevels)
                             + " depth levels"});
    }
}

// 8-bit samples pass whatever the number of levels; refinementShape() allows for this by keeping
// its highest depth at 255 or more.
void checkDepthRange(const DepthFrame<uint8_t> &, int32_t) {}

// 8-bit frames hold depths up to 255: an unknown depth above that marks no
// sample, and the pixels no sample reaches would be written as its low byte.
void checkUnknownDepth(const DepthFrame<uint16_t> &, int32_t) {}

void checkUnknownDepth(const DepthFrame<uint8_t> &, int32_t unknownDepth)
{
    if (unknownDepth > 255)
        throw Error(Error::Kind::badFrame, {"unknown depth " + std::to_string(unknownDepth)
                                            + " is above 255, the largest 8-bit depth; only 16-bit depth "
                                              "frames take values up to 65535"});
}

}  // namespace

// Runs one frame: the checks, the split into colour planes, optional snapping, placement in the
// grids, refinement in place, and then the output and the optional confidence map. The checks all
// come before the first write to the caller's buffers, so a frame they refuse leaves those as they
// were.
template <typename Sample>
void Upsampler::State::filter(const uint8_t *bgr, ptrdiff_t colorRowStep, const Sample *depth, ptrdiff_t depthRowStep,
                              Sample *out, ptrdiff_t outRowStep, Sample *confidenceOut, ptrdiff_t confidenceRowStep)
{
    // A failed frame leaves no previous frame for the next one.
    struct ForgetUnlessDone {
        JointHistogramRefiner &refiner;
        bool done = false;
        // Runs on every way out, including the checks below that throw before any stage has
        // started. Without it the temporal vote could use a frame older than the one just before,
        // or a half-finished one.
        ~ForgetUnlessDone()
        {
            if (!done)
                refiner.forgetHistory();
        }
    } guard{*refiner};
    checkSteps<Sample>(colorRowStep, depthRowStep, outRowStep);
    // A null confidence pointer skips the map, even on an upsampler configured for one. The
    // reverse fails here, since the map's buffers are obtained only in the constructor.
    if (confidenceOut && !confidence)
        throw Error(Error::Kind::badFrame, {"a confidence map needs an upsampler configured for one"});
    if (confidenceOut && confidenceRowStep < ptrdiff_t(sizeof(Sample)) * W)
        throw Error(Error::Kind::badFrame,
                    {"confidence row step " + std::to_string(confidenceRowStep) + " is less than a row of "
                     + std::to_string(int64_t(sizeof(Sample)) * W) + " bytes"});
    const DepthFrame<Sample> frame{depth, depthRowStep, parameters.depthSize.width, parameters.depthSize.height};
    checkDepthRange(frame, parameters.depthLevels);
    checkUnknownDepth(frame, parameters.unknownDepth);
    // A ghost beyond the edges may take no depth the output cannot hold.
    if (border)
        border->highestDepth = std::min(parameters.depthLevels - 1, sizeof(Sample) == 1 ? 255 : 65535);
    try {
        RowWorkers &w = *workers;
        splitColour(bgr, colorRowStep);
        // Snapped on the samples alone, then placed as snapped: the grids'
        // rows are written once.
        if (parameters.snap == Snap::classic) {
            // Snapping compares the samples with the colour planes, so splitColour() has to run
            // before it. The snapped depths go to a buffer of their own and sampleDepths keeps the
            // originals.
            sampleLattice(frame, factor, Wp, Hp, sampleDepths.get(), w, origin);
            snapSampleLattice(Hp, Wp, factor, red.get(), green.get(), blue.get(), sampleDepths.get(), snapping, w,
                              snapResults.get());
        }
        // The snapped samples replace those of the frame only when snapping is on; otherwise a
        // null pointer is passed.
        placeDepthSamples(frame, factor, parameters.unknownDepth, Wp, Hp, depthGrid.get(), validGrid.get(), w, origin,
                          parameters.snap == Snap::classic ? snapResults.get() : nullptr, clearing);
        // The border pointer is null without an extended border. The bgr frame goes along
        // unpadded, next to the padded planes.
        RefinementFrame grids{red.get(),       green.get(),     blue.get(),   bgr,    colorRowStep,
                              depthGrid.get(), validGrid.get(), border.get(), padding};
        if (confidenceOut) {
            // Handed over only when a map is asked for; measure() later reads what the refinement
            // leaves in these two buffers.
            grids.lastLevelDepth = lastLevelDepth.get();
            grids.lastLevelValid = lastLevelValid.get();
        }
        refiner->refine(w, grids);
        // Index of the frame's first pixel behind the padding: with padding 3 and Wp 643 it is 3 *
        // 643 + 3 = 1932. Rows of the grid are Wp apart, not W, so Wp is passed along as well.
        const size_t first = size_t(padding) * size_t(Wp) + size_t(padding);
        writeDepthOutput(depthGrid.get() + first, W, H, out, outRowStep, w, Wp, refinement.instructions);
        if (confidenceOut)
            writeConfidence(w, confidenceOut, confidenceRowStep);
        // Set after the last stage, so that a failure while writing the output or the confidence
        // map also drops the history.
        guard.done = true;
    } catch (const Error &) {
        // Error derives from std::runtime_error, so it must be caught before std::exception, or
        // its kind and message list would be lost. std::bad_alloc comes earlier for the same
        // reason.
        throw;
    } catch (const std::bad_alloc &) {
        throw Error(Error::Kind::outOfMemory, {"cannot allocate the working memory of a frame"});
    } catch (const std::exception &e) {
        throw Error(Error::Kind::internal, {std::string("the frame could not be filtered: ") + e.what()});
    } catch (...) {
        throw Error(Error::Kind::internal, {"the frame could not be filtered"});
    }
}

// Without levels (factor 1) each pixel is its own sample, known or not.
template <typename Sample>
void Upsampler::State::writeConfidence(RowWorkers &w, Sample *out, ptrdiff_t outRowStep)
{
    // Full confidence is the largest value of the sample type, 255 or 65535, not the highest depth
    // level.
    const int32_t maxValue = sizeof(Sample) == 1 ? 255 : 65535;
    if (factor > 1) {
        confidence->measure(w,
                            ConfidenceFrame{red.get(), green.get(), blue.get(), lastLevelDepth.get(),
                                            lastLevelValid.get(), depthGrid.get(), validGrid.get(), padding},
                            out, outRowStep, maxValue);
        return;
    }
    // At factor 1 paddingFor() returns 0, so the grid's rows are W apart and can be indexed
    // without an offset. Each worker writes only the rows it is given.
    w.forRows(0, H, [&](int64_t first, int64_t end, int32_t) {
        for (int64_t y = first; y < end; ++y) {
            Sample *row = reinterpret_cast<Sample *>(reinterpret_cast<uint8_t *>(out) + y * outRowStep);
            for (int32_t x = 0; x < W; ++x)
                row[x] = Sample(validGrid[size_t(y) * size_t(W) + size_t(x)] == 1.0f ? maxValue : 0);
        }
    });
}

// An Error from State keeps its kind, such as invalidParameters. Other standard exceptions are
// reported as outOfMemory.
Upsampler::Upsampler(const Parameters &parameters)
{
    try {
        state_ = std::make_unique<State>(parameters);
    } catch (const Error &) {
        throw;
    } catch (const std::exception &e) {
        throw Error(Error::Kind::outOfMemory, {std::string("cannot allocate the upsampler: ") + e.what()});
    }
}
// Defaulted here and not in the class, because destroying or moving the owned State needs its full
// definition. A moved-from Upsampler holds no state: it may be destroyed or assigned to, but the
// other methods would dereference null.
Upsampler::~Upsampler() = default;
Upsampler::Upsampler(Upsampler &&) noexcept = default;
Upsampler &Upsampler::operator=(Upsampler &&) noexcept = default;

// Makes the next frame start without a previous one, just as a failed frame does. Useful between
// unrelated sequences when the temporal vote is on; buffers and tables stay as they are.
void Upsampler::reset()
{
    state_->refiner->forgetHistory();
}

// The parameters as they were given: a centred sample offset is not replaced by its number. The
// reference is valid only as long as the State it points into.
const Parameters &Upsampler::parameters() const
{
    return state_->parameters;
}

int32_t Upsampler::factor() const
{
    return state_->factor;
}

// The sample type picks the instance of filter(), and the confidence pointer defaults to null.
void Upsampler::upsample(const uint8_t *bgr, ptrdiff_t colorRowStep, const uint8_t *depth, ptrdiff_t depthRowStep,
                         uint8_t *out, ptrdiff_t outRowStep)
{
    state_->filter(bgr, colorRowStep, depth, depthRowStep, out, outRowStep);
}

// Unlike the 8-bit form, this one throws badFrame when a sample is not below the depth levels.
void Upsampler::upsample(const uint8_t *bgr, ptrdiff_t colorRowStep, const uint16_t *depth, ptrdiff_t depthRowStep,
                         uint16_t *out, ptrdiff_t outRowStep)
{
    state_->filter(bgr, colorRowStep, depth, depthRowStep, out, outRowStep);
}

// Confidence has the sample type of the depth, so this map runs from 0 to 255. A null pointer
// gives the same result as the form without a map.
void Upsampler::upsample(const uint8_t *bgr, ptrdiff_t colorRowStep, const uint8_t *depth, ptrdiff_t depthRowStep,
                         uint8_t *out, ptrdiff_t outRowStep, uint8_t *confidence, ptrdiff_t confidenceRowStep)
{
    state_->filter(bgr, colorRowStep, depth, depthRowStep, out, outRowStep, confidence, confidenceRowStep);
}

void Upsampler::upsample(const uint8_t *bgr, ptrdiff_t colorRowStep, const uint16_t *depth, ptrdiff_t depthRowStep,
                         uint16_t *out, ptrdiff_t outRowStep, uint16_t *confidence, ptrdiff_t confidenceRowStep)
{
    state_->filter(bgr, colorRowStep, depth, depthRowStep, out, outRowStep, confidence, confidenceRowStep);
}

}  // namespace depthup
