// scripts/depthup-parallel: frame ranges over GNU parallel.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/test_files.h"
#include "support/tiny_sequence.h"

namespace {

// Runs scripts/depthup-parallel as a separate process and judges it by its exit status, output,
// range logs and frames, mostly against a plain run of depthup on the same sequence. Each test
// makes a TinySequence with a directory of its own and writes a parameter file there whose output
// prefix tells the runs apart. The script learns which tool to run and where to log from the
// environment variables DEPTHUP and DEPTHUP_LOGS. These stay set in the test process, so they have
// to be set again before a run that needs other values.
std::string script()
{
    return std::string(sourceDirectory()) + "/scripts/depthup-parallel";
}

// The shell's command -v exits with 0 only if it finds the name, and its output is discarded.
// Tests that split frames skip themselves when this is false.
bool haveParallel()
{
    return std::system("command -v parallel >/dev/null 2>&1") == 0;
}

// The script with the tool of this build and its logs in dir/logs.
ToolRun runScript(const TinySequence &s, const std::vector<std::string> &args)
{
    // The last argument, 1, replaces a value left by an earlier test, such as the wrapper or the
    // missing tool that other tests put in DEPTHUP.
    setenv("DEPTHUP", depthupBinary(), 1);
    setenv("DEPTHUP_LOGS", (s.dir / "logs").c_str(), 1);
    return runTool(script(), args);
}

TEST(ParallelScript, RangesGiveTheFramesOfASingleRun)
{
    if (!haveParallel())
        GTEST_SKIP() << "GNU parallel is not installed";
    // Seven frames numbered from 3, so the frames are 3 to 9: neither starting at 0 nor divisible
    // by the three ranges.
    TinySequence s("parallel", 6, 4, 3, 7);
    const std::string params = s.writeParameters("single_");
    ASSERT_EQ(runTool(depthupBinary(), {params}).exitStatus, 0);
    // Rewrites the file that params already names, now with the split_ prefix, so the single run
    // has to be finished before this.
    s.writeParameters("split_");
    // depthup's options before PARAMS reach every range; parallel's after JOBS
    // reach parallel (":" is this machine as an ssh login).
    const ToolRun run = runScript(s, {"--unknown-depth=255", "-j", "1", params, "3", "--sshlogin", ":"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    for (int32_t n = 3; n < 10; ++n) {
        const std::string single = readFileBytes(s.dir / TinySequence::framePath("single_", n, "ppm"));
        // Two empty strings would compare equal, so the reference frame must be shown to have
        // content before the comparison means anything.
        EXPECT_FALSE(single.empty());
        EXPECT_EQ(readFileBytes(s.dir / TinySequence::framePath("split_", n, "ppm")), single) << n;
    }
    EXPECT_EQ(run.out, "");
    // Time and rate differ from run to run and are matched by pattern; the counts must be exact.
    EXPECT_TRUE(std::regex_search(run.err, std::regex("depthup-parallel: 7 frames written, 0 failed, 0 of 3 ranges "
                                                      "failed, [0-9.]+ s, [0-9.]+ frames/s\n$")))
        << run.err;
    // Each range's output in a log of its own, with the options it was given.
    for (const auto &[k, first] : {std::pair{1, "3"}, std::pair{2, "5"}, std::pair{3, "7"}}) {
        const std::string log = readFileBytes(s.dir / ("logs/range-" + std::to_string(k) + ".log"));
        EXPECT_NE(log.find(std::string("Start Frame: ") + first + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find("depthup: unknown depth 255"), std::string::npos) << log;
        EXPECT_NE(log.find("frames written, 0 failed"), std::string::npos) << log;
    }
}

TEST(ParallelScript, FailuresAreCountedByRangeAndFrame)
{
    if (!haveParallel())
        GTEST_SKIP() << "GNU parallel is not installed";
    TinySequence s("parallel-fail", 4, 4, 0, 6);
    // Six frames in three ranges put frame 4 first in range 3. The expected 5 written and 1 failed
    // mean that frame 5 is still made after frame 4 fails.
    std::remove((s.dir / "c_0004.png").c_str());
    const ToolRun run = runScript(s, {s.writeParameters(), "3"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("depthup-parallel: error: range 3 (frames 4 to 5) failed with status 1"), std::string::npos)
        << run.err;
    // The / binds tighter than +, so the rest of the message is joined to the directory together
    // with the file name, before the prefix is added.
    EXPECT_NE(run.err.find("colour frame " + s.dir / "c_0004.png: No such file or directory"), std::string::npos);
    EXPECT_NE(run.err.find("depthup-parallel: 5 frames written, 1 failed, 1 of 3 ranges failed"), std::string::npos)
        << run.err;
    EXPECT_TRUE(fileExists(s.dir / "o_0003.ppm"));
    EXPECT_FALSE(fileExists(s.dir / "o_0004.ppm"));
}

// Whatever is wrong is said before any range starts, with status 2.
TEST(ParallelScript, RefusalsBeforeAnyRange)
{
    if (!haveParallel())
        GTEST_SKIP() << "GNU parallel is not installed";
    TinySequence s("parallel-refused", 4, 4, 0, 2);
    const std::string params = s.writeParameters();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Each err is a piece of the expected message, searched for anywhere in standard error. Those
    // starting with "depthup: error:" carry the tool's own prefix, the others are the script's
    // wording.
    const std::vector<Case> cases = {
        {{params, "zero"}, "JOBS must be a positive number, not 'zero'"},
        {{"--thread", "2", params, "2"}, "depthup: error: unknown option --thread; did you mean --threads?"},
        {{params, "2", "--threads", "2"}, "--threads is an option of depthup: give it before PARAMS"},
        {{params, "2", "--no-such-parallel-option"}, "GNU parallel ran no range: Unknown option"},
        {{s.dir / "absent.txt", "2"}, "depthup: error: cannot open parameter file"},
        {{"--count", "0", params, "2"}, "no frames to process"},
        // The options of a run without a parameter file: refused, never run
        // (the probe of the options once ran the whole sequence).
        {{"--color", s.dir / "c_", "--depth", s.dir / "d_", "--output", s.dir / "probe_", params, "2"},
         "--color is for a depthup run without a parameter file; depthup-parallel splits the run of PARAMS"},
        {{"--write-params=" + s.dir / "w.txt", params, "2"}, "--write-params is for a depthup run without a parameter"},
    };
    for (const Case &k : cases) {
        const ToolRun run = runScript(s, k.args);
        EXPECT_EQ(run.exitStatus, 2) << k.args[0] << "\n" << run.err;
        EXPECT_NE(run.err.find(k.err), std::string::npos) << k.args[0] << "\n" << run.err;
    }
    // The last two cases name these files, so finding either would mean that depthup had run with
    // the refused options.
    EXPECT_FALSE(fileExists(s.dir / "probe_0000.ppm"));
    EXPECT_FALSE(fileExists(s.dir / "w.txt"));
    // Turns the output prefix /o_ into /x/o_, where x is a directory that was not made. The
    // content is read before the file is written, and the run below sees the change because params
    // names this same p.txt.
    writeTextFile(s.dir / "p.txt", readFileBytes(params).replace(readFileBytes(params).find("/o_"), 3, "/x/o_"));
    const ToolRun run = runScript(s, {params, "2"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find("cannot write the output frames in " + s.dir / "x"), std::string::npos) << run.err;
    // The refused runs of this test share one log directory, so this single check covers them
    // together.
    EXPECT_FALSE(fileExists(s.dir / "logs/range-1.log"));
}

// Every option of depthup reaches every range as given, as --name VALUE and
// as --name=VALUE (-j N and -jN), and the ranges give the frames of one run
// of depthup with the same options; --check only checks. The ranges' command
// lines are logged by a wrapper around depthup.
TEST(ParallelScript, EveryDepthupOptionInBothForms)
{
    if (!haveParallel())
        GTEST_SKIP() << "GNU parallel is not installed";
    TinySequence s("parallel-options", 6, 4, 0, 6);
    // Every call overwrites the one p.txt, so it must come right before the run that uses it; an
    // earlier returned path then points to the new content.
    auto parameters = [&](const std::string &output) {
        writeTextFile(s.dir / "p.txt", parameterText({s.dir / "c_", s.dir / "d_", s.dir / output, "0", "6", "6", "4",
                                                      "6", "4", "256", "1", "10", "2", "3"}));
        return s.dir / "p.txt";
    };
    const std::vector<std::pair<std::string, std::string>> options = {
        {"--threads", "2"},
        {"-j", "2"},
        {"--unknown-depth", "41"},
        {"--border", "cut"},
        {"--depth-bits", "8"},
        {"--output-format", "png"},
        {"--snap-thresholds", "16,2,2"},
        {"--sample-offset", "0"},
        {"--vote", "classic"},
        {"--snap", "off"},
        {"--confidence", s.dir / "confidence_"},
        {"--first", "1"},
        {"--count", "4"},
        {"--quiet", ""},  // a flag
    };
    // The table holds every option depthup --help lists.
    const std::string help = runTool(depthupBinary(), {"--help"}).out;
    std::set<std::string> listed;
    // Group 2 is the long name, with or without a short form before it: a help line "  -j,
    // --threads N" would give --threads.
    const std::regex optionLine("\n  (-[A-Za-z], )?(--[a-z0-9-]+)");
    // The iterator refers to help and optionLine without copying them, which is why both are named
    // variables that outlive the loop.
    for (auto m = std::sregex_iterator(help.begin(), help.end(), optionLine); m != std::sregex_iterator(); ++m)
        listed.insert((*m)[2]);
    // --temporal takes its value only as --temporal=S, and the script gives
    // each range its own --warm-up: TemporalRangesStartFromTheirWarmUp.
    for (const char *known : {"--help", "--version", "--check", "--temporal", "--warm-up"})
        listed.erase(known);
    // A run without a parameter file takes these; the script splits a parameter file's run.
    for (const char *direct : {"--color", "--depth", "--output", "--size", "--depth-size", "--levels", "--support",
                               "--sigma-i", "--sigma-s", "--relaxation", "--write-params"})
        listed.erase(direct);
    // Erasing a name that is not in the set does nothing, which is what happens for -j, since only
    // long names were collected.
    for (const auto &option : options)
        listed.erase(option.first);
    // What remains is an option the table lacks. ADD_FAILURE does not stop the test, so one run
    // names all of them.
    for (const std::string &option : listed)
        ADD_FAILURE() << "depthup has " << option << ": add it to this table";

    std::vector<std::string> spaced, joined, single;
    for (const auto &[name, value] : options) {
        if (value.empty()) {
            spaced.push_back(name);
            joined.push_back(name);
            continue;
        }
        spaced.insert(spaced.end(), {name, value});
        // The short option is joined without an equals sign: -j2, but --threads=2.
        joined.push_back(name == "-j" ? name + value : name + "=" + value);
    }
    single = spaced;
    single.push_back(parameters("single_"));
    const ToolRun alone = runTool(depthupBinary(), single);
    ASSERT_EQ(alone.exitStatus, 0) << alone.err;

    // The wrapper appends its arguments to the file commands as one line, then becomes the real
    // depthup through exec, so the script sees the tool's own exit status. "$@" passes the words
    // on unchanged, while "$*" joins them with spaces for the log.
    writeTextFile(s.dir / "depthup", "#!/bin/sh\nprintf '%s\\n' \"$*\" >>" + s.dir / "commands" + "\nexec "
                                         + depthupBinary() + " \"$@\"\n");
    chmod((s.dir / "depthup").c_str(), 0755);
    for (const auto &[form, given] : {std::pair{"spaced", spaced}, std::pair{"joined", joined}}) {
        std::vector<std::string> arguments = given;
        arguments.insert(arguments.end(), {parameters(std::string(form) + "_"), "2"});
        // The wrapper only appends, so lines from the previous form would be counted again if the
        // file stayed.
        std::remove((s.dir / "commands").c_str());
        setenv("DEPTHUP_LOGS", (s.dir / "logs").c_str(), 1);
        // Set here and run with runTool because runScript would put the real binary back in
        // DEPTHUP and nothing would be logged.
        setenv("DEPTHUP", (s.dir / "depthup").c_str(), 1);
        const ToolRun split = runTool(script(), arguments);
        ASSERT_EQ(split.exitStatus, 0) << form << "\n" << split.err;
        // Each range had every option as it was given.
        std::string expected;
        for (const std::string &word : given)
            expected += word + " ";
        const std::string commands = readFileBytes(s.dir / "commands");
        size_t ranges = 0;
        // Counts the places where the given options appear in order, directly followed by another
        // --first, the one the script adds for a range. Calls of the tool without that addition
        // are not counted.
        for (size_t at = commands.find(expected + "--first "); at != std::string::npos;
             at = commands.find(expected + "--first ", at + 1))
            ++ranges;
        EXPECT_EQ(ranges, 2u) << form << ": each range has " << expected << "\n" << commands;
        for (int32_t n = 0; n < 6; ++n) {
            const std::string mine = s.dir / TinySequence::framePath((std::string(form) + "_").c_str(), n, "png");
            // --first 1 with --count 4 selects frames 1 to 4, so frames 0 and 5 must be absent
            // even though the sequence has them.
            EXPECT_EQ(fileExists(mine), n >= 1 && n < 5) << form << " frame " << n;
            if (n >= 1 && n < 5) {
                EXPECT_EQ(readFileBytes(mine), readFileBytes(s.dir / TinySequence::framePath("single_", n, "png")))
                    << form << " frame " << n;
            }
        }
    }
    // runScript also points DEPTHUP back at the real binary here, so the wrapper is out of use
    // from this line on.
    const ToolRun check = runScript(s, {"--check", "--count", "3", parameters("checked_"), "2"});
    EXPECT_EQ(check.exitStatus, 0) << check.err;
    EXPECT_NE(check.out.find("Number of Frames: 3\n"), std::string::npos) << check.out;
    EXPECT_FALSE(fileExists(s.dir / "checked_0000.ppm"));
}

TEST(ParallelScript, HelpAndVersionAnywhereBeforeParams)
{
    TinySequence s("parallel-help", 4, 4, 0, 1);
    const std::string version = runTool(depthupBinary(), {"--version"}).out;
    // The last case names a p.txt that this test does not write: --version has to be answered
    // without reading PARAMS.
    for (const std::vector<std::string> &arguments :
         std::vector<std::vector<std::string>>{{"-h"},
                                               {"--help"},
                                               {"--unknown-depth", "0", "--help"},
                                               {"-V"},
                                               {"--version"},
                                               {"-j", "2", "--version", "p.txt", "2"}}) {
        const ToolRun run = runScript(s, arguments);
        EXPECT_EQ(run.exitStatus, 0) << arguments.back() << "\n" << run.err;
        EXPECT_EQ(run.err, "");
        const bool help = std::find(arguments.begin(), arguments.end(), "-h") != arguments.end()
                       || std::find(arguments.begin(), arguments.end(), "--help") != arguments.end();
        // rfind with position 0 can match only at the start, so comparing it with 0 tests for a
        // prefix.
        if (help)
            EXPECT_EQ(run.out.rfind("usage: depthup-parallel [DEPTHUP_OPTIONS] PARAMS JOBS", 0), 0u) << run.out;
        else
            EXPECT_EQ(run.out, "depthup-parallel " + version.substr(std::string("depthup ").size())) << run.out;
    }
    // The help needs no depthup to read its options from.
    const std::string path = getenv("PATH");
    setenv("DEPTHUP", (s.dir / "missing-depthup").c_str(), 1);
    setenv("PATH", "/usr/bin:/bin", 1);
    const ToolRun alone = runTool(script(), {"--help"});
    // Restored before the checks, so that later tests look for parallel in the usual places even
    // if these fail.
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(alone.exitStatus, 0) << alone.err;
    EXPECT_EQ(alone.out.rfind("usage: depthup-parallel", 0), 0u) << alone.out;
}

// With --temporal, a range that warms up on every frame before it gives the
// bytes of a single run; with fewer it still writes all its frames.
TEST(ParallelScript, TemporalRangesStartFromTheirWarmUp)
{
    if (!haveParallel())
        GTEST_SKIP() << "GNU parallel is not installed";
    // Only the directory of this sequence is used; the frames come from depthup-gen, whose 48 x 32
    // at scale 4 gives the 12 x 8 depth in the parameters.
    TinySequence s("parallel-temporal", 4, 4, 0, 1);
    const ToolRun gen = runTool(std::string(buildDirectory()) + "/depthup-gen",
                                {"--width", "48", "--height", "32", "--scale", "4", "--frames", "6", "--static",
                                 "--depth-noise", "4", "--out", s.dir.path});
    ASSERT_EQ(gen.exitStatus, 0) << gen.err;
    auto parameters = [&](const std::string &prefix) {
        writeTextFile(s.dir / "p.txt", parameterText({s.dir / "color_", s.dir / "depth_", s.dir / prefix, "0", "6",
                                                      "48", "32", "12", "8", "256", "2", "10", "2", "9"}));
        return s.dir / "p.txt";
    };
    ASSERT_EQ(runTool(depthupBinary(), {"--temporal", parameters("single_")}).exitStatus, 0);
    // Six frames in two ranges start the second at frame 3. A warm-up of 3 covers frames 0 to 2,
    // everything before it, which is what makes equal bytes a fair demand.
    const ToolRun run = runScript(s, {"--temporal", "--warm-up", "3", "-j", "1", parameters("split_"), "2"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.err.find("each range after the first starts from the 3 frames before it"), std::string::npos)
        << run.err;
    for (int32_t n = 0; n < 6; ++n)
        EXPECT_EQ(readFileBytes(s.dir / TinySequence::framePath("split_", n, "ppm")),
                  readFileBytes(s.dir / TinySequence::framePath("single_", n, "ppm")))
            << n;
    // With three ranges the last starts at frame 4 but warms up on frame 3 alone, so its frames
    // may differ from a single run. Only the number written is checked.
    const ToolRun short_ = runScript(s, {"--temporal=2", "--warm-up=1", parameters("short_"), "3"});
    EXPECT_EQ(short_.exitStatus, 0) << short_.err;
    EXPECT_NE(short_.err.find("6 frames written, 0 failed"), std::string::npos) << short_.err;
    const ToolRun refused = runScript(s, {"--warm-up", "2", parameters("no_"), "2"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_NE(refused.err.find("--warm-up needs --temporal"), std::string::npos) << refused.err;
}

}  // namespace
