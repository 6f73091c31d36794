// The formats through the built tool: the same frames give the same bytes by
// every route (numbered PNGs, .y4m, .yuv, 8-bit values in 16-bit PNGs), the
// outputs in every format hold the same depths, and bad streams are refused
// with the documented status, leaving nothing partial under a final name.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "io/frame_source.h"
#include "support/paths.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// The depth size is half the colour size, as the --scale 2 given to the generator requires. With
// 4:2:0 chroma a colour frame takes 64 * 48 * 3 / 2 = 4608 bytes and an 8-bit depth frame 32 * 24
// * 3 / 2 = 1152, the numbers behind the sizes below.
constexpr int W = 64, H = 48, dw = 32, dh = 24, frames = 3;

struct Routes {
    ScratchDirectory dir;
    explicit Routes(const char *name) : dir(name)
    {
        // One generated sequence as streams; every other route is made from it.
        const ToolRun gen = runTool(std::string(buildDirectory()) + "/depthup-gen",
                                    {"--width", std::to_string(W), "--height", std::to_string(H), "--scale", "2",
                                     "--frames", std::to_string(frames), "--out", dir.path, "--format", "y4m"});
        EXPECT_EQ(gen.exitStatus, 0) << gen.err;
        std::string colorYuv, depthYuv;
        for (int n = 0; n < frames; ++n) {
            // The PNG colour is the stream's, converted by the same OpenCV call the tool makes.
            const cv::Mat color = read(dir / "color.y4m", FrameKind::color, W, H, n);
            const cv::Mat depth = read(dir / "depth.y4m", FrameKind::depth, dw, dh, n);
            // PNG is lossless, so the samples read back are the ones taken from the stream.
            EXPECT_TRUE(cv::imwrite(name3("c_", n, "png"), color));
            EXPECT_TRUE(cv::imwrite(name3("d_", n, "png"), depth));
            cv::Mat wide;
            // No scale factor is given, so the values stay as they are: 200 becomes a 16-bit 200
            // and is not stretched towards 65535.
            depth.convertTo(wide, CV_16U);
            EXPECT_TRUE(cv::imwrite(name3("w_", n, "png"), wide));
        }
        // The .yuv streams are the .y4m ones without their headers.
        writeTextFile(dir / "color.yuv", samplesOf(readFileBytes(dir / "color.y4m"), W * H * 3 / 2));
        // The depth stream is 4:2:0 as well, so chroma bytes follow the depth samples of each
        // frame and have to be counted in the frame size.
        writeTextFile(dir / "depth.yuv", samplesOf(readFileBytes(dir / "depth.y4m"), dw * dh * 3 / 2));
    }

    // Opens a source over the whole range for a single frame, so calls don't depend on their
    // order. A source that won't open is recorded as a test failure and gives an empty image
    // rather than a null dereference.
    static cv::Mat read(const std::string &name, FrameKind kind, int width, int height, int n)
    {
        std::string error;
        const auto source = openFrameSource(FrameSourceRequest{name, kind, width, height, 0, frames, 0}, &error);
        EXPECT_NE(source, nullptr) << error;
        return source ? source->read(n).image : cv::Mat();
    }

    // The frames' samples: every "FRAME\n" header and the stream header dropped.
    static std::string samplesOf(const std::string &y4m, size_t frameBytes)
    {
        std::string out;
        // The first newline ends the stream header, so this is the start of the first FRAME line.
        size_t at = y4m.find('\n') + 1;
        while (at < y4m.size()) {
            // Only the header line is searched for a newline; the samples are then stepped over by
            // their length, since a sample of value 10 looks like a newline too. frameBytes must
            // therefore be exactly the stream's frame size.
            at = y4m.find('\n', at) + 1;
            out += y4m.substr(at, frameBytes);
            at += frameBytes;
        }
        return out;
    }

    // For example, name3("c_", 2, "png") gives c_0002.png in the scratch directory, the same form
    // depthup uses for numbered frames.
    std::string name3(const char *prefix, int n, const char *extension) const
    {
        char number[16];
        std::snprintf(number, sizeof number, "%.4d.", n);
        return dir / (std::string(prefix) + number + extension);
    }

    // Writes the parameter file and returns its path, so a call can stand directly in an argument
    // list. The names are joined to the scratch directory and must be given relative to it.
    std::string parameters(const std::string &name, const std::string &color, const std::string &depth,
                           const std::string &output, const std::string &levels = "256", int first = 0,
                           int count = frames)
    {
        writeTextFile(dir / name, parameterText({dir / color, dir / depth, dir / output, std::to_string(first),
                                                 std::to_string(count), std::to_string(W), std::to_string(H),
                                                 std::to_string(dw), std::to_string(dh), levels, "2", "10", "2", "9"}));
        return dir / name;
    }

    ToolRun run(const std::vector<std::string> &arguments) const
    {
        std::vector<std::string> all = {"--threads", "2"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return runTool(depthupBinary(), all);
    }
};

// The depths of a written frame, whatever its format.
cv::Mat depthsOf(const std::string &name)
{
    // PPM frames repeat the depth in three channels, so one of them is enough; PGM and PNG may
    // arrive with a single channel. A missing file gives an empty image.
    cv::Mat image = cv::imread(name, cv::IMREAD_UNCHANGED);
    if (image.channels() == 3)
        cv::extractChannel(image, image, 0);
    return image;
}

// Widening both sides to 32 bits lets an 8-bit frame equal a 16-bit one with the same values,
// which a comparison of types or bytes would reject. The size is tested first because cv::norm
// needs equal sizes.
bool sameDepths(const cv::Mat &a, const cv::Mat &b)
{
    cv::Mat a32, b32;
    a.convertTo(a32, CV_32S);
    b.convertTo(b32, CV_32S);
    return a.size() == b.size() && cv::norm(a32, b32, cv::NORM_INF) == 0;
}

TEST(FormatsEndToEnd, TheSameFramesGiveTheSameBytesByEveryRoute)
{
    Routes r("routes");
    struct Route {
        const char *name, *color, *depth, *output;
    };
    // The last route pairs a colour stream with numbered depth files, so the two inputs need not
    // share a format.
    const std::vector<Route> routes = {{"png", "c_", "d_", "png_"},
                                       {"y4m", "color.y4m", "depth.y4m", "y4m_"},
                                       {"yuv", "color.yuv", "depth.yuv", "yuv_"},
                                       {"mixed", "color.y4m", "d_", "mix_"}};
    for (const Route &route : routes) {
        // Each route has its own parameter file and output prefix, so the outputs stand side by
        // side for the comparison below.
        const ToolRun run = r.run(
            {r.parameters(std::string(route.name) + ".txt", route.color, route.depth, route.output)});
        ASSERT_EQ(run.exitStatus, 0) << route.name << ": " << run.err;
    }
    for (int n = 0; n < frames; ++n) {
        const std::string classic = readFileBytes(r.name3("png_", n, "ppm"));
        // Comparing against an empty reference would prove nothing.
        ASSERT_FALSE(classic.empty());
        for (const char *output : {"y4m_", "yuv_", "mix_"})
            EXPECT_EQ(readFileBytes(r.name3(output, n, "ppm")), classic) << output << n;
    }

    // 8-bit values in 16-bit PNGs, with the levels a 16-bit run needs: the
    // same depths (no vote beyond 255 wins), written whole in 16 bits.
    const ToolRun wide = r.run({r.parameters("wide.txt", "c_", "w_", "wide_", "65536")});
    ASSERT_EQ(wide.exitStatus, 0) << wide.err;
    for (int n = 0; n < frames; ++n) {
        const std::string bytes = readFileBytes(r.name3("wide_", n, "ppm"));
        // The header is 3 + 6 + 6 = 15 bytes. A maximum above 255 means two bytes for each sample
        // in a PPM.
        EXPECT_EQ(bytes.substr(0, 15), "P6\n64 48\n65535\n");
        // Values are compared here, not bytes, because one file holds 16-bit samples and the other
        // 8-bit ones.
        EXPECT_TRUE(sameDepths(depthsOf(r.name3("wide_", n, "ppm")), depthsOf(r.name3("png_", n, "ppm")))) << n;
    }
}

TEST(FormatsEndToEnd, EveryOutputFormatHoldsTheSameDepths)
{
    Routes r("outputs");
    // The same parameter file serves three runs; their outputs share the prefix o_ and differ only
    // in the extension, ppm being the one written without the option.
    const std::string params = r.parameters("p.txt", "c_", "d_", "o_");
    ASSERT_EQ(r.run({params}).exitStatus, 0);
    for (const char *format : {"pgm", "png"})
        ASSERT_EQ(r.run({"--output-format", format, params}).exitStatus, 0) << format;
    std::string ntsc = readFileBytes(r.dir / "color.y4m");
    // A rate other than the generator's 25 shows that the output header copies the input's rate
    // instead of a fixed one.
    ntsc.replace(ntsc.find("F25:1"), 5, "F30000:1001");
    writeTextFile(r.dir / "ntsc.y4m", ntsc);
    const ToolRun y4m = r.run({r.parameters("s.txt", "ntsc.y4m", "depth.y4m", "o.y4m")});
    ASSERT_EQ(y4m.exitStatus, 0) << y4m.err;
    ASSERT_EQ(r.run({r.parameters("u.txt", "c_", "d_", "o.yuv")}).exitStatus, 0);
    const std::string stream = readFileBytes(r.dir / "o.y4m");
    EXPECT_EQ(stream.substr(0, stream.find('\n')), "YUV4MPEG2 W64 H48 F30000:1001 Ip A1:1 C420jpeg XCOLORRANGE=FULL")
        << "the colour stream's frame rate";
    const std::string planes = Routes::samplesOf(stream, W * H * 3 / 2);
    // The .yuv run read PNGs and the .y4m run read streams, yet the samples must agree byte for
    // byte once the headers are dropped.
    EXPECT_EQ(readFileBytes(r.dir / "o.yuv"), planes);
    for (int n = 0; n < frames; ++n) {
        const cv::Mat classic = depthsOf(r.name3("o_", n, "ppm"));
        EXPECT_TRUE(sameDepths(depthsOf(r.name3("o_", n, "pgm")), classic)) << n;
        EXPECT_TRUE(sameDepths(depthsOf(r.name3("o_", n, "png")), classic)) << n;
        const std::string frame = planes.substr(size_t(n) * W * H * 3 / 2, W * H * 3 / 2);
        // The Mat is only a view of the string's bytes, so frame has to stay alive during the
        // comparison. It covers the first 64 * 48 = 3072 bytes, the luma plane that carries the
        // depth.
        EXPECT_TRUE(sameDepths(cv::Mat(H, W, CV_8UC1, const_cast<char *>(frame.data())), classic)) << n;
        // The remaining 1536 bytes are the two chroma planes, 768 bytes each.
        EXPECT_EQ(frame.substr(W * H), std::string(W * H / 2, char(128))) << "mid-grey chroma";
    }
}

// A stream cannot skip a frame: the run ends at the first that fails, with
// the frames before it under the final name.
TEST(FormatsEndToEnd, AFailedFrameEndsAStreamWithTheFramesBeforeIt)
{
    Routes r("stream-fail");
    // 16-bit depth; frame 1 holds a sample above the 300 levels.
    std::string depth = "YUV4MPEG2 W32 H24 Cmono16\n";
    for (int n = 0; n < frames; ++n) {
        std::string samples;
        for (int i = 0; i < dw * dh; ++i) {
            // Only sample 5 of the first row in frame 1 is out of range. The others run from 100
            // to 220 in steps of 20, below the 300 levels.
            const int v = n == 1 && i == 5 ? 300 : 100 + (i % 7) * 20;
            // Low byte first: 300 is 0x012c and is stored as 2c 01.
            samples += {char(v & 0xff), char(v >> 8)};
        }
        depth += "FRAME\n" + samples;
    }
    writeTextFile(r.dir / "deep.y4m", depth);
    const ToolRun run = r.run({r.parameters("p.txt", "c_", "deep.y4m", "o.y4m", "300")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("depth sample 300 at (5, 0) is not below the 300 depth levels"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(r.dir / "o.y4m" + " holds the 1 frame before it"), std::string::npos) << run.err;
    const std::string out = readFileBytes(r.dir / "o.y4m");
    // After the header line come 6 bytes of "FRAME\n" and 64 * 48 * 3 = 9216 bytes: one and a half
    // samples for each pixel, two bytes each.
    EXPECT_EQ(out.size(), out.find('\n') + 1 + 6 + W * H * 3) << "one 16-bit frame";
    for (const auto &entry : fs::directory_iterator(r.dir.path))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();

    // Numbered outputs skip the frame and go on.
    const ToolRun numbered = r.run({r.parameters("n.txt", "c_", "deep.y4m", "n_", "300")});
    // Going on past the bad frame doesn't hide it: the exit status is still 1.
    EXPECT_EQ(numbered.exitStatus, 1);
    EXPECT_TRUE(fileExists(r.name3("n_", 0, "ppm")));
    EXPECT_FALSE(fileExists(r.name3("n_", 1, "ppm")));
    EXPECT_TRUE(fileExists(r.name3("n_", 2, "ppm")));
}

TEST(FormatsEndToEnd, BadStreamsAndOptionsAreRefusedBeforeAnyFrame)
{
    Routes r("refused");
    // Two of the three frames: 2304 bytes where 3456 are needed.
    writeTextFile(r.dir / "short.yuv", readFileBytes(r.dir / "depth.yuv").substr(0, dw * dh * 3 / 2 * 2));
    writeTextFile(r.dir / "long.yuv", readFileBytes(r.dir / "depth.yuv") + "x");
    std::string garbled = readFileBytes(r.dir / "depth.y4m");
    // The search starts one past the first FRAME, so the second header is damaged and frame 0
    // stays readable. The run must still be refused before frame 0 is processed.
    garbled.replace(garbled.find("FRAME", garbled.find("FRAME") + 1), 5, "FRAMX");
    writeTextFile(r.dir / "garbled.y4m", garbled);
    std::string wrongSize = readFileBytes(r.dir / "depth.y4m");
    // Only the header changes; the sample bytes still belong to 32x24 frames.
    wrongSize.replace(wrongSize.find("W32"), 3, "W30");
    writeTextFile(r.dir / "size.y4m", wrongSize);
    const std::string d = r.dir.path + "/";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The cases share the output name o.y4m, so one check in the loop covers each of them. In the
    // 16-bit .yuv case a frame would take 2304 bytes, and the 3456 bytes of the file make one and
    // a half.
    const std::vector<Case> cases = {
        {{r.parameters("a.txt", "c_", "short.yuv", "o.y4m")},
         d
             + "short.yuv is 2304 bytes, too short for frames 0 to 2 of 32x24 4:2:0 8-bit frames of 1152 bytes: "
               "they need 3456 bytes"},
        {{r.parameters("b.txt", "c_", "long.yuv", "o.y4m")}, d + "long.yuv is 3457 bytes, not a whole number"},
        {{r.parameters("c.txt", "c_", "garbled.y4m", "o.y4m")}, d + "garbled.y4m: frame 1 at byte"},
        {{r.parameters("e.txt", "c_", "size.y4m", "o.y4m")},
         d + "size.y4m holds 30x24 frames (its header), but the parameter file gives depth frames of 32x24"},
        {{"--depth-bits", "16", r.parameters("f.txt", "c_", "depth.y4m", "o.y4m")},
         d + "depth.y4m holds 8-bit depth (C420jpeg), but --depth-bits is 16"},
        {{"--depth-bits", "16", r.parameters("g.txt", "c_", "depth.yuv", "o.y4m")},
         d + "depth.yuv is 3456 bytes, not a whole number of 32x24 4:2:0 16-bit frames of 2304 bytes"},
        {{"--unknown-depth", "300", r.parameters("h.txt", "c_", "d_", "o.y4m")},
         "--unknown-depth 300 is above 255, the largest 8-bit depth"},
    };
    for (const Case &k : cases) {
        const ToolRun run = r.run(k.arguments);
        // Status 2 marks a run refused at the start, unlike the 1 of a run in which a frame
        // failed.
        EXPECT_EQ(run.exitStatus, 2) << k.message;
        EXPECT_NE(run.err.find(k.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Starting"), std::string::npos) << "no frame processed";
        EXPECT_FALSE(fileExists(d + "o.y4m"));
    }
    for (const auto &entry : fs::directory_iterator(r.dir.path))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

// A stream is under its temporary name for the whole run: a signal at any
// moment leaves neither a partial stream nor the temporary file.
TEST(FormatsEndToEnd, AnInterruptedStreamLeavesNothing)
{
    ScratchDirectory dir("stream-interrupt");
    // Forty larger frames on a single thread keep the run going long enough for a signal to land
    // in the middle of it.
    const ToolRun gen = runTool(std::string(buildDirectory()) + "/depthup-gen",
                                {"--width", "640", "--height", "480", "--scale", "2", "--frames", "40", "--out",
                                 dir.path, "--format", "y4m", "--params", dir / "p.txt", "--output-prefix",
                                 dir / "out.y4m"});
    ASSERT_EQ(gen.exitStatus, 0) << gen.err;
    int killed = 0;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // exec keeps the process number, so the pid that fork returned is also the tool's, and
            // the parent can work out the temporary name from it.
            execl(depthupBinary(), depthupBinary(), "--threads", "1", (dir / "p.txt").c_str(), nullptr);
            // Reached only if exec failed. _exit leaves at once, without running the exit handlers
            // the child inherited from the test program.
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        const std::string temporary = dir / ("out.y4m.tmp-" + std::to_string(pid));
        int status = 0;
        bool ended = false;
        // Waits until the temporary file appears or the run ends, whichever is first. With
        // WNOHANG, waitpid gives 0 while the child runs; once it gives the pid the child is reaped
        // and status is set, so it must not be signalled or waited for again.
        while (!(ended = waitpid(pid, &status, WNOHANG) == pid) && !fileExists(temporary))
            std::this_thread::yield();
        if (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the frames
            kill(pid, signalNumber);
            waitpid(pid, &status, 0);
        }
        // A run may finish before the signal arrives and then rightly leaves out.y4m, so its
        // absence is required only after death by signal. The temporary file must be gone in both
        // cases.
        if (WIFSIGNALED(status)) {
            ++killed;
            EXPECT_FALSE(fileExists(dir / "out.y4m"));
        }
        EXPECT_FALSE(fileExists(temporary));
        // A finished run's output would otherwise fail the check for the next signal.
        fs::remove(dir / "out.y4m");
    }
    // If each run had ended by itself, the checks above would have passed without testing an
    // interruption.
    EXPECT_GT(killed, 0) << "no run was interrupted";
}

}  // namespace
