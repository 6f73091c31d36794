// The real FFmpeg client on both sides of the tool: numbered PNGs through
// ffmpeg, pipes, FIFOs and process substitution into depthup and back out
// to PNGs give, byte for byte, the depths of the run from files; depth
// survives the round trip in 8 and 16 bits. These are the recipes the
// documentation shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/paths.h"
#include "support/test_files.h"

namespace {

// The shell looks ffmpeg up on PATH and reports through its exit status alone, 0 when found; both
// output streams are thrown away. The tests ask this first, so that a machine without ffmpeg skips
// them instead of failing.
bool haveFfmpeg()
{
    return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

// The renaming loop in Sequence spells out 0000 0001 0002 and one script passes --count 3, so a
// change here has to be made there too.
constexpr int frames = 3;

// A generated PNG sequence (c_NNNN.png, d_NNNN.png; 16-bit depth in w_),
// and a shell in its directory with the build's tools on PATH.
struct Sequence {
    ScratchDirectory dir;
    explicit Sequence(const char *name) : dir(name)
    {
        // Both generator runs write the same file names, so each gets a subdirectory named after
        // its bit depth, 8 or 16.
        for (const char *bits : {"8", "16"}) {
            const ToolRun gen = runTool(std::string(buildDirectory()) + "/depthup-gen",
                                        {"--width", "64", "--height", "48", "--scale", "2", "--frames",
                                         std::to_string(frames), "--out", dir / bits, "--depth-bits", bits});
            EXPECT_EQ(gen.exitStatus, 0) << gen.err;
        }
        // Colour is taken from the 8-bit run alone: c_ serves as the partner of d_ and of w_. The
        // flat names suit both ffmpeg's %04d patterns and depthup's prefixes.
        const ToolRun names = shell("for n in 0000 0001 0002; do mv 8/color_$n.png c_$n.png; "
                                    "mv 8/depth_$n.png d_$n.png; mv 16/depth_$n.png w_$n.png; done");
        EXPECT_EQ(names.exitStatus, 0) << names.err;
    }

    // Bash is named outright because the scripts use process substitution, which a plain sh may
    // lack. The timeout of 120 seconds ends a script that hangs, for instance on a FIFO whose
    // other end is never opened. Without pipefail a pipeline's status is that of its last command,
    // so a failure earlier in it has to show in the frames.
    ToolRun shell(const std::string &script) const
    {
        const std::string path = "PATH='" + std::string(buildDirectory()) + "':\"$PATH\"; ";
        return runTool("/usr/bin/timeout", {"120", "/bin/bash", "-c", path + script}, dir.path);
    }

    // The depths of frames PREFIX0000.EXT ... as they stand.
    std::vector<cv::Mat> depths(const std::string &prefix, const char *extension) const
    {
        std::vector<cv::Mat> out;
        for (int n = 0; n < frames; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "%.4d.%s", n, extension);
            // A file that is missing or can't be decoded gives an empty image, which is kept in
            // its place so that sameDepths can refuse it.
            cv::Mat image = cv::imread(dir / (prefix + name), cv::IMREAD_UNCHANGED);
            if (image.channels() == 3)
                cv::extractChannel(image, image, 0);
            out.push_back(image);
        }
        return out;
    }
};

// Frames match only with equal size, equal type and a largest difference of 0, so 8-bit depths
// never equal 16-bit ones. An empty frame counts as a mismatch even against another empty one;
// otherwise two runs that wrote nothing would agree. Size and type are tested before cv::norm,
// which throws when they differ.
bool sameDepths(const std::vector<cv::Mat> &a, const std::vector<cv::Mat> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].empty() || a[i].size() != b[i].size() || a[i].type() != b[i].type()
            || cv::norm(a[i], b[i], cv::NORM_INF) != 0)
            return false;
    return true;
}

// These commands stop short of the output name; the caller appends a file, a FIFO or "-" for
// standard output.
const std::string colorToY4m = "ffmpeg -loglevel error -i c_%04d.png -f yuv4mpegpipe -pix_fmt yuv420p";
const std::string depthToY4m = "ffmpeg -loglevel error -i d_%04d.png -f yuv4mpegpipe -pix_fmt gray";
// FFmpeg refuses gray16le in a yuv4mpegpipe stream, as not an official format, unless -strict -1
// allows it.
const std::string depth16ToY4m = "ffmpeg -loglevel error -i w_%04d.png -f yuv4mpegpipe -strict -1 -pix_fmt gray16le";
// extractplanes=y hands on the luma samples without a range conversion. Numbering starts at 0
// because ffmpeg would begin at 1, while depths() reads from 0000.
const std::string y4mToPngs = "ffmpeg -loglevel error -f yuv4mpegpipe -i - -vf extractplanes=y -start_number 0";

// The route through files: the colour as ffmpeg gives it, saved; the depth
// PNGs as they are; the recommended values of scale 2 in a parameter file.
std::vector<cv::Mat> fileRoute(const Sequence &s, const char *depth, const char *levels)
{
    // File name and output prefix both carry the depth prefix, so the d_ and w_ runs in one
    // directory don't overwrite each other. The last value follows the levels: 5 for 256, 64
    // otherwise.
    writeTextFile(s.dir / (std::string("file_") + depth + ".txt"),
                  parameterText({"c.y4m", depth, std::string("file_") + depth, "0", std::to_string(frames), "64", "48",
                                 "32", "24", levels, "2", "10", "1", std::string(levels) == "256" ? "5" : "64"}));
    // The first call makes c.y4m and later ones reuse it. It stays in the directory, and scripts
    // that name c.y4m rely on an earlier fileRoute call.
    const ToolRun run = s.shell("test -e c.y4m || " + colorToY4m + " c.y4m; depthup --quiet --output-format png file_"
                                + depth + ".txt");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    return s.depths(std::string("file_") + depth, "png");
}

TEST(Ffmpeg, TheIssuesCommandGivesTheDepthsOfTheRunFromFiles)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg)";
    Sequence s("ffmpeg-done");
    const std::vector<cv::Mat> expected = fileRoute(s, "d_", "256");
    // The inner bash finds depthup because PATH is already exported, so the value set by shell()
    // is passed on. No parameter file is given here: the depths agree only while the values
    // depthup settles on itself lead to the same result as those fileRoute writes out.
    const ToolRun run = s.shell(
        "bash -c 'depthup --color <(ffmpeg -loglevel error -i c_%04d.png -f yuv4mpegpipe -pix_fmt yuv420p -) --depth "
        "<(ffmpeg -loglevel error -i d_%04d.png -f yuv4mpegpipe -pix_fmt gray -) --output - | ffmpeg -loglevel error "
        "-f yuv4mpegpipe -i - -vf extractplanes=y -start_number 0 o_%04d.png'");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(sameDepths(s.depths("o_", "png"), expected));
    EXPECT_EQ(run.out, "") << "standard output carried the frames alone";
}

TEST(Ffmpeg, PipesFifosAndSixteenBitDepthGiveTheBytesOfTheFiles)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg)";
    Sequence s("ffmpeg-routes");
    const std::vector<cv::Mat> expected = fileRoute(s, "d_", "256"), wide = fileRoute(s, "w_", "65536");
    struct Route {
        const char *what;
        std::string script;
        // A reference, so the vectors it names must outlive the routes.
        const std::vector<cv::Mat> &depths;
    };
    // Opening a FIFO blocks until its other end is opened, hence the ffmpeg processes in the
    // background; -y stops ffmpeg from objecting that the FIFO exists. The final wait lets the
    // reader finish its PNGs before the shell exits, and && keeps a failure of depthup as the
    // status.
    const std::vector<Route> routes = {
        {"standard input to standard output",
         depthToY4m + " - | depthup -q --color c.y4m --depth - --output - | " + y4mToPngs + " o_%04d.png", expected},
        {"FIFOs in and out",
         "mkfifo ci di oo.y4m; " + colorToY4m + " -y ci & " + depthToY4m + " -y di & " + y4mToPngs
             + " o_%04d.png < oo.y4m & depthup -q --color ci --depth di --output oo.y4m && wait",
         expected},
        {"a parameter file naming process substitutions",
         "depthup -q " + std::string("p.txt") + " 3< <(" + colorToY4m + " -) 4< <(" + depthToY4m + " -) | " + y4mToPngs
             + " o_%04d.png",
         expected},
        {"16-bit depth both ways",
         "depthup -q --color c.y4m --depth <(" + depth16ToY4m + " -) --output - | " + y4mToPngs + " o_%04d.png", wide},
    };
    // Descriptors 3 and 4 are the ones the third route opens with its redirections before depthup
    // starts.
    writeTextFile(s.dir / "p.txt", parameterText({"/dev/fd/3", "/dev/fd/4", "-", "0", std::to_string(frames), "64",
                                                  "48", "32", "24", "256", "2", "10", "1", "5"}));
    for (const Route &route : routes) {
        // Frames left by the route before could pass for this one's, and mkfifo fails on a name
        // that exists. c.y4m is kept, as two routes read it.
        s.shell("rm -f o_*.png ci di oo.y4m");
        const ToolRun run = s.shell(route.script);
        EXPECT_EQ(run.exitStatus, 0) << route.what << "\n" << run.err;
        EXPECT_TRUE(sameDepths(s.depths("o_", "png"), route.depths)) << route.what;
    }
}

// What goes wrong with FFmpeg's defaults is said: depth squeezed into the
// limited range, and a writer that dies mid-stream.
TEST(Ffmpeg, LimitedRangeDepthIsWarnedAboutAndAKilledWriterEndsTheRun)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg)";
    Sequence s("ffmpeg-bad");
    const ToolRun limited = s.shell("ffmpeg -loglevel error -i d_%04d.png -f yuv4mpegpipe -pix_fmt yuv420p - | "
                                    "depthup -q --color c_ --depth - --output o_");
    // The squeezed range is a warning only: the run still succeeds.
    EXPECT_EQ(limited.exitStatus, 0) << limited.err;
    EXPECT_NE(limited.err.find("depthup: warning: depth stream - says XCOLORRANGE=LIMITED: FFmpeg may have squeezed "
                               "its depths into 16..235; keep depth at full range (-pix_fmt gray or gray16le, or -vf "
                               "extractplanes=y) so the values arrive as they are"),
              std::string::npos)
        << limited.err;
    // ffmpeg killed by SIGPIPE when its stream is cut inside the second frame.
    const ToolRun killed = s.shell("depthup -q --color <(" + colorToY4m
                                   + " - | head -c 6000) --depth d_ --count 3 "
                                     "--output o.y4m");
    // A 64x48 yuv420p frame is 4608 bytes plus 6 for its FRAME line, so 6000 bytes hold the stream
    // header, frame 0 and part of frame 1.
    EXPECT_EQ(killed.exitStatus, 1) << killed.err;
    // The shell picks the descriptor number after /dev/fd/, so the message is matched in two parts
    // around it.
    for (const char *part : {"depthup: error: colour frame 1 of /dev/fd/", ": the stream ends inside the frame"})
        EXPECT_NE(killed.err.find(part), std::string::npos) << killed.err;
    EXPECT_NE(killed.err.find("o.y4m holds the 1 frame before it"), std::string::npos) << killed.err;
}

}  // namespace
