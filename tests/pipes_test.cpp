// Streams through pipes, FIFOs, /dev/fd/N and standard input, and the output
// on standard output: the same bytes as the route through files, every
// message off standard output when it carries frames, and the bad cases of
// a stream read front to back (an early end, a writer killed, a FIFO with
// no writer) ending clearly with nothing partial under a final name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/paths.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Runs the built tool from bash inside a scratch directory of small generated streams and judges
// it by exit status, messages and the exact bytes it writes. A test makes a Pipes object, whose
// constructor generates color.y4m and depth.y4m; parameters() writes a parameter file and returns
// its name to be spliced into a script, and shell() runs that script. fileRoute() gives the
// reference bytes that the pipe routes must match. The cases of a test share one directory, so
// their loops delete the old output before a run.
constexpr int W = 64, H = 48, dw = 32, dh = 24, frames = 3;

// Generated streams as regular files, and a shell to move them through pipes.
struct Pipes {
    // Initialised before the constructor body runs, which already needs its path for the
    // generator.
    ScratchDirectory dir;
    // The scale of 2 has to agree with the constants: 64 / 2 is dw and 48 / 2 is dh. A failed
    // generator is reported with EXPECT, since ASSERT cannot be used in a constructor.
    explicit Pipes(const char *name) : dir(name)
    {
        const ToolRun gen = runTool(std::string(buildDirectory()) + "/depthup-gen",
                                    {"--width", std::to_string(W), "--height", std::to_string(H), "--scale", "2",
                                     "--frames", std::to_string(frames), "--out", dir.path, "--format", "y4m"});
        EXPECT_EQ(gen.exitStatus, 0) << gen.err;
    }

    // A parameter file naming the three streams as given (relative to the directory).
    std::string parameters(const std::string &name, const std::string &color, const std::string &depth,
                           const std::string &output, int first = 0, int count = frames) const
    {
        // The file is written when this call is evaluated, which for a table of cases is before
        // the first script runs. Two cases in one table therefore need different names, or both
        // would run with the text written last. The name is returned without its directory because
        // shell() starts in that directory.
        writeTextFile(dir / name, parameterText({color, depth, output, std::to_string(first), std::to_string(count),
                                                 std::to_string(W), std::to_string(H), std::to_string(dw),
                                                 std::to_string(dh), "256", "2", "10", "2", "9"}));
        return name;
    }

    // The script run by bash in the directory, with $D the tool; a script
    // that hangs is ended after a minute.
    ToolRun shell(const std::string &script) const
    {
        // bash is named outright because the scripts use process substitution and $BASHPID, which
        // a plain sh may lack. The script follows the assignment of D in the same command string,
        // so $D is set for all of it.
        return runTool("/usr/bin/timeout",
                       {"60", "/bin/bash", "-c", "D='" + std::string(depthupBinary()) + "'; " + script}, dir.path);
    }

    // The route through files: the classic run of the regular streams.
    std::string fileRoute(int first = 0, int count = frames) const
    {
        // A later call writes file.txt and file.y4m again, so the bytes are returned and not the
        // path. first and count must match those of the run that is compared with it.
        const ToolRun run = shell("$D --threads 2 "
                                  + parameters("file.txt", "color.y4m", "depth.y4m", "file.y4m", first, count));
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return readFileBytes(dir / "file.y4m");
    }

    // Looks at the names directly in the directory, not in subdirectories. A name with ".tmp-"
    // left after a run means that an unfinished output was not cleared away.
    bool noTemporaryFiles() const
    {
        for (const auto &entry : fs::directory_iterator(dir.path))
            if (entry.path().filename().string().find(".tmp-") != std::string::npos)
                return false;
        return true;
    }
};

TEST(Pipes, EveryRouteThroughAPipeGivesTheBytesOfTheFiles)
{
    Pipes p("pipes-routes");
    const std::string expected = p.fileRoute();
    // An empty reference would equal an empty output, and the comparisons below would then pass
    // without showing anything.
    ASSERT_FALSE(expected.empty());
    struct Route {
        const char *what;
        std::string script;
    };
    // In the FIFO route the two writers and the reader start in the background first, because
    // opening a FIFO blocks until its other end is opened. wait lets the last cat finish o.y4m
    // before the comparison, and test -p shows that the output FIFO was written to and not
    // replaced by a regular file. test -L does the same for the link to /dev/stdout.
    const std::vector<Route> routes = {
        {"colour on standard input", "$D " + p.parameters("a.txt", "-", "depth.y4m", "o.y4m") + " < color.y4m"},
        {"depth through a pipe to standard input",
         "cat depth.y4m | $D " + p.parameters("b.txt", "color.y4m", "-", "o.y4m")},
        {"both by process substitution",
         "$D " + p.parameters("c.txt", "/dev/fd/3", "/dev/fd/4", "o.y4m") + " 3< <(cat color.y4m) 4< <(cat depth.y4m)"},
        {"FIFOs in and out, the output FIFO written in place",
         "rm -f ci di oo.y4m; mkfifo ci di oo.y4m; cat color.y4m > ci & cat depth.y4m > di & "
         "cat oo.y4m > o.y4m & $D "
             + p.parameters("d.txt", "ci", "di", "oo.y4m") + " && wait && test -p oo.y4m"},
        {"standard output", "$D " + p.parameters("e.txt", "color.y4m", "depth.y4m", "-") + " > o.y4m"},
        {"a link to /dev/stdout, kept", "ln -sf /dev/stdout out.y4m && $D "
                                            + p.parameters("f.txt", "color.y4m", "depth.y4m", "out.y4m")
                                            + " > o.y4m && test -L out.y4m"},
    };
    for (const Route &route : routes) {
        // Without this, a route that writes nothing would pass on the file of the route before it.
        fs::remove(p.dir / "o.y4m");
        const ToolRun run = p.shell(route.script);
        EXPECT_EQ(run.exitStatus, 0) << route.what << "\n" << run.err;
        // Compared inside EXPECT_TRUE, so a failure prints the name of the route and not the
        // binary frames.
        EXPECT_TRUE(readFileBytes(p.dir / "o.y4m") == expected) << route.what;
        EXPECT_TRUE(p.noTemporaryFiles()) << route.what;
    }
}

TEST(Pipes, StandardOutputCarriesOnlyFramesAndQuietDropsTheProgress)
{
    Pipes p("pipes-messages");
    // The reference also starts at frame 1 and takes two frames, since the bytes depend on which
    // frames are run.
    const std::string expected = p.fileRoute(1, 2);
    const std::string parameters = p.parameters("a.txt", "color.y4m", "-", "-", 1, 2);
    const ToolRun run = p.shell("$D " + parameters + " < depth.y4m");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // Equality with the whole of standard output also shows that no message was mixed in with the
    // frames.
    EXPECT_TRUE(run.out == expected) << "--first 1 skips a frame of standard input by reading it";
    // Since standard output carries frames here, the echo and the progress lines have to turn up
    // on standard error.
    for (const char *line : {"Color Video File: color.y4m\n", "Per frame depth upsampling", "Starting 1\n",
                             "Starting 2\n", "Processing - Time Elapsed", "depthup: 2 frames written"})
        EXPECT_NE(run.err.find(line), std::string::npos) << line << " on standard error\n" << run.err;
    const ToolRun quiet = p.shell("$D --quiet " + parameters + " < depth.y4m");
    EXPECT_TRUE(quiet.out == expected);
    // --quiet removes the echo and the progress; the closing line with the number of frames is
    // checked separately below, because it has to stay.
    for (const char *line : {"Color Video File", "Per frame", "Starting", "Processing"})
        EXPECT_EQ(quiet.err.find(line), std::string::npos) << line << "\n" << quiet.err;
    EXPECT_NE(quiet.err.find("depthup: 2 frames written"), std::string::npos);
    // --quiet in a run to files too.
    const ToolRun files = p.shell("$D -q " + p.parameters("b.txt", "color.y4m", "depth.y4m", "b.y4m"));
    // With the frames going to a file, standard output would otherwise carry the echo, so it is
    // empty only if -q drops that as well.
    EXPECT_EQ(files.out, "");
}

// Bytes a stream is cut to, and what the run then says.
TEST(Pipes, AStreamThatEndsOrIsBadEndsTheRunClearly)
{
    Pipes p("pipes-bad");
    // Kept from before the first run, both to cut the bad streams from and to compare with the
    // file at the end.
    const std::string depth = readFileBytes(p.dir / "depth.y4m");
    // header counts the first line with its line feed. A frame is the 6 bytes of "FRAME\n" and 32
    // * 24 * 3 / 2 = 1152 bytes of 4:2:0 samples, 1158 in all.
    const size_t header = depth.find('\n') + 1, frame = 6 + dw * dh * 3 / 2;
    writeTextFile(p.dir / "two.y4m", depth.substr(0, header + 2 * frame));
    // The 100 extra bytes are the 6 of the frame marker and 94 of samples, which is where "after
    // 94 of its 1152 bytes" in the expected message comes from.
    writeTextFile(p.dir / "cut.y4m", depth.substr(0, header + 2 * frame + 100));
    writeTextFile(p.dir / "garbage.bin", "not a stream at all\n");
    writeTextFile(p.dir / "empty.bin", "");
    const std::string d = "depthup: error: ";
    struct Case {
        const char *what;
        std::string script;
        // In this table 2 goes with a run refused before it wrote a frame, and 1 with a run that
        // had begun and stopped early.
        int status;
        std::string message;
        int framesKept;  // in o.y4m; -1: no o.y4m
    };
    // Shared by several cases, which differ only in what is fed to standard input.
    const std::string toStream = p.parameters("s.txt", "color.y4m", "-", "o.y4m");
    // The generated streams hold frames 0 to 2, so --first 4 starts beyond the end. In the last
    // case $BASHPID is the process of the substitution itself, where $$ would name the outer shell
    // and kill the script. That writer dies after exactly two frames, so the reader sees the same
    // as an ordinary end at a frame boundary and must report it in the same way.
    const std::vector<Case> cases = {
        {"ends at a frame boundary", "$D " + toStream + " < two.y4m", 1,
         d + "depth stream - ends after 2 frames, before frame 2 of the run: the run ends there", 2},
        {"ends inside a frame", "$D " + toStream + " < cut.y4m", 1,
         d
             + "depth frame 2 of -: the stream ends inside the frame, after 94 of its 1152 bytes (was its writer "
               "stopped?)",
         2},
        {"numbered outputs end too", "$D " + p.parameters("n.txt", "color.y4m", "-", "n_") + " < two.y4m", 1,
         d + "depth stream - ends after 2 frames", -1},
        {"--first beyond the end",
         "$D --first 4 --count 1 " + p.parameters("f.txt", "-", "depth.y4m", "o.y4m") + " < color.y4m", 2,
         d + "- ends after 3 frames, before frame 4 where the run starts", -1},
        {"not YUV4MPEG2", "$D " + toStream + " < garbage.bin", 2,
         d
             + "-: not a YUV4MPEG2 stream (it must begin with \"YUV4MPEG2 \"); a raw 4:2:0 stream read from a pipe "
               "must be named NAME.yuv",
         -1},
        {"empty", "$D " + toStream + " < empty.bin", 2, d + "depth stream - is empty", -1},
        {"a pipe whose writer is gone, empty",
         "$D " + p.parameters("e.txt", "color.y4m", "/dev/fd/3", "o.y4m") + " 3< <(true)", 2,
         d + "depth stream /dev/fd/3 is empty", -1},
        {"both on standard input", "$D " + p.parameters("b.txt", "-", "-", "o.y4m") + " < depth.y4m", 2,
         d + "the colour and the depth cannot both be standard input (-)", -1},
        {"a writer killed after two frames",
         "$D " + p.parameters("k.txt", "color.y4m", "/dev/fd/3", "o.y4m") + " 3< <(head -c "
             + std::to_string(header + 2 * frame) + " depth.y4m; kill -9 $BASHPID)",
         1, d + "depth stream /dev/fd/3 ends after 2 frames", 2},
    };
    for (const Case &k : cases) {
        // A file kept from the case before would spoil both checks below, the one for no output
        // and the one for its size.
        fs::remove(p.dir / "o.y4m");
        const ToolRun run = p.shell(k.script);
        EXPECT_EQ(run.exitStatus, k.status) << k.what << "\n" << run.err;
        EXPECT_NE(run.err.find(k.message), std::string::npos) << k.what << "\n" << run.err;
        // The kept file must be its header line and whole frames only. An output frame has the
        // colour size, so it takes 6 + 64 * 48 * 3 / 2 = 4614 bytes, and two frames make 9228
        // after the header.
        if (k.framesKept < 0)
            EXPECT_FALSE(fileExists(p.dir / "o.y4m")) << k.what;
        else
            EXPECT_EQ(readFileBytes(p.dir / "o.y4m").size(),
                      readFileBytes(p.dir / "o.y4m").find('\n') + 1 + k.framesKept * (6 + W * H * 3 / 2))
                << k.what;
        EXPECT_TRUE(p.noTemporaryFiles()) << k.what;
    }
    EXPECT_TRUE(readFileBytes(p.dir / "depth.y4m") == depth) << "no input overwritten";
}

// A FIFO stream waits for its writer as any reader does, and a signal ends
// the wait with nothing written; a numbered frame that is a FIFO is refused
// without waiting.
TEST(Pipes, AFifoWithNoWriterNeverHangsTheRun)
{
    Pipes p("pipes-fifo");
    // Nothing in this test opens the FIFO for writing, so the tool has to wait until the signal
    // comes.
    ASSERT_EQ(mkfifo((p.dir / "waits.y4m").c_str(), 0600), 0);
    for (const char *signalName : {"INT", "TERM"}) {
        // The inner timeout sends the named signal after 0.3 seconds. When its limit is reached it
        // exits with 124, whatever status the ended command had.
        const ToolRun run = p.shell("timeout -s " + std::string(signalName) + " 0.3 $D "
                                    + p.parameters("w.txt", "color.y4m", "waits.y4m", "o.y4m"));
        EXPECT_EQ(run.exitStatus, 124) << signalName << ": ended by the signal\n" << run.err;
        EXPECT_FALSE(fileExists(p.dir / "o.y4m"));
        EXPECT_TRUE(p.noTemporaryFiles());
    }
    // Numbered frames: the first one a FIFO refuses the run, a later one fails its frame.
    const ToolRun split = p.shell("for n in 0 1 2; do $D --quiet --first $n --count 1 "
                                  + p.parameters("x.txt", "color.y4m", "depth.y4m", "d_")
                                  + " >/dev/null 2>&1; done; mv d_0000.ppm c_0000.ppm; mv d_0001.ppm c_0001.ppm;"
                                    "mv d_0002.ppm c_0002.ppm");
    // The script makes three colour-sized images, one run for each frame, and renames them from d_
    // to c_ so that the runs below can take them as numbered colour frames.
    ASSERT_EQ(split.exitStatus, 0) << split.err;
    for (int first : {0, 1}) {
        fs::remove(p.dir / "o.y4m");
        // Both names are cleared because mkfifo fails on a name that exists, and the FIFO of the
        // first round would still be there in the second.
        fs::remove(p.dir / "n_0000.png");
        fs::remove(p.dir / "n_0001.png");
        const std::string fifo = first == 0 ? "n_0000.png" : "n_0001.png";
        ASSERT_EQ(mkfifo((p.dir / fifo).c_str(), 0600), 0);
        const ToolRun run = p.shell("$D --quiet " + p.parameters("f.txt", "c_", "n_", "o_", 0, 2));
        // A FIFO as the first frame is found before the run starts and gives 2; as a later frame
        // it is met during the run and gives 1.
        EXPECT_EQ(run.exitStatus, first == 0 ? 2 : 1) << run.err;
        EXPECT_NE(run.err.find("depthup: error: depth frame n_000" + std::to_string(first)
                               + ".png: a FIFO, not a regular file; numbered frames must be regular files"),
                  std::string::npos)
            << run.err;
    }
}

// Without a parameter file the values come from the inputs, and the echo
// and --write-params give the parameter file of the same run.
TEST(CommandLineRun, TheValuesComeFromTheInputsAndMakeTheSameRun)
{
    Pipes p("direct-run");
    // Adds the generator's frames as numbered images and as raw streams in directories of their
    // own, with the same sizes and count as the .y4m streams, so that outputs from all three forms
    // can be compared byte by byte.
    for (const char *format : {"png", "yuv"}) {
        const ToolRun gen = runTool(std::string(buildDirectory()) + "/depthup-gen",
                                    {"--width", std::to_string(W), "--height", std::to_string(H), "--scale", "2",
                                     "--frames", std::to_string(frames), "--out", p.dir / format, "--format", format});
        ASSERT_EQ(gen.exitStatus, 0) << gen.err;
    }
    // No size, count or filter option is given, so the sizes and the count have to come from the
    // inputs and the rest from the defaults.
    const ToolRun direct = p.shell("$D --color color.y4m --depth depth.y4m --output o.y4m --write-params w.txt");
    ASSERT_EQ(direct.exitStatus, 0) << direct.err;
    // Sigma S 1 and relaxation 5 are the values of a run without a parameter file. They differ
    // from the 2 and 9 that Pipes::parameters writes, so fileRoute() cannot serve as the reference
    // in this test.
    for (const char *line :
         {"Number of Frames: 3\n", "Color Video Resolution: 64 x 48\n", "Depth Video Resolution: 32 x 24\n",
          "Number of depth level: 256\n", "Support Filter Size: 2\n", "Sigma I in Supporting Window: 10.000000\n",
          "Sigma S in Supporting Window: 1.000000\n", "Depth relaxation on joint histogram in Supporting Window: 5\n"})
        EXPECT_NE(direct.out.find(line), std::string::npos) << line << direct.out;
    const std::string bytes = readFileBytes(p.dir / "o.y4m");
    // The written w.txt names o.y4m as its output, so the first result is moved away before the
    // second run. It is also the file that the routes below compare with.
    fs::rename(p.dir / "o.y4m", p.dir / "first.y4m");
    const ToolRun classic = p.shell("$D w.txt");
    ASSERT_EQ(classic.exitStatus, 0) << classic.err;
    EXPECT_TRUE(readFileBytes(p.dir / "o.y4m") == bytes) << "the written parameter file makes the same run";
    // Only the text before "Per frame" is compared, since the progress behind it contains the
    // elapsed time, which differs between runs.
    EXPECT_EQ(classic.out.substr(0, classic.out.find("Per frame")), direct.out.substr(0, direct.out.find("Per frame")));
    // Options that change the output stand in the written file's first line.
    const ToolRun options = p.shell("$D -q --color color.y4m --depth depth.y4m --output u.y4m --unknown-depth 0 "
                                    "--snap off --write-params u.txt && mv u.y4m direct-u.y4m && "
                                    "head -n 1 u.txt && $D -q $(sed -n 's/^# options://p' u.txt) u.txt && "
                                    "cmp u.y4m direct-u.y4m");
    // The steps are joined by &&, so a status of 0 means that both runs succeeded and cmp found no
    // difference. sed takes the options from the comment line, and the unquoted $( ) splits them
    // into separate arguments.
    EXPECT_EQ(options.exitStatus, 0) << options.err;
    // The reader skips a line that starts with '#', so the parameter file alone does not apply
    // these options; they have to be passed again, as the script does.
    EXPECT_EQ(options.out, "# options: --unknown-depth 0 --snap off\n");
    // Spells out the values the direct run should find for the numbered frames. Its output prefix
    // is nn_ where the direct run uses n_, so both results can lie side by side for cmp.
    writeTextFile(p.dir / "n.txt", parameterText({"png/color_", "png/depth_", "nn_", "0", "3", "64", "48", "32", "24",
                                                  "256", "2", "10", "1", "5"}));

    struct Route {
        const char *what;
        std::string script;
    };
    // The order matters: the last route deletes png/depth_0002.png, which the first one needs. In
    // the FIFO route the names end in .yuv because a raw stream has no header and is known by its
    // name. grep -c FRAME counts the frames by the marker line in front of each.
    for (const Route &route : {
             Route{"numbered frames, up to the first missing one",
                   "$D --color png/color_ --depth png/depth_ --output n_ --output-format pgm -q && "
                   "$D n.txt --output-format pgm -q && "
                   "cmp n_0002.pgm nn_0002.pgm && test ! -e n_0003.pgm"},
             Route{"raw .yuv with its sizes", "$D -q --color yuv/color.yuv --size 64x48 --depth yuv/depth.yuv "
                                              "--depth-size 32x24 --output x.y4m && cmp x.y4m first.y4m"},
             Route{"raw .yuv through FIFOs named so", "mkfifo c.yuv d.yuv; cat yuv/color.yuv > c.yuv & "
                                                      "cat yuv/depth.yuv > d.yuv & $D -q --color c.yuv --size 64x48 "
                                                      "--depth d.yuv --depth-size 32x24 --output x.y4m && cmp x.y4m "
                                                      "first.y4m"},
             Route{"pipes in and out, as many frames as they hold",
                   "$D --color - --depth /dev/fd/3 --output - < color.y4m 3< <(cat depth.y4m) > x.y4m "
                   "2> err.txt && cmp x.y4m first.y4m && grep -q 'Number of Frames: as many as the streams hold' "
                   "err.txt"},
             Route{"--first and --count", "$D -q --first 1 --count 1 --color - --depth depth.y4m --output x.y4m "
                                          "< color.y4m && test $(grep -c FRAME x.y4m) = 1"},
             Route{"inputs of other lengths: the shorter",
                   "rm png/depth_0002.png && $D -q --color color.y4m --depth png/depth_ --output s.y4m 2> err.txt && "
                   "grep -q 'depthup: warning: from frame 0 the colour input holds 3 frames and the depth input 2: "
                   "the run takes 2' err.txt && test $(grep -c FRAME s.y4m) = 2"},
         }) {
        const ToolRun run = p.shell(route.script);
        // A script's status carries its cmp, grep and test results as well as the tool's own, so 0
        // covers all of them. Both outputs are printed because a failing cmp reports on standard
        // output.
        EXPECT_EQ(run.exitStatus, 0) << route.what << "\n" << run.err << run.out;
    }
}

TEST(CommandLineRun, MistakesAreRefusedBeforeAnyFrame)
{
    Pipes p("direct-refused");
    const std::string d = "depthup: error: ";
    struct Case {
        std::string script, message;
    };
    // The parameter file a.txt names the streams x, y and z, which do not exist; the message about
    // giving both forms shows that the arguments are checked before the streams are opened.
    // --write-params on a pipe is refused because the count would be known only after the last
    // frame, while depth.y4m as its target would replace an input.
    const std::vector<Case> cases = {
        {"$D --color color.y4m --depth depth.y4m",
         d + "a run without a parameter file needs --color, --depth and --output; --output is missing"},
        {"$D --color color.y4m --depth depth.y4m --output o.y4m " + p.parameters("a.txt", "x", "y", "z"),
         d + "give a parameter file or --color, --depth and --output, not both"},
        {"$D --support 2 " + p.parameters("b.txt", "color.y4m", "depth.y4m", "o.y4m"),
         d
             + "--support is for a run without a parameter file (with --color, --depth and --output); the parameter "
               "file holds that value"},
        {"$D --color - --depth - --output o.y4m < depth.y4m",
         d + "the colour and the depth cannot both be standard input (-)"},
        {"$D --color c.yuv --depth depth.y4m --output o.y4m",
         d + "the colour stream c.yuv is raw 4:2:0 with no header: give its size with --size WxH"},
        {"$D --color color.y4m --depth depth.y4m --output o.y4m --size 64by48",
         d + "--size needs a size WIDTHxHEIGHT, not 64by48"},
        {"$D --color color.y4m --depth depth.y4m --output o.y4m --write-params depth.y4m",
         d + "--write-params depth.y4m names depth.y4m, a stream of the run"},
        {"$D --color - --depth /dev/fd/3 --output o.y4m --write-params w.txt < color.y4m 3< <(cat depth.y4m)",
         d
             + "--write-params needs the number of frames, which a stream read from a pipe shows only at its end: "
               "give --count"},
        {"$D --color nothing_ --depth depth.y4m --output o.y4m",
         d + "colour frame nothing_0000.png: No such file or directory"},
    };
    // Read before the loop, since one case names depth.y4m as the file to write.
    const std::string depth = readFileBytes(p.dir / "depth.y4m");
    for (const Case &k : cases) {
        const ToolRun run = p.shell(k.script);
        // All these cases share status 2, the one for a run refused before its first frame.
        EXPECT_EQ(run.exitStatus, 2) << k.script << "\n" << run.err;
        EXPECT_NE(run.err.find(k.message), std::string::npos) << k.script << "\n" << run.err;
        EXPECT_FALSE(fileExists(p.dir / "o.y4m")) << k.script;
        // A refused run must not leave a parameter file either, as it would describe a run that
        // did not take place.
        EXPECT_FALSE(fileExists(p.dir / "w.txt")) << k.script;
    }
    // Shows that the refusal came before depth.y4m was opened for writing; a check made after that
    // would already have emptied it.
    EXPECT_TRUE(readFileBytes(p.dir / "depth.y4m") == depth);
}

}  // namespace
