// depthup-tune: runs the library over a grid of filter settings on a
// sequence with ground truth and ranks the settings by a score.

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "depthup/depthup.h"
#include "io/frame_source.h"
#include "run/command_line.h"
#include "run/parameter_file.h"
#include "run/run_parameters.h"
#include "score/frame_scores.h"
#include "score/ranking.h"

namespace {

using evalmetrics::ErrorTotals;
using tuning::Measure;
using tuning::Outcome;
using tuning::Setting;

// Turns the command line into one Options value, has the filter's own check pass the whole grid,
// then loads every frame once and shares the frames read-only between worker threads. Each worker
// draws the next grid index from a common counter, runs the library over the whole sequence and
// stores the error totals in that index's own slot. Once the threads have joined, the outcomes are
// sorted in place; the printed table and the parameter file both rely on that order, with the best
// at the front. Failures travel as exceptions to main, which turns UsageError into status 2 and
// any other standard exception into status 1.
const std::vector<OptionDefinition> options = {
    {"params", 0, "FILE", "the depthup parameter file: frames, sizes, depth levels", "a file name"},
    {"truth", 0, "PREFIX", "ground truth PREFIX%04d.png (0 = unknown, not scored)", "a prefix"},
    {"K", 0, "LIST", "support sizes K (default 1,2,3)", "a list of whole numbers"},
    {"sigma-i", 0, "LIST", "colour sigmas (default 5,10,20)", "a list of whole numbers"},
    {"sigma-s", 0, "LIST", "spatial sigmas (default 1,2,4)", "a list of whole numbers"},
    {"relaxation", 0, "LIST", "depth relaxations R (default 5,9,13)", "a list of whole numbers"},
    {"by", 0, "MEASURE",
     "rank by rmse, mae, bad1, bad3 or edge (edge bad>1); ties go by\n"
     "the others in that order, then by the grid's order (default rmse)",
     "rmse, mae, bad1, bad3 or edge"},
    {"top", 0, "N", "print only the N best (default: every setting)", "a whole number of at least 1"},
    {"out", 0, "FILE",
     "write the best setting as a complete parameter file: the\n"
     "values of --params with K, sigma I, sigma S and R replaced",
     "a file name"},
    {"threads", 'j', "N", "settings run at once (default: every hardware thread)", "a whole number of at least 1"},
    {"unknown-depth", 0, "V", "as depthup: samples of depth V take no part", "a depth value from 0 to 255"},
    {"border", 0, "MODE", "as depthup: extend or cut (default)", "extend or cut"},
    {"sample-offset", 0, "N", "as depthup: where the samples sit, N or centre (default 0)",
     "a whole number from 0, or centre"},
    {"vote", 0, "MODE", "as depthup: classic (default) or direct", "classic or direct"},
    {"snap", 0, "MODE", "as depthup: classic (default) or off", "classic or off"},
};

void printUsage()
{
    // The option table reaches printf as an argument, not as part of the format, so the %04d in
    // the help for --truth is printed as it stands.
    std::printf("usage: depthup-tune --params FILE --truth PREFIX [GRID] [OPTIONS]\n"
                "\n"
                "Runs the filter over every setting of a grid (every combination of the\n"
                "lists of K, sigma I, sigma S and R) on the frames of a depthup parameter\n"
                "file, scores each run against the ground truth with depthup-eval's\n"
                "measures (edge band: within 2 px of a truth jump > 8) and prints the\n"
                "settings ranked, best first. Every setting is a whole run of the library\n"
                "in this process; the settings run side by side on the threads, one\n"
                "thread each. Nothing is written unless --out is given. Progress goes to\n"
                "standard error.\n"
                "\n"
                "Options (--name VALUE or --name=VALUE):\n%s"
                "\n"
                "Exit status: 0 done, 1 a frame or file could not be read or written,\n"
                "2 invalid arguments or a setting the filter refuses.\n",
                optionHelp(options, 21).c_str());
}

// Thrown for frames and files that can't be used and for a setting that fails while running;
// main's general handler gives it status 1, apart from the 2 of UsageError.
struct DataError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string params, truth, out;
    // Without grid options this makes 3 x 3 x 3 x 3 = 81 settings. A list given on the command
    // line replaces its default list as a whole.
    std::vector<int32_t> k{1, 2, 3}, sigmaI{5, 10, 20}, sigmaS{1, 2, 4}, relaxation{5, 9, 13};
    Measure by = Measure::rmse;
    int top = 0;  // 0: all
    // 0 means one worker per hardware thread; the option itself accepts only 1 to 1024, so 0 can't
    // come from the user.
    int threads = 0;
    int32_t unknownDepth = depthup::noUnknownDepth;
    bool borderExtend = false;
    int32_t sampleOffset = 0;
    depthup::Vote vote = depthup::Vote::classic;
    depthup::Snap snap = depthup::Snap::classic;
    // Pieces are joined by single spaces in command-line order, as in "--vote direct --snap off".
    // Options left at their defaults aren't listed, so the string may be empty.
    std::string runOptions;  // the options above as depthup takes them, for --out
};

// One of two words; the first is mode 0.
template <typename Mode>
Mode modeOf(const GivenOption &given, const char *first, const char *second)
{
    // Both words are compared exactly. The result is a cast from 0 or 1, so callers must pass the
    // words in the order of the enum's values; reordering either side would silently swap the
    // modes.
    if (given.values[0] != first && given.values[0] != second)
        throw UsageError(needsValue(given) + ", not '" + given.values[0] + "'");
    return given.values[0] == first ? Mode(0) : Mode(1);
}

// Parses text as a number from lo to hi or throws a UsageError that quotes it. Callers choose
// bounds that fit the type they cast to, so the narrowing afterwards loses nothing.
long long wholeNumber(const GivenOption &given, const std::string &text, long long lo, long long hi)
{
    long long value = 0;
    if (!parseWholeNumber(text, lo, hi, &value))
        throw UsageError(needsValue(given) + ", not '" + text + "'");
    return value;
}

// Splits at commas and keeps order and duplicates: "1,2,2" gives three values, so the repeated
// setting is run twice. The result has at least one element, because even a text without a comma
// goes through wholeNumber once, which either yields a value or throws.
std::vector<int32_t> parseList(const GivenOption &given)
{
    const std::string &text = given.values[0];
    std::vector<int32_t> values;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Only the int32_t range is enforced here; whether the filter accepts a value such as -1
        // is left to checkGrid.
        values.push_back(static_cast<int32_t>(wholeNumber(given, item, INT32_MIN, INT32_MAX)));
        if (comma == std::string::npos)
            return values;
        // After a trailing comma start equals the text's length, which substr still allows; it
        // gives an empty item that goes to wholeNumber like any other.
        start = comma + 1;
    }
}

Options readOptions(const CommandLine &line)
{
    Options o;
    // The parser hands its error over as text instead of throwing, so it is raised here, inside
    // main's try block, and ends as status 2.
    if (!line.error.empty())
        throw UsageError(line.error);
    if (!line.arguments.empty())
        throw UsageError("unexpected argument '" + line.arguments[0] + "' (see --help)");
    for (const GivenOption &given : line.options) {
        // Reads the first value without a check, so this relies on the parser storing at least one
        // value for each option.
        const std::string name = given.definition->name, &value = given.values[0];
        if (name == "params")
            o.params = value;
        else if (name == "truth")
            o.truth = value;
        else if (name == "out")
            o.out = value;
        else if (name == "K")
            o.k = parseList(given);
        else if (name == "sigma-i")
            o.sigmaI = parseList(given);
        else if (name == "sigma-s")
            o.sigmaS = parseList(given);
        else if (name == "relaxation")
            o.relaxation = parseList(given);
        else if (name == "top")
            o.top = static_cast<int>(wholeNumber(given, value, 1, INT32_MAX));
        else if (name == "threads")
            o.threads = static_cast<int>(wholeNumber(given, value, 1, 1024));
        else if (name == "unknown-depth")
            o.unknownDepth = static_cast<int32_t>(wholeNumber(given, value, 0, 255));
        else if (name == "sample-offset")
            o.sampleOffset = value == "centre" ? depthup::centredSamples
                                               : static_cast<int32_t>(wholeNumber(given, value, 0, INT32_MAX));
        else if (name == "vote")
            o.vote = modeOf<depthup::Vote>(given, "classic", "direct");
        else if (name == "snap")
            o.snap = modeOf<depthup::Snap>(given, "classic", "off");
        if (name == "unknown-depth" || name == "border" || name == "sample-offset" || name == "vote" || name == "snap")
            o.runOptions += (o.runOptions.empty() ? "--" : " --") + name + " " + value;
        else if (name == "by") {
            // parseMeasure writes to o.by only on a match, so a refused word leaves the default
            // untouched.
            if (!tuning::parseMeasure(value, &o.by))
                throw UsageError(needsValue(given) + ", not '" + value + "'");
        } else if (name == "border") {
            if (value != "extend" && value != "cut")
                throw UsageError(needsValue(given) + ", not '" + value + "'");
            o.borderExtend = value == "extend";
        }
    }
    // Checked after the loop, since the options may come in any order. An empty value counts as
    // missing too.
    if (o.params.empty())
        throw UsageError("--params is missing");
    if (o.truth.empty())
        throw UsageError("--truth is missing");
    return o;
}

// ---------------------------------------------------------------------------
// Frames, read once

struct Frame {
    int32_t number;
    cv::Mat color, depth, truth;  // W x H BGR, dw x dh grey, W x H grey
    cv::Mat band;                 // the truth's edge band
};

// Opens one numbered image sequence over the frame range of the parameter file. Colour, depth and
// truth all go through here, so they cover the same frame numbers. A null source becomes a
// DataError carrying the reader's message.
std::unique_ptr<FrameSource> openSource(const std::string &prefix, FrameKind kind, depthup::Size size,
                                        const RunParameters &run)
{
    FrameSourceRequest request;
    request.prefix = prefix;
    request.kind = kind;
    request.width = size.width;
    request.height = size.height;
    request.firstFrame = run.startFrame;
    request.frameCount = run.frameCount;
    std::string error;
    std::unique_ptr<FrameSource> source = openFrameSource(request, &error);
    if (!source)
        throw DataError(error);
    return source;
}

// An empty image is the reader's sign of failure; it is turned into an exception here so that no
// later step has to test for one.
cv::Mat frameOf(const FrameSource &source, int32_t number)
{
    DecodedFrame f = source.read(number);
    if (f.image.empty())
        throw DataError(f.error);
    return f.image;
}

// Edge band as depthup-eval's defaults: within 2 px of a truth jump > 8.
constexpr int edgeRadius = 2, edgeThreshold = 8;

// Loads the whole sequence into memory, so that a grid of 81 settings still decodes each image
// once. Memory use therefore grows with the number of frames, not with the number of settings.
std::vector<Frame> readFrames(const RunParameters &run, const std::string &truthPrefix)
{
    const depthup::Size c = run.filter.colorSize, d = run.filter.depthSize;
    const auto colours = openSource(run.colorPrefix, FrameKind::color, c, run);
    const auto depths = openSource(run.depthPrefix, FrameKind::depth, d, run);
    // Truth is read as a depth image but at the colour size, because the filter's output, which it
    // is compared with, has that size.
    const auto truths = openSource(truthPrefix, FrameKind::depth, c, run);
    std::vector<Frame> frames;
    for (int32_t i = 0; i < run.frameCount; ++i) {
        Frame f;
        // With a start frame of 10 and a count of 3 this gives 10, 11 and 12.
        f.number = run.startFrame + i;
        f.color = frameOf(*colours, f.number);
        f.depth = frameOf(*depths, f.number);
        f.truth = frameOf(*truths, f.number);
        // The band depends on the truth alone, so one computation per frame serves all settings.
        f.band = evalmetrics::edgeBand(f.truth, edgeThreshold, edgeRadius, false);
        // Copying a Frame copies only the cv::Mat headers; the pixels stay shared by reference
        // count.
        frames.push_back(f);
    }
    return frames;
}

// ---------------------------------------------------------------------------
// The runs

depthup::Parameters parametersOf(const RunParameters &run, const Options &o, const Setting &s)
{
    // Sizes and depth levels come from the parameter file, the four grid values from the setting.
    // checkGrid and runGrid both build their parameters here, so what is validated is exactly what
    // is run; keep it that way when adding a field.
    depthup::Parameters p = run.filter;
    p.supportSize = s.supportSize;
    p.sigmaI = s.sigmaI;
    p.sigmaS = s.sigmaS;
    p.relaxation = s.relaxation;
    p.unknownDepth = o.unknownDepth;
    p.border = o.borderExtend ? depthup::Border::extend : depthup::Border::cut;
    p.sampleOffset = o.sampleOffset;
    p.vote = o.vote;
    p.snap = o.snap;
    p.threads = 1;  // the settings themselves are spread over the threads
    return p;
}

std::string settingText(const Setting &s)
{
    return "K " + std::to_string(s.supportSize) + ", sigma I " + std::to_string(s.sigmaI) + ", sigma S "
         + std::to_string(s.sigmaS) + ", R " + std::to_string(s.relaxation);
}

// Runs one setting over all frames with its own Upsampler and output image, so calls on different
// threads share only the const frames. The totals are summed over the sequence before any score is
// derived, so scores aren't averages of per-frame scores.
ErrorTotals runSetting(const std::vector<Frame> &frames, const depthup::Parameters &p)
{
    depthup::Upsampler upsampler(p);
    ErrorTotals totals;
    cv::Mat out;
    for (const Frame &f : frames) {
        // The output takes the depth image's type. create allocates again only when size or type
        // changes, so the buffer is normally reused from frame to frame.
        out.create(p.colorSize.height, p.colorSize.width, f.depth.type());
        // 16-bit samples need typed pointers to pick the matching upsample overload; data is a
        // plain byte pointer. The steps are cv::Mat steps and so count bytes in both branches.
        if (f.depth.depth() == CV_16U)
            upsampler.upsample(f.color.data, f.color.step, f.depth.ptr<uint16_t>(), f.depth.step, out.ptr<uint16_t>(),
                               out.step);
        else
            upsampler.upsample(f.color.data, f.color.step, f.depth.data, f.depth.step, out.data, out.step);
        totals.add(evalmetrics::scoreFrame(f.truth, out, f.band, false));
    }
    return totals;
}

// Returns one outcome per setting in grid order, whichever thread finished first. If a setting
// throws, no outcomes are returned and the first recorded failure is thrown instead.
std::vector<Outcome> runGrid(const std::vector<Frame> &frames, const RunParameters &run, const Options &o,
                             const std::vector<Setting> &grid)
{
    // Sized in advance and never resized while the threads run, so each worker can write its own
    // element without a lock.
    std::vector<Outcome> outcomes(grid.size());
    std::atomic<size_t> next{0};
    // Guards done, failure and the progress output while the workers run.
    std::mutex report;
    size_t done = 0;
    std::string failure;
    auto work = [&]() {
        // The atomic increment returns the old value, so no index goes to two workers. Slow
        // settings don't hold up the rest, as each worker takes a new index when it is free.
        for (size_t i; (i = next++) < grid.size();) {
            try {
                // Keeping i as the grid index gives the ranking its last tie-break, which makes
                // the order repeatable.
                outcomes[i] = {grid[i], i, runSetting(frames, parametersOf(run, o, grid[i]))};
            } catch (const std::exception &e) {
                // The exception must be caught inside the worker: one that escaped a std::thread
                // would end the whole process.
                std::lock_guard<std::mutex> lock(report);
                if (failure.empty())
                    failure = settingText(grid[i]) + ": " + e.what();
                // Moves the counter to the end, so the other workers finish the setting they are
                // on and then find no more work.
                next = grid.size();
                return;
            }
            std::lock_guard<std::mutex> lock(report);
            std::fprintf(stderr, "depthup-tune: %zu/%zu %s\n", ++done, grid.size(), settingText(grid[i]).c_str());
        }
    };
    // hardware_concurrency may return 0 when the number is unknown; at least one worker is then
    // assumed.
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    // More threads than settings would be idle: 4 settings on 8 hardware threads use 4 workers, 81
    // settings use 8.
    const size_t count = std::min<size_t>(grid.size(), o.threads > 0 ? unsigned(o.threads) : hardware);
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread is a worker as well; with a count of 1 no thread is
    // created.
    for (size_t t = 1; t < count; ++t)
        threads.emplace_back(work);
    work();
    for (std::thread &t : threads)
        t.join();
    // Safe to read without the lock, since all workers have been joined.
    if (!failure.empty())
        throw DataError(failure);
    return outcomes;
}

// ---------------------------------------------------------------------------
// Reports

void printRanking(const std::vector<Outcome> &ranked, const Options &o, size_t frames)
{
    std::printf("%4s %3s %7s %7s %3s %9s %9s %8s %8s %11s\n", "rank", "K", "sigmaI", "sigmaS", "R", "RMSE", "MAE",
                "bad>1%", "bad>3%", "edge bad>1%");
    // With 81 settings, --top 10 prints 10 rows, --top 200 prints 81, and 0 prints them all. The
    // limit affects only the table, not the sort or the file written.
    const size_t shown = o.top > 0 ? std::min<size_t>(ranked.size(), size_t(o.top)) : ranked.size();
    for (size_t i = 0; i < shown; ++i) {
        const Setting &s = ranked[i].setting;
        const evalmetrics::Scores sc = evalmetrics::scoresOf(ranked[i].totals);
        // The column widths repeat those of the heading above, so the two formats have to be
        // changed together.
        std::printf("%4zu %3d %7d %7d %3d %9.4f %9.4f %8.3f %8.3f %11.3f\n", i + 1, s.supportSize, s.sigmaI, s.sigmaS,
                    s.relaxation, sc.rmse, sc.mae, sc.bad1, sc.bad3, sc.edgeBad1);
    }
    std::printf("ranked by %s; ties by", tuning::measureName(o.by));
    // Lists the remaining measures in the same order in which rankOutcomes compares them.
    for (Measure m : tuning::measureOrder)
        if (m != o.by)
            std::printf(" %s", tuning::measureName(m));
    std::printf("; %zu settings, %zu frames, %llu pixels scored\n", ranked.size(), frames,
                static_cast<unsigned long long>(ranked.empty() ? 0 : ranked[0].totals.pixels));
}

// The parameter file of the run with the winner's four values, written
// beside its final name and renamed into place.
// The first line names the options the setting was tuned with, so that a
// script can run it as depthup $(options) FILE.
void writeParameterFile(const std::string &path, const RunParameters &run, const Setting &s,
                        const std::string &runOptions)
{
    // Starts from a copy of the run, so the prefixes, frame range, sizes and depth levels pass
    // through unchanged.
    RunParameters tuned = run;
    tuned.filter.supportSize = s.supportSize;
    tuned.filter.sigmaI = s.sigmaI;
    tuned.filter.sigmaS = s.sigmaS;
    tuned.filter.relaxation = s.relaxation;
    const std::vector<std::string> values = parameterValues(tuned);
    // These texts are matched to parameterValues by position, and the loop below reads 14 values.
    // A change in that function's order or count must be made here too.
    const char *const comments[14] = {"colour frame prefix",
                                      "depth frame prefix",
                                      "output frame prefix",
                                      "first frame number",
                                      "number of frames",
                                      "colour width",
                                      "colour height",
                                      "depth width",
                                      "depth height",
                                      "depth levels (bins of the joint histogram)",
                                      "support size K (window radius in sample steps)",
                                      "sigma I: colour (range) sigma, whole number",
                                      "sigma S: spatial sigma in sample steps, whole number",
                                      "depth relaxation R (votes reach R-1 levels either side)"};
    std::string text = "# options: " + runOptions + "\n";
    for (int i = 0; i < 14; ++i)
        text += values[i] + " \t" + comments[i] + "\n";
    // The temporary file lies in the target's directory, so the rename stays within one file
    // system. The process id keeps two running instances from using the same temporary name.
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    std::FILE *file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        throw DataError("cannot create '" + temporary + "': " + std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Saved at once, because fclose may overwrite errno.
    const int savedErrno = errno;
    // fclose comes first so that it runs even after a short write; with the operands swapped the
    // file would stay open. Its result counts too, as buffered data may fail to reach the disk
    // only at this point.
    if (std::fclose(file) != 0 || !written) {
        std::remove(temporary.c_str());
        throw DataError("writing '" + path + "' failed: " + std::strerror(written ? errno : savedErrno));
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved before remove, which may set errno itself.
        const int e = errno;
        std::remove(temporary.c_str());
        throw DataError("cannot write '" + path + "': " + std::strerror(e));
    }
}

// Every setting the filter would refuse, before any is run.
void checkGrid(const RunParameters &run, const Options &o, const std::vector<Setting> &grid)
{
    for (const Setting &s : grid) {
        // Throws at the first refused setting with its first problem. Doing this before the frames
        // are read reports a bad value such as an unsuitable sigma without the wait, and as a
        // usage error instead of a failed run.
        const std::vector<std::string> problems = depthup::validate(parametersOf(run, o, s));
        if (!problems.empty())
            throw UsageError(settingText(s) + ": " + problems.front());
    }
}

int run(const Options &o)
{
    const ParameterFile file = readParameterFile(o.params);
    if (!file.ok)
        throw DataError(file.error);
    const RunParameters &run = file.parameters;
    // Never empty, since each list has at least one value; that is what makes outcomes.front()
    // valid further down.
    const std::vector<Setting> grid = tuning::gridOf(o.k, o.sigmaI, o.sigmaS, o.relaxation);
    checkGrid(run, o, grid);
    const std::vector<Frame> frames = readFrames(run, o.truth);
    std::vector<Outcome> outcomes = runGrid(frames, run, o, grid);
    tuning::rankOutcomes(outcomes, o.by);
    printRanking(outcomes, o, frames.size());
    // Comes after the ranking is printed, so a file that can't be written doesn't cost the user
    // the results of the runs.
    if (!o.out.empty()) {
        writeParameterFile(o.out, run, outcomes.front().setting, o.runOptions);
        std::fprintf(stderr, "depthup-tune: wrote %s (%s)\n", o.out.c_str(),
                     settingText(outcomes.front().setting).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // Keeps OpenCV's warnings and information messages out of standard error, where the progress
    // lines go.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    const CommandLine line = parseCommandLine(argc, argv, options, "depthup-tune");
    // Help and version are handled before readOptions, so they work without --params and --truth.
    if (line.help) {
        printUsage();
        return 0;
    }
    if (line.version) {
        std::printf("depthup-tune %s\n", DEPTHUP_VERSION);
        return 0;
    }
    try {
        // readOptions is called inside the try block so that its UsageErrors reach the handler
        // below.
        return run(readOptions(line));
    } catch (const UsageError &e) {
        std::fprintf(stderr, "depthup-tune: error: %s\n", e.what());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "depthup-tune: error: %s\n", e.what());
        return 1;
    }
}
