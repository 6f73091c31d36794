// Every bad input end to end through the built tool: the exit status, the
// message naming the file or value, and what is left on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "io/frame_loader.h"
#include "support/paths.h"
#include "support/png_bytes.h"
#include "support/test_files.h"
#include "support/tiny_sequence.h"

namespace fs = std::filesystem;

namespace {

// --- The scene: frames 7, 8 and 9 of 32 x 32, factor 1 ---

constexpr int32_t side = 32;
// The frame numbers that the scene's parameters ask for: first frame 7, three frames.
const std::vector<int32_t> allFrames = {7, 8, 9};
// What is left when frame 8 alone fails.
const std::vector<int32_t> allButEight = {7, 9};

// The fourteen values in the order of the parameter file: colour, depth and output prefix, first
// frame, number of frames, colour width and height, depth width and height, depth levels, support
// size, sigma I, sigma S and relaxation. Equal colour and depth sizes give the factor 1.
std::vector<std::string> goodValues(const TinySequence &s)
{
    return {s.dir / "c_", s.dir / "d_", s.dir / "o_", "7", "3", "32", "32", "32", "32", "256", "1", "10", "2", "3"};
}

using Prepare = std::function<void(TinySequence &)>;

// The good parameter file with some values replaced. The keys count from 1, as the tool's messages
// do, so {5, "three"} changes the number of frames.
Prepare withValues(std::map<int, std::string> changes)
{
    // Captured by value, since the returned function runs long after this call has ended.
    return [changes](TinySequence &s) {
        auto values = goodValues(s);
        for (const auto &[n, text] : changes)
            values[size_t(n) - 1] = text;
        writeTextFile(s.dir / "p.txt", parameterText(values));
    };
}

// For faults that lie between the values or inside a token, `edit` gets the whole text of the good
// file and returns what is to be written.
Prepare withText(std::function<std::string(const std::string &good)> edit)
{
    return [edit](TinySequence &s) { writeTextFile(s.dir / "p.txt", edit(parameterText(goodValues(s)))); };
}

// The good file cut right after value n's delimiter.
Prepare endingAfterValue(int n)
{
    return [n](TinySequence &s) {
        const auto values = goodValues(s);
        std::string text;
        for (int i = 1; i <= n; ++i)
            text += values[size_t(i) - 1] + (i == n ? " " : " \tcomment\n");
        writeTextFile(s.dir / "p.txt", text);
    };
}

// ASSERT_TRUE leaves only this lambda when it fails; the case then runs on, with the failure
// recorded.
Prepare withFrame(const std::string &name, const cv::Mat &image)
{
    return [name, image](TinySequence &s) { ASSERT_TRUE(cv::imwrite(s.dir / name, image)); };
}

// Rewrites a file of the scene from its old bytes, which are read before the write replaces them;
// `bytes` may ignore them, or cut them short as the truncated PNG does.
Prepare withFile(const std::string &name, std::function<std::string(const std::string &old)> bytes)
{
    return [name, bytes](TinySequence &s) {
        const std::string old = readFileBytes(s.dir / name);
        writeTextFile(s.dir / name, bytes(old));
    };
}

// What stands at a path, to show that a failed frame leaves it alone.
std::string describe(const std::string &path)
{
    // lstat looks at the link itself. Following it would lead the /dev/full case into a device
    // that yields zeros without end.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "nothing";
    if (S_ISDIR(st.st_mode))
        return "a directory";
    if (S_ISLNK(st.st_mode))
        return "a link to " + fs::read_symlink(path).string();
    // The content is part of the description, so that an overwritten file shows up as a change.
    return "a file holding '" + readFileBytes(path) + "'";
}

// One bad or unusual input: how to bring it about, how the tool is run, and what must be seen
// afterwards. The defaults describe a plain run on p.txt with no frame written.
struct Case {
    const char *what;
    // Null means that the good scene stays as it is, as for the missing parameter file, where only
    // the name passed to the tool is wrong.
    Prepare prepare;  // after the frames and a good p.txt are written
    // 0 when every frame is written, 1 when frames failed but the run went on, 2 when the run was
    // refused before its first frame.
    int status;
    std::vector<std::string> err;       // each on standard error; @ is the scratch directory
    std::vector<int32_t> written = {};  // frames written whole; at the others nothing changes
    std::string out = "";               // on standard output
    std::string parameterFile = "p.txt";
    bool unprivileged = false;   // root, who writes anywhere, runs the tool as nobody
    // A 32 x 32 frame at three bytes a pixel takes 3072 bytes, more than the 2500 that the limit
    // allows.
    bool fileSizeLimit = false;  // frames larger than the process may write
    // A further check for what the other fields cannot express, run last while the scratch
    // directory still exists.
    std::function<void(const TinySequence &)> after = nullptr;
};

// Puts the scratch directory in place of every @. The search starts again from the front after
// each replacement, so `dir` itself must hold no @.
std::string atDirectory(std::string text, const std::string &dir)
{
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, dir);
    return text;
}

// Runs the tool once per row of the table, each time in a scene of its own, and compares exit
// status, messages and output files with the row. Cases with status 0 belong here too: they mark
// how far the tool's tolerance must reach, next to the inputs just beyond it.
TEST(BadInputs, EachIsRefusedClearlyAndLeavesTheRightFiles)
{
    const std::vector<Case> cases = {
        // The parameter file.
        {"missing parameter file",
         nullptr,
         2,
         {"depthup: error: cannot open parameter file @/absent.txt: No such file or directory"},
         {},
         "",
         "absent.txt"},
        {"parameter file is a directory",
         [](TinySequence &s) { fs::create_directory(s.dir / "params.d"); },
         2,
         {"depthup: error: cannot read parameter file @/params.d: Is a directory"},
         {},
         "",
         "params.d"},
        {"empty parameter file",
         withText([](const std::string &) { return ""; }),
         2,
         {"depthup: error: @/p.txt: line 1: value 1 (colour frame prefix) is missing"}},
        {"ends after value 1",
         endingAfterValue(1),
         2,
         {"@/p.txt: line 1: value 2 (depth frame prefix) is missing: the file ends after value 1 (colour frame "
          "prefix)"}},
        {"ends after value 9",
         endingAfterValue(9),
         2,
         {"@/p.txt: line 9: value 10 (depth levels) is missing: the file ends after value 9 (depth height)"}},
        {"the last value ends at the end of the file", endingAfterValue(14), 0, {}, allFrames},
        {"values without comments, each ended by its line end",
         withText([](std::string t) {
             // The nine characters are the space, the tab and the word; what remains is each value
             // directly followed by its line end.
             for (size_t at; (at = t.find(" \tcomment")) != std::string::npos;)
                 t.erase(at, 9);
             return t;
         }),
         0,
         {},
         allFrames},
        {"comment lines and blank lines between the values",
         withText([](std::string t) { return "# frames\n\n" + t.replace(t.find("\n") + 1, 0, "  # depth\n\n"); }),
         0,
         {},
         allFrames},
        {"a word for a number",
         withValues({{5, "three"}}),
         2,
         {"depthup: error: @/p.txt: line 5: value 5 (number of frames) 'three' is not a number"}},
        {"a line starting with a space",
         withText([](std::string t) { return t.replace(t.find("\n32 "), 1, "\n "); }),
         2,
         {"@/p.txt: line 6: value 6 (colour width) is empty: its line starts with a space or a tab"}},
        {"prefix of 259 characters is read whole",
         [](TinySequence &s) {
             // Repeated slashes in a path count as one, so the padded prefix still leads to the
             // same frames. For a directory path of 20 characters it takes 237 slashes to reach
             // 259, the longest value accepted; the next case is one character longer.
             const std::string tail = "c_";
             const std::string padded = s.dir.path + std::string(259 - s.dir.path.size() - tail.size(), '/') + tail;
             withValues({{1, padded}})(s);
         },
         0,
         {},
         allFrames},
        {"token of 260 characters",
         withValues({{2, std::string(260, 'd')}}),
         2,
         {"@/p.txt: line 2: value 2 (depth frame prefix) is longer than 259 characters"}},
        {"binary garbage (an image given as parameter file)",
         [](TinySequence &s) { writeTextFile(s.dir / "p.txt", readFileBytes(s.dir / "c_0007.png")); },
         2,
         {"@/p.txt: line 3: value 3 (output frame prefix) contains a NUL byte"}},
        {"NUL byte inside a value",
         withText([](std::string t) { return t.replace(t.find("7 \t"), 1, std::string("7\0", 2)); }),
         2,
         {"@/p.txt: line 4: value 4 (first frame) contains a NUL byte"}},
        {"NUL byte inside a comment is skipped",
         withText([](std::string t) { return t.replace(t.find("7 \tcomment"), 10, std::string("7 \t\0c", 5)); }),
         0,
         {},
         allFrames},
        {"CRLF line ends",
         withText([](std::string t) {
             // The insertion moves the line end to at + 1, so the search has to go on at at + 2; a
             // smaller step would find the same line end again.
             for (size_t at = 0; (at = t.find('\n', at)) != std::string::npos; at += 2)
                 t.insert(at, "\r");
             return t;
         }),
         0,
         {},
         allFrames},
        {"negative size",
         withValues({{7, "-5"}}),
         2,
         {"depthup: error: value 7 (colour height) is -5; it must be at least 1"}},
        {"size just above 32 bits",
         withValues({{6, "2147483648"}}),
         2,
         {"depthup: error: @/p.txt: line 6: value 6 (colour width) '2147483648' is outside the 32-bit integer range"}},
        {"size far above 32 bits",
         withValues({{8, "99999999999"}}),
         2,
         {"@/p.txt: line 8: value 8 (depth width) '99999999999' is outside the 32-bit integer range"}},
        {"zero sizes",
         withValues({{6, "0"}, {7, "0"}, {8, "0"}, {9, "0"}}),
         2,
         {"value 6 (colour width) is 0; it must be at least 1", "value 7 (colour height) is 0",
          "value 8 (depth width) is 0", "value 9 (depth height) is 0"}},
        {"factor 0",
         withValues({{8, "65"}}),
         2,
         {"depthup: error: colour width 32 is less than half of depth width 65: the upsampling factor would be 0"}},
        {"640 with 256",
         withValues({{6, "640"}, {7, "480"}, {8, "256"}, {9, "192"}}),
         2,
         {"depth width 256 does not fit colour width 640: with the factor 3 (their ratio rounded) the last depth "
          "column lands on colour column 765, beyond 639"}},
        {"640 with 250",
         withValues({{6, "640"}, {7, "480"}, {8, "250"}, {9, "160"}}),
         2,
         {"the last depth column lands on colour column 747, beyond 639"}},
        {"relatively taller depth frame",
         withValues({{6, "640"}, {7, "480"}, {8, "320"}, {9, "300"}}),
         2,
         {"depth height 300 does not fit colour height 480: with the factor 2 (from the widths) the last depth "
          "row lands on colour row 598, beyond 479"}},
        {"sigmas of 0",
         withValues({{12, "0"}, {13, "0"}}),
         2,
         {"value 12 (sigma I) is 0; it must be above 0", "value 13 (sigma S) is 0; it must be above 0"}},
        {"negative sigmas",
         withValues({{12, "-1"}, {13, "-20"}}),
         2,
         {"value 12 (sigma I) is -1; it must be above 0", "value 13 (sigma S) is -20; it must be above 0"}},
        {"relaxation 0", withValues({{14, "0"}}), 2, {"value 14 (relaxation) is 0; it must be at least 1"}},
        {"negative relaxation", withValues({{14, "-4"}}), 2, {"value 14 (relaxation) is -4; it must be at least 1"}},
        {"no depth levels", withValues({{10, "0"}}), 2, {"value 10 (depth levels) is 0; it must be at least 1"}},
        {"depth samples at or above the depth levels are run, with a warning",
         withValues({{10, "48"}}),
         0,
         {"depthup: warning: frame 8: depth sample 48 is at or above the 48 depth levels (value 10), so its votes "
          "are dropped; said once per run"},
         allFrames},
        {"support size 0 is run, with a warning",
         withValues({{11, "0"}}),
         0,
         {"depthup: warning: value 11 (support size) is 0: no vote reaches a pixel between the depth samples, so "
          "the output is the sample grid alone"},
         allFrames},
        {"support table too large to allocate",
         withValues({{11, "2147483647"}}),
         2,
         {"value 11 (support size) 2147483647 is too large: its spatial weight table of 42949672941 x "
          "42949672941 entries"}},
        {"buffers beyond 32 bits",
         withValues({{6, "65536"}, {7, "65536"}, {8, "32768"}, {9, "32768"}}),
         2,
         {"colour frame 65536 x 65536 is too large: a plane of 32-bit values would take 17179869184 bytes"}},

        // The frames: a bad one is skipped, the run goes on.
        {"missing colour frame",
         [](TinySequence &s) { fs::remove(s.dir / "c_0008.png"); },
         1,
         {"depthup: error: colour frame @/c_0008.png: No such file or directory", "depthup: error: frame 8 skipped",
          "depthup: 2 frames written, 1 failed"},
         allButEight},
        {"one frame left",
         [](TinySequence &s) { fs::remove(s.dir / "c_0007.png"), fs::remove(s.dir / "d_0009.png"); },
         1,
         {"depthup: error: depth frame @/d_0009.png: No such file or directory", "depthup: 1 frame written, 2 failed"},
         {8}},
        {"frame name is a directory",
         [](TinySequence &s) { fs::remove(s.dir / "d_0008.png"), fs::create_directory(s.dir / "d_0008.png"); },
         1,
         {"depthup: error: depth frame @/d_0008.png: Is a directory"},
         allButEight},
        {"empty frame file",
         withFile("c_0008.png", [](const std::string &) { return ""; }),
         1,
         {"depthup: error: colour frame @/c_0008.png: an empty file"},
         allButEight},
        {"not a PNG",
         withFile("c_0008.png", [](const std::string &) { return "GIF89a, or so it says"; }),
         1,
         {"depthup: error: colour frame @/c_0008.png: not a decodable image"},
         allButEight},
        {"truncated PNG",
         withFile("d_0008.png", [](const std::string &old) { return old.substr(0, old.size() / 2); }),
         1,
         {"depthup: error: depth frame @/d_0008.png: not a decodable image"},
         allButEight},
        {"colour PNG claiming more pixels than its bytes can hold",
         withFile("c_0008.png", [](const std::string &) { return rawPng(30000, 30000, 8, 2, std::string(100, '\0')); }),
         1,
         {"depthup: error: colour frame @/c_0008.png: a PNG whose 111 bytes of compressed pixels cannot hold its "
          "30000 x 30000 pixels"},
         allButEight},
        {"colour frame smaller than the parameter file's",
         withFrame("c_0008.png", cv::Mat(side, side - 1, CV_8UC3, cv::Scalar(1, 2, 3))),
         1,
         {"depthup: error: @/c_0008.png is 31x32, smaller than the 32x32 of the parameter file"},
         allButEight},
        {"depth frame smaller than the parameter file's",
         withFrame("d_0008.png", cv::Mat(side - 1, side, CV_8UC1, cv::Scalar(48))),
         1,
         {"depthup: error: @/d_0008.png is 32x31, smaller than the 32x32 of the parameter file"},
         allButEight},
        {"16-bit depth frame",
         withFrame("d_0008.png", cv::Mat(side, side, CV_16UC1, cv::Scalar(48 * 256))),
         1,
         {"depthup: error: depth frame @/d_0008.png is 16-bit, but the run's depth frames are 8-bit (as its first "
          "frame)"},
         allButEight},
        {"16-bit colour frame keeps its high byte",
         withFrame("c_0008.png", cv::Mat(side, side, CV_16UC3, cv::Scalar(100, 20000, 65535))),
         0,
         {},
         allFrames},
        {"grey colour frame", withFrame("c_0008.png", cv::Mat(side, side, CV_8UC1, cv::Scalar(77))), 0, {}, allFrames},
        {"RGBA colour frame",
         withFrame("c_0008.png", cv::Mat(side, side, CV_8UC4, cv::Scalar(1, 2, 3, 0))),
         0,
         {},
         allFrames},
        {"palette colour frame",
         withFile("c_0008.png",
                  [](const std::string &) {
                      // Columns alternate between the two palette entries. The output is still
                      // compared with the expected frame 8, so these stripes must not show in it.
                      return palettePng(side, side, {{255, 0, 0}, {0, 0, 255}}, [](int, int x) { return x % 2; });
                  }),
         0,
         {},
         allFrames},
        {"palette depth frame of grey entries",  // depth 48 is what frame 8 is expected to hold
         withFile("d_0008.png",
                  [](const std::string &) {
                      // Every pixel takes entry 1, the grey 48; entry 0 is there only to make the
                      // index differ from the value.
                      return palettePng(side, side, {{0, 0, 0}, {48, 48, 48}}, [](int, int) { return 1; });
                  }),
         0,
         {},
         allFrames},

        // The output frames.
        {"missing output directory",
         [](TinySequence &s) { withValues({{3, s.dir / "missing/o_"}})(s); },
         2,
         {"depthup: error: cannot write the output frames in @/missing: No such file or directory"}},
        {"output directory is a file",
         [](TinySequence &s) { writeTextFile(s.dir / "file", ""), withValues({{3, s.dir / "file/o_"}})(s); },
         2,
         {"depthup: error: cannot write the output frames in @/file: Not a directory"}},
        {"read-only output directory",
         [](TinySequence &s) {
             fs::create_directory(s.dir / "ro");
             // The write bit is what goes. Reading and searching stay allowed to the owner, so
             // that the check after the run can list the directory.
             fs::permissions(s.dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
             withValues({{3, s.dir / "ro/o_"}})(s);
         },
         2,
         {"depthup: error: cannot write the output frames in @/ro: Permission denied"},
         {},
         "",
         "p.txt",
         true,
         false,
         [](const TinySequence &s) { EXPECT_TRUE(fs::is_empty(s.dir / "ro")); }},
        {"output name is a directory",
         [](TinySequence &s) { fs::create_directory(s.dir / "o_0008.ppm"); },
         1,
         {"depthup: error: cannot create @/o_0008.ppm: Is a directory"},
         allButEight,
         "(ppmWriteFileRGB) Can't open file named '@/o_0008.ppm' for writing\n"},
        {"output name links to a full device",
         [](TinySequence &s) { fs::create_symlink("/dev/full", s.dir / "o_0008.ppm"); },
         1,
         {"depthup: error: writing @/o_0008.ppm failed: No space left on device"},
         allButEight},
        {"an old file is replaced by a complete frame",
         [](TinySequence &s) { writeTextFile(s.dir / "o_0008.ppm", "an old frame"); },
         0,
         {},
         allFrames},
        {"an old file stays when its frame cannot be written whole",
         [](TinySequence &s) { writeTextFile(s.dir / "o_0008.ppm", "an old frame"); },
         1,
         {"depthup: error: writing @/o_0008.ppm failed: File too large", "depthup: 0 frames written, 3 failed"},
         {},
         "",
         "p.txt",
         false,
         true},
    };

    // The order within a case matters: good files, then the change, then the record of what stands
    // there, then the run.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // A new scene for each case, so nothing that one case damages or leaves behind can reach
        // the next.
        TinySequence s("bad-inputs", side, side, 7, 3);
        s.writeParameters();
        if (k.prepare)
            k.prepare(s);
        // Recorded after `prepare`, because some cases put an old file, a directory or a link
        // under an output name, and a failed frame must leave exactly that.
        std::map<int32_t, std::string> before;
        for (int32_t n : allFrames)
            before[n] = describe(s.dir / TinySequence::framePath("o_", n, "ppm"));

        // A parameterFile other than p.txt may name a directory or nothing at all; the good p.txt
        // then lies unused beside it.
        const std::string parameters = s.dir / k.parameterFile;
        // A file size limit below one frame but above the tool's messages; the
        // signal it raises is ignored, so the write fails with EFBIG instead.
        const ToolRun run = k.fileSizeLimit
                              ? runTool("/bin/sh", {"-c", "trap '' XFSZ; exec prlimit --fsize=2500 \"$0\" \"$@\"",
                                                    depthupBinary(), parameters})
                          : k.unprivileged && geteuid() == 0
                              ? runTool("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                                             depthupBinary(), parameters})
                              : runTool(depthupBinary(), {parameters});

        EXPECT_EQ(run.exitStatus, k.status) << run.err;
        // Each message is searched for on its own, so neither their order nor additional output is
        // checked. A case with an empty list makes no claim about standard error.
        for (const auto &message : k.err) {
            EXPECT_NE(run.err.find(atDirectory(message, s.dir.path)), std::string::npos)
                << "wanted: " << atDirectory(message, s.dir.path) << "\ngot:\n"
                << run.err;
        }
        if (!k.out.empty()) {
            EXPECT_NE(run.out.find(atDirectory(k.out, s.dir.path)), std::string::npos) << run.out;
        }
        // Status 2 means refused before any work, and the per-frame heading on standard output
        // would show that processing had begun.
        if (k.status == 2) {
            EXPECT_EQ(run.out.find("Per frame"), std::string::npos) << "a refused run processes nothing";
        }
        for (int32_t n : allFrames) {
            const std::string name = s.dir / TinySequence::framePath("o_", n, "ppm");
            // Frames listed as written must match the expected bytes in full; for the others, what
            // stood under the name before the run must stand there still.
            if (std::count(k.written.begin(), k.written.end(), n)) {
                EXPECT_EQ(readFileBytes(name), s.expectedFrame(n)) << "frame " << n;
            } else {
                EXPECT_EQ(describe(name), before[n]) << "frame " << n;
            }
        }
        // Searched through all subdirectories, since some cases send the output elsewhere, and
        // done for successful runs as well as failed ones.
        for (const auto &entry : fs::recursive_directory_iterator(s.dir.path))
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
        if (k.after)
            k.after(s);
    }
}

// What the decoder makes of the frame kinds that are accepted, and the one
// that is not.
TEST(BadInputs, DecodedPixelsStayMeaningful)
{
    // PNG loses nothing, so whatever differs after decoding is the decoder's doing. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value.
    auto encoded = [](const cv::Mat &image) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(cv::imencode(".png", image, bytes));
        return bytes;
    };
    auto bytesOf = [](const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // Reads a pixel of the first row. An image that failed to decode gives black instead of an
    // access outside the data, and its error text is printed with the failed type check.
    auto colourAt = [](const DecodedFrame &f, int x) {
        EXPECT_EQ(f.image.type(), CV_8UC3) << f.error;
        return f.image.empty() ? cv::Vec3b() : f.image.at<cv::Vec3b>(0, x);
    };

    // The second pixel is the one checked: its single grey value has to appear in all three
    // channels.
    const cv::Mat grey = (cv::Mat_<uint8_t>(1, 2) << 0, 201);
    EXPECT_EQ(colourAt(decodeFrameBytes("g", encoded(grey), FrameKind::color), 1), cv::Vec3b(201, 201, 201));

    cv::Mat rgba(1, 1, CV_8UC4, cv::Scalar(10, 20, 30, 0));  // fully transparent: alpha is dropped, not applied
    EXPECT_EQ(colourAt(decodeFrameBytes("a", encoded(rgba), FrameKind::color), 0), cv::Vec3b(10, 20, 30));

    // Palette entries are written as R, G, B while OpenCV holds B, G, R, so the entry 0, 128, 7
    // must come back as 7, 128, 0.
    const std::string palette = palettePng(2, 1, {{255, 0, 0}, {0, 128, 7}}, [](int, int x) { return x; });
    const DecodedFrame paletteColour = decodeFrameBytes("p", bytesOf(palette), FrameKind::color);
    EXPECT_EQ(colourAt(paletteColour, 0), cv::Vec3b(0, 0, 255));  // B, G, R
    EXPECT_EQ(colourAt(paletteColour, 1), cv::Vec3b(7, 128, 0));

    // As a depth frame, a palette image whose entry is grey must become one channel holding the
    // entry's value, 173, and not the index 0.
    const std::string greyPalette = palettePng(1, 1, {{173, 173, 173}}, [](int, int) { return 0; });
    const DecodedFrame paletteDepth = decodeFrameBytes("q", bytesOf(greyPalette), FrameKind::depth);
    // Asserted before the pixel is read, because at<uint8_t> on an empty image or one of another
    // type would read the wrong memory.
    ASSERT_EQ(paletteDepth.image.type(), CV_8UC1) << paletteDepth.error;
    EXPECT_EQ(paletteDepth.image.at<uint8_t>(0, 0), 173);

    // Each sample keeps its high byte. The last one tells cutting from rounding: 0x00ff must give
    // 0, where scaling to 8 bits with rounding would give 1.
    cv::Mat deep(1, 1, CV_16UC3, cv::Scalar(0x1234, 0xabcd, 0x00ff));
    EXPECT_EQ(colourAt(decodeFrameBytes("c16", encoded(deep), FrameKind::color), 0), cv::Vec3b(0x12, 0xab, 0x00));

    // 16-bit grey depth is the value as it stands; 16-bit colour depth has no one value.
    const DecodedFrame deepDepth = decodeFrameBytes("d16.png", encoded(cv::Mat(1, 1, CV_16UC1, cv::Scalar(0x3001))),
                                                    FrameKind::depth);
    ASSERT_EQ(deepDepth.image.type(), CV_16UC1) << deepDepth.error;
    EXPECT_EQ(deepDepth.image.at<uint16_t>(0, 0), 0x3001);
    const DecodedFrame deepColourDepth = decodeFrameBytes(
        "dc16.png", encoded(cv::Mat(1, 1, CV_16UC3, cv::Scalar(1, 2, 3))), FrameKind::depth);
    // A refused frame is an empty image together with a text saying why; both are checked.
    EXPECT_TRUE(deepColourDepth.image.empty());
    EXPECT_EQ(deepColourDepth.error,
              "a 16-bit image with colour or alpha; a 16-bit depth frame must be a grey PNG or PGM");
}

// --- Interruption ---

pid_t startQuietly(const std::vector<std::string> &args)
{
    // Starts the tool without waiting for it and returns its process id, or -1 if fork fails. The
    // caller has to collect the process with waitpid.
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard output and standard error both go to /dev/null, so forty runs do not clutter
        // the test's own output.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // execv finds the end of the arguments by this null pointer. The strings belong to `args`,
        // which stays alive in the child until the program is replaced.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and buffered output that the
        // child inherited from the test; 127 is the status shells use for a command that cannot be
        // run.
        _exit(127);
    }
    return pid;
}

bool holdsTemporary(const std::string &dir)
{
    // A directory that cannot be opened gives an empty listing through the error code, and so
    // counts as holding no temporary file.
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator(dir, ignored))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos)
            return true;
    return false;
}

// Kills runs at spread-out moments and at moments a frame is seen being
// written; wherever the signal lands, only whole frames stand under final
// names, in order, and no temporary file is left.
TEST(BadInputs, InterruptionLeavesOnlyCompleteFrames)
{
    // These sizes replace the 32 x 32 of goodValues, and the frames are numbered from 0 to 11.
    constexpr int32_t W = 640, H = 480, count = 12;
    TinySequence s("interrupt", W, H, 0, count);
    // Gives a run its own output directory and parameter file, while all runs read the same input
    // frames. The indices count from 0 here: values[2] is value 3, the output prefix, and
    // values[5] to values[8] are the two widths and heights.
    auto parametersFor = [&](const std::string &run) {
        fs::create_directory(s.dir / run);
        auto values = goodValues(s);
        values[2] = s.dir / (run + "/o_");
        values[3] = "0", values[4] = std::to_string(count);
        values[5] = values[7] = std::to_string(W);
        values[6] = values[8] = std::to_string(H);
        writeTextFile(s.dir / (run + ".txt"), parameterText(values));
        return s.dir / (run + ".txt");
    };

    // A whole run sets the time scale, so the timed kills spread over the
    // run on any machine and under any sanitizer.
    const auto start = std::chrono::steady_clock::now();
    // Besides giving the duration, this run shows that the scene succeeds when nobody interrupts
    // it; without that the rest would prove nothing.
    const ToolRun whole = runTool(depthupBinary(), {parametersFor("whole")});
    const auto duration = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(whole.exitStatus, 0) << whole.err;

    // `killed` counts the runs ended by the signal, `killedWhileWriting` those in which a
    // temporary file was seen before the signal was sent.
    int killed = 0, killedWhileWriting = 0, attempt = 0;
    for (int signalNumber : {SIGINT, SIGTERM}) {
        // Twenty runs for each signal: the first ten are timed, the other ten wait for a temporary
        // file. `attempt` goes on counting across the signals, so each run has its own directory.
        for (int moment = 0; moment < 20; ++moment, ++attempt) {
            const std::string run = "run" + std::to_string(attempt);
            const pid_t pid = startQuietly({depthupBinary(), parametersFor(run)});
            ASSERT_GT(pid, 0);
            int status = 0;
            // True once waitpid has collected the process, which only the polling loop can do
            // before the signal.
            bool ended = false;
            if (moment < 10) {
                // Aims at the middle of each tenth of the whole run: moment 0 at 5 percent of its
                // duration, moment 9 at 95 percent.
                std::this_thread::sleep_for(duration * (moment + 0.5) / 10);
            } else {
                // The signal goes as soon as a temporary file is seen.
                while (!(ended = waitpid(pid, &status, WNOHANG) == pid) && !holdsTemporary(s.dir / run))
                    std::this_thread::yield();
                // Adds 1 only if the loop ended on the sight of a temporary file and not because
                // the run was over.
                killedWhileWriting += !ended;
            }
            // A collected process id may already belong to another process, so it must not be
            // signalled. One that has finished but is not yet collected still holds its id, and
            // the signal does nothing to it.
            if (!ended) {
                kill(pid, signalNumber);
                waitpid(pid, &status, 0);
            }
            // An interrupted tool must end by the signal itself, not by an exit status of its own.
            // The only other outcome allowed is a run that finished with status 0 before the
            // signal arrived.
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), signalNumber) << run;
                ++killed;
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run << " status " << status;
            }
            // Everything in the output directory is gathered, so that a temporary file or any
            // other leftover enters the count below.
            std::set<std::string> names;
            for (const auto &entry : fs::directory_iterator(s.dir / run))
                names.insert(entry.path().filename().string());
            // n becomes the length of the unbroken row of frames from 0 on, each compared byte for
            // byte. With frames 0, 1 and 3 present, n stops at 2 while there are 3 names, so a gap
            // fails the size check just as a leftover does.
            int32_t n = 0;
            for (; n < count && names.count(TinySequence::framePath("o_", n, "ppm")); ++n)
                EXPECT_EQ(readFileBytes(s.dir / (run + "/" + TinySequence::framePath("o_", n, "ppm"))),
                          s.expectedFrame(n))
                    << run << " frame " << n;
            EXPECT_EQ(names.size(), size_t(n)) << run << ": only the frames 0 to " << n - 1 << " may stand";
        }
    }
    // Were every run to finish before its signal, the checks above would pass without having
    // tested an interruption; these two counts rule that out.
    EXPECT_GT(killed, 0) << "no run was interrupted";
    EXPECT_GT(killedWhileWriting, 0) << "no run was interrupted while writing";
}

}  // namespace
