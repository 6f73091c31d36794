// Frame sources and sinks: Y4M headers, .yuv and .y4m streams, 16-bit
// depth files, the numbered output formats, and their bad inputs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "io/frame_sink.h"
#include "io/frame_source.h"
#include "io/ppm_writer.h"
#include "io/y4m_header.h"
#include "io/yuv_to_bgr.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// --- Y4M headers ---

Y4mHeader parsed(const std::string &text, std::string *error)
{
    Y4mHeader header;
    // Tests reuse one error string across several calls, so a reason left by an earlier header
    // must not pass for this one's. An empty string after the call then means success.
    error->clear();
    // On a refusal the length is forced to 0, so that the returned header cannot look usable to a
    // caller that reads only its fields.
    if (!parseY4mHeader(reinterpret_cast<const uint8_t *>(text.data()), text.size(), &header, error))
        header.length = 0;
    return header;
}

TEST(Y4mHeader, TagsAreReadAndTheDefaultFormatIs420)
{
    std::string error;
    const std::string line = "YUV4MPEG2 W1920 H1080 F30000:1001 Ip A1:1 C420mpeg2 XYSCSS=420MPEG2\n";
    // The FRAME line behind the header must not be counted. The length check below expects exactly
    // the bytes up to and including the header's own line feed, which is where the first frame
    // begins.
    Y4mHeader h = parsed(line + "FRAME\n", &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(h.width, 1920);
    EXPECT_EQ(h.height, 1080);
    EXPECT_EQ(h.rateNumerator, 30000);
    EXPECT_EQ(h.rateDenominator, 1001);
    EXPECT_EQ(h.colorTag, "C420mpeg2");
    EXPECT_EQ(h.length, line.size());

    // H stands before W here, so the tags must be accepted in either order. With no C tag the
    // header reports C420jpeg, as if that tag had been written.
    h = parsed("YUV4MPEG2 H2 W4\n", &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(h.colorTag, "C420jpeg");
    EXPECT_EQ(h.rateNumerator, 0) << "no F tag: no frame rate";

    // The byte counts are for one 4 x 2 frame. 4:2:0 has 8 luma samples and two chroma planes of 2
    // x 1, 12 samples in all; mono has the 8 alone. Samples of 16 bits double both, to 24 and 16.
    struct Format {
        const char *tag;
        SampleLayout layout;
        int32_t bits;
        int64_t bytes;
    };
    for (const Format &f :
         {Format{"C420", SampleLayout::yuv420, 8, 12}, Format{"C420paldv", SampleLayout::yuv420, 8, 12},
          Format{"C420jpeg", SampleLayout::yuv420, 8, 12}, Format{"Cmono", SampleLayout::mono, 8, 8},
          Format{"C420p16", SampleLayout::yuv420, 16, 24}, Format{"Cmono16", SampleLayout::mono, 16, 16}}) {
        h = parsed(std::string("YUV4MPEG2 W4 H2 ") + f.tag + "\n", &error);
        ASSERT_EQ(error, "") << f.tag;
        EXPECT_EQ(h.format.layout, f.layout) << f.tag;
        EXPECT_EQ(h.format.bitsPerSample, f.bits) << f.tag;
        EXPECT_EQ(frameSampleBytes(h.format, 4, 2), f.bytes) << f.tag;
    }
}

TEST(Y4mHeader, GarbledHeadersAreRefusedWithTheReason)
{
    struct Case {
        std::string text, reason;
    };
    // Each text breaks one rule, so the exact reason can be compared. The last one gives its
    // length, 19, because a string built from the literal alone would stop at the NUL and lose the
    // line feed behind it.
    const std::vector<Case> cases = {
        {"", "not a YUV4MPEG2 stream (it must begin with \"YUV4MPEG2 \")"},
        {"YUV4MPEG W4 H2\n", "not a YUV4MPEG2 stream (it must begin with \"YUV4MPEG2 \")"},
        {"YUV4MPEG2W4 H2\n", "not a YUV4MPEG2 stream (it must begin with \"YUV4MPEG2 \")"},
        {"YUV4MPEG2 W4 H2", "the stream header ends before its line feed"},
        {"YUV4MPEG2 W4 H2 X" + std::string(5000, 'x') + "\n",
         "the stream header has no line feed in its first 4096 bytes"},
        {"YUV4MPEG2 H2\n", "the stream header has no W tag"},
        {"YUV4MPEG2 W4\n", "the stream header has no H tag"},
        {"YUV4MPEG2 W0 H2\n", "tag W0 is not valid"},
        {"YUV4MPEG2 W-4 H2\n", "tag W-4 is not valid"},
        {"YUV4MPEG2 W4x H2\n", "tag W4x is not valid"},
        {"YUV4MPEG2 W99999999999 H2\n", "tag W99999999999 is not valid"},
        {"YUV4MPEG2 W4 H2 F30\n", "tag F30 is not valid"},
        {"YUV4MPEG2 W4 H2 F30:0\n", "tag F30:0 is not valid"},
        {"YUV4MPEG2 W4 H2 C444\n", "format C444 is not supported"},
        {"YUV4MPEG2 W4 H2 C420p10\n", "format C420p10 is not supported"},
        {"YUV4MPEG2 W4 H2 Q7\n", "unknown tag Q7"},
        {"YUV4MPEG2 W4  H2\n", "the stream header has two spaces in a row"},
        {std::string("YUV4MPEG2 W4 H2 X\0\n", 19), "the stream header contains a NUL byte"},
    };
    for (const Case &k : cases) {
        std::string error;
        parsed(k.text, &error);
        // The label is cut to 40 characters because one case is over 5000 bytes long.
        EXPECT_EQ(error, k.reason) << k.text.substr(0, 40);
    }
}

TEST(Y4mHeader, FrameHeadersMayCarryParameters)
{
    // The length counts the whole header with its line feed: "FRAME Ixyz A1:1" is 15 characters,
    // so 16. A refused header gives 0 and a reason. Unlike the stream header, which must end
    // within 4096 bytes, a frame header of 10007 bytes is accepted.
    struct Case {
        std::string text;
        size_t length;
        std::string reason;
    };
    for (const Case &k :
         {Case{"FRAME\nxyz", 6, ""}, Case{"FRAME Ixyz A1:1\n", 16, ""}, Case{"FRAMES\n", 0, "no FRAME header"},
          Case{"FRAME " + std::string(10000, 'I') + "\n", 10007, ""},
          Case{std::string("FRAME I\0\n", 9), 0, "the FRAME header contains a NUL byte"},
          Case{"FRAM", 0, "no FRAME header"}, Case{"frame\n", 0, "no FRAME header"},
          Case{"FRAME Ixyz", 0, "the FRAME header ends before its line feed"}}) {
        std::string error;
        EXPECT_EQ(parseY4mFrameHeader(reinterpret_cast<const uint8_t *>(k.text.data()), k.text.size(), &error),
                  k.length)
            << k.text;
        EXPECT_EQ(error, k.reason) << k.text;
    }
    // Fed in pieces, as a pipe gives it: the header's length, and where the samples start.
    const std::string piecewise = "FRAME " + std::string(10000, 'I') + "\nsamples";
    Y4mFrameHeaderScanner scanner;
    size_t used = 0;
    // The header is 10007 bytes, so the last piece fed starts at byte 10003 and holds 4 header
    // bytes and then "sam". The scanner must take only those 4: a sum of 10010 would mean that it
    // had swallowed three bytes of samples.
    for (size_t at = 0; at < piecewise.size() && !scanner.done(); at += 7)
        used += scanner.feed(reinterpret_cast<const uint8_t *>(piecewise.data()) + at,
                             std::min<size_t>(7, piecewise.size() - at));
    EXPECT_TRUE(scanner.done());
    EXPECT_EQ(scanner.length(), 10007);
    EXPECT_EQ(used, 10007u);
}

// --- Streams on disk ---

// Frame n of a test stream: Y sample i is (n * 31 + i * 7) within the
// sample range; chroma follows with its own pattern.
std::string frameSamples(int32_t n, int32_t W, int32_t H, StreamFormat format, bool lumaOnly = false)
{
    // Dividing the frame's bytes by the bytes per sample gives the number of samples. For mono
    // that equals the luma count, so the chroma branch below is not reached.
    const int64_t samples = frameSampleBytes(format, W, H) / (format.bitsPerSample / 8);
    const int64_t luma = int64_t(W) * H;
    std::string out;
    for (int64_t i = 0; i < (lumaOnly ? luma : samples); ++i) {
        // The chroma pattern stays within 90 to 169, while luma runs on and wraps at the sample
        // range.
        const uint32_t v = i < luma ? uint32_t(n * 31 + i * 7) : uint32_t(90 + (i * 13 + n) % 80);
        if (format.bitsPerSample == 8) {
            out += char(v & 0xff);
        } else {
            // Luma times 257 keeps the 8-bit pattern in the low byte and puts a value in the high
            // byte too: 97 gives 0x6161, and 285 gives 0x11e1d, cut to 0x1e1d. Chroma is shifted
            // up instead, so 90 becomes 0x5a00. The low byte is written first, the order that raw
            // and Y4M streams are read in here.
            const uint32_t wide = i < luma ? (v * 257) & 0xffff : v << 8;
            out += char(wide & 0xff);
            out += char(wide >> 8);
        }
    }
    return out;
}

std::string yuvStream(int32_t frames, int32_t W, int32_t H, StreamFormat format = StreamFormat())
{
    // A raw stream is its frames end to end, with nothing between them and nothing that tells
    // their size or depth. A reader therefore needs both from the request.
    std::string out;
    for (int32_t n = 0; n < frames; ++n)
        out += frameSamples(n, W, H, format);
    return out;
}

std::string y4mStream(const std::string &header, int32_t frames, int32_t W, int32_t H, StreamFormat format,
                      const std::string &frameHeader = "FRAME\n")
{
    // The header is copied as given and is not checked against W, H and format. The caller must
    // keep them in step, and must end both header strings with a line feed.
    std::string out = header;
    for (int32_t n = 0; n < frames; ++n)
        out += frameHeader + frameSamples(n, W, H, format);
    return out;
}

FrameSourceRequest depthRequest(const std::string &prefix, int32_t W, int32_t H, int32_t first, int32_t count,
                                int32_t bits = 0)
{
    // With bits at 0 the request leaves the depth open: the tests expect it to come from the Y4M
    // header or the first numbered file, and to be 8 bits for a raw stream.
    return FrameSourceRequest{prefix, FrameKind::depth, W, H, first, count, bits};
}

std::string refusal(const FrameSourceRequest &request)
{
    std::string error;
    // A request that opens after all is reported here under its prefix, so a caller need only
    // compare the message that comes back.
    EXPECT_EQ(openFrameSource(request, &error), nullptr) << request.prefix;
    return error;
}

cv::Mat lumaOf(int32_t n, int32_t W, int32_t H, StreamFormat format)
{
    // Only the luma is asked for, because the copy below takes its length from this string: the
    // chroma of a full 4:2:0 frame would run past the end of the plane. A newly allocated matrix
    // has no gaps between its rows, so a single copy fills it.
    const std::string bytes = frameSamples(n, W, H, format, true);
    cv::Mat plane(H, W, format.bitsPerSample == 8 ? CV_8UC1 : CV_16UC1);
    std::memcpy(plane.data, bytes.data(), bytes.size());  // little-endian machine, as the suite runs on
    return plane;
}

bool sameImage(const cv::Mat &a, const cv::Mat &b)
{
    // Size and type are compared first because cv::norm throws when they differ. The infinity norm
    // is the largest single difference, so 0 means that every sample matches.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(StreamSources, DepthIsTheYPlaneOfTheFrameOfTheSameNumber)
{
    ScratchDirectory dir("streams-read");
    const StreamFormat yuv8{SampleLayout::yuv420, 8}, yuv16{SampleLayout::yuv420, 16}, mono16{SampleLayout::mono, 16};
    writeTextFile(dir / "d.yuv", yuvStream(5, 6, 4));
    writeTextFile(dir / "d16.yuv", yuvStream(5, 6, 4, yuv16));
    // The frame headers carry a parameter and the stream header a rate of 24:1, so this file also
    // covers finding frames behind longer headers and, at the end of the test, the reported frame
    // rate.
    writeTextFile(dir / "d.y4m", y4mStream("YUV4MPEG2 W6 H4 F24:1 C420paldv\n", 5, 6, 4, yuv8, "FRAME Ixyz\n"));
    writeTextFile(dir / "d16.y4m", y4mStream("YUV4MPEG2 W6 H4 Cmono16\n", 5, 6, 4, mono16));
    struct Case {
        const char *name;
        int32_t bits;
        StreamFormat format;
    };
    // The raw 16-bit file needs its depth in the request. The mono Y4M file states its own, and is
    // opened both without a depth and with the matching one.
    for (const Case &k : {Case{"d.yuv", 0, yuv8}, Case{"d16.yuv", 16, yuv16}, Case{"d.y4m", 0, yuv8},
                          Case{"d16.y4m", 0, mono16}, Case{"d16.y4m", 16, mono16}}) {
        std::string error;
        // The run is frames 2 to 4 of a stream that holds 0 to 4, so a source that numbered its
        // frames from the start of the run would return the wrong pattern.
        const auto source = openFrameSource(depthRequest(dir / k.name, 6, 4, 2, 3, k.bits), &error);
        ASSERT_NE(source, nullptr) << error;
        EXPECT_EQ(source->depthBits(), k.format.bitsPerSample) << k.name;
        for (int32_t n = 2; n < 5; ++n) {
            const DecodedFrame frame = source->read(n);
            ASSERT_FALSE(frame.image.empty()) << frame.error;
            EXPECT_TRUE(sameImage(frame.image, lumaOf(n, 6, 4, k.format))) << k.name << " frame " << n;
        }
        // Frame 1 is in the file, but outside the run that was asked for, and must be refused all
        // the same.
        EXPECT_NE(source->read(1).error.find("frame 1 is not one of the run's"), std::string::npos);
    }
    std::string error;
    EXPECT_EQ(openFrameSource(depthRequest(dir / "d.y4m", 6, 4, 0, 1), &error)->frameRate().numerator, 24);
}

// A pipe's read end as a name, its bytes written by a thread of its own.
struct PipeOf {
    explicit PipeOf(std::string bytes)
    {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        readEnd = ends[0];
        // Writing needs a thread of its own because a pipe holds a limited number of bytes: a
        // larger write blocks until the reader has taken some. The thread gets its own copies of
        // the bytes and the descriptor, and it alone closes the write end.
        writer = std::thread([bytes = std::move(bytes), fd = ends[1]] {
            // A reader may stop before the stream's end. Writing then raises SIGPIPE, which by
            // default ends the whole process; ignored, it leaves write to return an error that
            // ends the loop. The setting holds for the process, not just for this thread.
            signal(SIGPIPE, SIG_IGN);
            for (size_t at = 0; at < bytes.size();) {
                // A write may take fewer bytes than offered, so the loop goes on from the count it
                // returned.
                const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0)
                    break;
                at += size_t(n);
            }
            // The reader sees the end of the stream only when the write end is closed. Without
            // this a read past the last frame would wait forever.
            close(fd);
        });
    }
    ~PipeOf()
    {
        // The read end must be closed before the join. A writer still blocked on a full pipe then
        // gets an error and ends; the other way round, the join could wait for a thread that
        // nobody will wake. The tests declare the source after the pipe, so it is destroyed first.
        close(readEnd);
        writer.join();
    }
    // The name refers to the open descriptor, so it can be used only while this object lives.
    std::string name() const { return "/dev/fd/" + std::to_string(readEnd); }
    int readEnd = -1;
    std::thread writer;
};

TEST(StreamSources, APipeIsReadInOrderWithFrameHeadersOfAnyLengthAndLargerFramesCropped)
{
    ScratchDirectory dir("streams-pipe");
    const StreamFormat yuv8;
    const std::string frameHeader = "FRAME " + std::string(10000, 'X') + "\n";  // valid, however long
    const std::string depth = y4mStream("YUV4MPEG2 W6 H4 C420\n", 5, 6, 4, yuv8, frameHeader);
    writeTextFile(dir / "d.y4m", depth);
    const std::string warning = " is 6 x 4, larger than the 4 x 2 of the parameter file; only its top-left 4 x 2 "
                                "pixels are used";
    for (bool throughPipe : {false, true}) {
        PipeOf pipe(depth);
        std::string error;
        // The request is for 4 x 2 out of 6 x 4 frames, beginning at frame 2. Through the pipe,
        // frames 0 and 1 have to be read past, long headers included, since there is no seeking in
        // it.
        const auto source = openFrameSource(depthRequest(throughPipe ? pipe.name() : dir / "d.y4m", 4, 2, 2, 3),
                                            &error);
        ASSERT_NE(source, nullptr) << error;
        EXPECT_EQ(source->isSequential(), throughPipe);
        for (int32_t n = 2; n < 5; ++n) {
            const DecodedFrame frame = source->read(n);
            ASSERT_FALSE(frame.image.empty()) << frame.error;
            // The expected image is cut from the full 6 x 4 luma, because the sample pattern
            // follows the stream's own row length. Built as a 4 x 2 frame, its second row would
            // start with sample 4 instead of sample 6.
            EXPECT_TRUE(sameImage(frame.image, lumaOf(n, 6, 4, yuv8)(cv::Rect(0, 0, 4, 2)))) << n;
            // The source attaches the warning to each cropped frame; limiting it to one message is
            // left to the caller.
            EXPECT_EQ(frame.warning, "depth frame " + std::to_string(n) + warning) << "for the run to say once";
        }
        if (throughPipe) {
            // The count in the message is of the whole stream, with the two frames skipped before
            // the run: 5, not 3.
            const DecodedFrame end = source->read(5);
            EXPECT_TRUE(end.streamEnded);
            EXPECT_EQ(end.error, "depth stream " + pipe.name() + " ends after 5 frames");
        }
    }
    // Colour, and a count of every frame the input holds.
    const std::string color = y4mStream("YUV4MPEG2 W8 H6 C420\n", 3, 8, 6, yuv8);
    writeTextFile(dir / "c.y4m", color);
    std::string error;
    // A width and height of 0 take the size from the stream's header, and a count of -1 means up
    // to the end. Three frames from frame 1 on leave 2, which is what framesHeld gives.
    const auto file = openFrameSource(FrameSourceRequest{dir / "c.y4m", FrameKind::color, 0, 0, 1, -1, 0}, &error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_EQ(file->framesHeld(), 2);
    EXPECT_EQ(file->width(), 8);
    PipeOf pipe(color);
    const auto piped = openFrameSource(FrameSourceRequest{pipe.name(), FrameKind::color, 0, 0, 1, -1, 0}, &error);
    ASSERT_NE(piped, nullptr) << error;
    // A pipe's length is not known before it has been read, so the count is -1, while the size is
    // already known from the header.
    EXPECT_EQ(piped->framesHeld(), -1);
    EXPECT_EQ(piped->height(), 6);
    // The pipe can be read only forwards, so the loop takes its frames in rising order. The file
    // serves as the reference for both.
    for (int32_t n = 1; n < 3; ++n)
        EXPECT_TRUE(sameImage(piped->read(n).image, file->read(n).image)) << n;
}

// A raw stream's bytes that fit larger frames too are said once, when it is opened.
TEST(StreamSources, ARawStreamThatFitsLargerFramesIsWarnedAbout)
{
    ScratchDirectory dir("streams-raw-sizes");
    writeTextFile(dir / "d.yuv", yuvStream(1, 8, 4));  // 48 bytes: 4 frames of 4 x 2, 1 of 8 x 4
    writeTextFile(dir / "three.yuv", yuvStream(3, 4, 2));
    std::string error;
    // The warning is printed while the stream is opened, so the capture has to begin before the
    // call.
    testing::internal::CaptureStderr();
    EXPECT_NE(openFrameSource(depthRequest(dir / "d.yuv", 4, 2, 0, 4), &error), nullptr) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "depthup: warning: " + dir / "d.yuv"
                  + "'s 48 bytes are 4 frames of 4 x 2 as the run says, but also a whole number of frames of 8 x 4 "
                    "(1): a raw stream does not say its size, so check it\n");
    // 36 bytes are 3 frames of 4 x 2 and not a whole number of 8 x 4 frames. They would also hold
    // one 6 x 4 frame, but that has another shape, and no warning is expected for it.
    testing::internal::CaptureStderr();
    EXPECT_NE(openFrameSource(depthRequest(dir / "three.yuv", 4, 2, 0, 3), &error), nullptr) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(StreamSources, ColourIsConvertedByOpenCvFromTheWholeFrame)
{
    ScratchDirectory dir("streams-colour");
    const StreamFormat yuv8;
    writeTextFile(dir / "c.yuv", yuvStream(3, 8, 6));
    writeTextFile(dir / "c.y4m", y4mStream("YUV4MPEG2 W8 H6 C420\n", 3, 8, 6, yuv8));
    for (const char *name : {"c.yuv", "c.y4m"}) {
        std::string error;
        const auto source = openFrameSource(FrameSourceRequest{dir / name, FrameKind::color, 8, 6, 0, 3, 0}, &error);
        ASSERT_NE(source, nullptr) << error;
        std::string samples = frameSamples(2, 8, 6, yuv8);
        cv::Mat expected;
        // OpenCV takes I420 as one single-channel image of 3/2 the height, here 9 rows for 6, with
        // U and V behind the luma. The matrix only points at the string's bytes, so the string
        // must outlive it.
        cv::cvtColor(cv::Mat(9, 8, CV_8UC1, samples.data()), expected, cv::COLOR_YUV2BGR_I420);
        EXPECT_TRUE(sameImage(source->read(2).image, expected)) << name;
    }
}

// Every luma with every pair of chroma samples: U the chroma column, V the
// chroma row modulo 256, and each 2 x 2 block's four lumas 4 k + 0 .. 3,
// k the chroma row over 256. Into a wider image, so its row step differs.
TEST(StreamSources, TheColourConversionIsOpenCvsForEverySample)
{
    // The 16384 chroma rows are 256 values of V times 64 values of k, and the 256 columns are the
    // values of U. As k runs from 0 to 63, the lumas 4 k + 0 to 3 cover 0 to 255.
    const int W = 512, H = 512 * 64, cw = W / 2, ch = H / 2;
    cv::Mat planes(H * 3 / 2, W, CV_8UC1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            planes.at<uint8_t>(y, x) = uint8_t(4 * ((y / 2) / 256) + 2 * (y % 2) + x % 2);
    uint8_t *u = planes.ptr<uint8_t>(H), *v = u + cw * ch;
    for (int j = 0; j < ch; ++j)
        for (int i = 0; i < cw; ++i) {
            u[j * cw + i] = uint8_t(i);
            v[j * cw + i] = uint8_t(j % 256);
        }
    // The output is three pixels wider than the frame and filled with 7. A conversion that ignored
    // the row step would misplace the rows, and one that wrote past a row's end would change the
    // margin checked below.
    cv::Mat expected, wide(H, W + 3, CV_8UC3, cv::Scalar::all(7));
    cv::cvtColor(planes, expected, cv::COLOR_YUV2BGR_I420);
    yuv420ToBgr(planes.data, W, H, wide.data, ptrdiff_t(wide.step));
    EXPECT_EQ(cv::norm(wide.colRange(0, W), expected, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(wide.colRange(W, W + 3), cv::Mat(H, 3, CV_8UC3, cv::Scalar::all(7)), cv::NORM_INF), 0);
    // Rows too narrow for the wide steps: every chroma pair through the plain loop.
    cv::Mat narrow(2 * 16384 * 3 / 2, 8, CV_8UC1), narrowOut(2 * 16384, 8, CV_8UC3);
    cv::randu(narrow, 0, 256);
    // Rows of 8 pixels have 4 chroma samples, and there are 16384 chroma rows, so each chroma
    // plane holds 65536 samples, exactly one for each pair of U and V.
    uint8_t *nu = narrow.ptr<uint8_t>(2 * 16384), *nv = nu + 4 * 16384;
    // The low byte of k becomes U and the high byte V, so k = 0x1234 gives U 0x34 and V 0x12, and
    // each pair occurs once. This replaces the random chroma and leaves the random luma.
    for (int k = 0; k < 65536; ++k) {
        nu[k] = uint8_t(k % 256);
        nv[k] = uint8_t(k / 256);
    }
    cv::cvtColor(narrow, expected, cv::COLOR_YUV2BGR_I420);
    yuv420ToBgr(narrow.data, 8, 2 * 16384, narrowOut.data, ptrdiff_t(narrowOut.step));
    EXPECT_EQ(cv::norm(narrowOut, expected, cv::NORM_INF), 0);
}

TEST(StreamSources, BadStreamsAreRefusedBeforeAnyFrameNamingWhatIsWrong)
{
    ScratchDirectory dir("streams-bad");
    const StreamFormat yuv8, p16{SampleLayout::yuv420, 16};
    writeTextFile(dir / "three.yuv", yuvStream(3, 4, 2));  // 3 x 12 bytes
    writeTextFile(dir / "ragged.yuv", yuvStream(3, 4, 2) + "x");
    writeTextFile(dir / "odd.yuv", std::string(100, 0));
    // Each frame takes 9 + 12 = 21 bytes here, not the 18 of a bare FRAME line, so the file is 16
    // + 3 x 21 = 79 bytes.
    writeTextFile(dir / "three.y4m", y4mStream("YUV4MPEG2 W4 H2\n", 3, 4, 2, yuv8, "FRAME Ix\n"));
    // The header is 16 bytes and each frame 18, so a cut at byte 50 falls inside the second frame,
    // which would end at 52. Three whole frames need 70.
    writeTextFile(dir / "cut.y4m", y4mStream("YUV4MPEG2 W4 H2\n", 3, 4, 2, yuv8).substr(0, 50));
    // The bad header begins at 16 + 2 x 18 = 52. With the 12 bytes after it the file is 71 bytes,
    // more than the minimum of 70 for three frames, so the refusal must come from the header
    // itself.
    writeTextFile(dir / "garbled.y4m", y4mStream("YUV4MPEG2 W4 H2\n", 2, 4, 2, yuv8) + "FRAMEX\n" + std::string(12, 0));
    writeTextFile(dir / "p16.y4m", y4mStream("YUV4MPEG2 W4 H2 C420p16\n", 1, 4, 2, p16));
    writeTextFile(dir / "c444.y4m", "YUV4MPEG2 W4 H2 C444\n");
    writeTextFile(dir / "header.y4m", "YUV4MPEG2 W4 H2");
    fs::create_directory(dir / "folder.yuv");
    const std::string d = dir.path + "/";
    struct Case {
        FrameSourceRequest request;
        std::string message;
    };
    // A raw stream's needed size is exact: frames 1 to 3 reach to 4 x 12 = 48 bytes. For Y4M it is
    // a minimum, as frame headers vary: three.y4m needs its 79 bytes and at least 6 + 12 more for
    // frame 3, hence 97. The messages are compared whole, so a change of wording must be made here
    // too.
    const std::vector<Case> cases = {
        {depthRequest(d + "three.yuv", 4, 2, 1, 3),
         d
             + "three.yuv is 36 bytes, too short for frames 1 to 3 of 4x2 4:2:0 8-bit frames of 12 bytes: "
               "they need 48 bytes"},
        {depthRequest(d + "three.yuv", 4, 2, 0, 2, 16),
         d
             + "three.yuv is 36 bytes, not a whole number of 4x2 4:2:0 16-bit frames of 24 bytes (check the sizes "
               "in the parameter file)"},
        {depthRequest(d + "ragged.yuv", 4, 2, 0, 1),
         d
             + "ragged.yuv is 37 bytes, not a whole number of 4x2 4:2:0 8-bit frames of 12 bytes (check the sizes "
               "in the parameter file and --depth-bits)"},
        {depthRequest(d + "odd.yuv", 5, 2, 0, 1),
         d + "odd.yuv: 4:2:0 frames need an even width and height, and the depth frames are 5x2"},
        {depthRequest(d + "missing.yuv", 4, 2, 0, 1),
         "cannot open depth stream " + d + "missing.yuv: No such file or directory"},
        {depthRequest(d + "folder.yuv", 4, 2, 0, 1), "depth stream " + d + "folder.yuv is not a regular file"},
        {depthRequest(d + "three.yuv", 4, 2, -1, 1),
         d + "three.yuv: the frames of a stream are numbered from 0, so frame -1 does not exist"},
        {depthRequest(d + "three.y4m", 4, 2, 2, 2),
         d
             + "three.y4m is 79 bytes, too short for frames 2 to 3 of 4x2 4:2:0 8-bit frames of 12 bytes: "
               "they need at least 97 bytes"},
        {depthRequest(d + "cut.y4m", 4, 2, 0, 3),
         d
             + "cut.y4m is 50 bytes, too short for frames 0 to 2 of 4x2 4:2:0 8-bit frames of 12 bytes: "
               "they need at least 70 bytes"},
        {depthRequest(d + "garbled.y4m", 4, 2, 0, 3), d + "garbled.y4m: frame 2 at byte 52: no FRAME header"},
        {depthRequest(d + "three.y4m", 6, 2, 0, 1),
         d + "three.y4m holds 4x2 frames (its header), but the parameter file gives depth frames of 6x2"},
        {depthRequest(d + "p16.y4m", 4, 2, 0, 1, 8), d + "p16.y4m holds 16-bit depth (C420p16), but --depth-bits is 8"},
        {FrameSourceRequest{d + "p16.y4m", FrameKind::color, 4, 2, 0, 1, 0},
         d
             + "p16.y4m: colour format C420p16 is not supported; colour streams must be 8-bit 4:2:0 (C420, "
               "C420jpeg, C420paldv, C420mpeg2)"},
        {depthRequest(d + "c444.y4m", 4, 2, 0, 1), d + "c444.y4m: format C444 is not supported"},
        {depthRequest(d + "header.y4m", 4, 2, 0, 1), d + "header.y4m: the stream header ends before its line feed"},
    };
    for (const Case &k : cases)
        EXPECT_EQ(refusal(k.request), k.message);
    std::string error;
    // The largest run that fits must still open, which guards the length checks against being off
    // by one frame.
    EXPECT_NE(openFrameSource(depthRequest(d + "three.yuv", 4, 2, 0, 3), &error), nullptr) << "exactly long enough";
    EXPECT_NE(openFrameSource(depthRequest(d + "three.y4m", 4, 2, 0, 3), &error), nullptr) << error;
}

// --- Numbered depth files of 16 bits ---

TEST(NumberedSources, SixteenBitDepthIsTakenAsItStandsAndEveryFrameMustMatch)
{
    ScratchDirectory dir("numbered-16");
    // The values lie on both sides of the 8-bit limit and at both ends of the 16-bit range, so
    // cutting or rescaling samples would show.
    cv::Mat deep = (cv::Mat_<uint16_t>(2, 3) << 0, 255, 256, 1000, 40000, 65535);
    ASSERT_TRUE(cv::imwrite(dir / "d_0000.png", deep));
    ASSERT_TRUE(cv::imwrite(dir / "d_0001.png", cv::Mat(2, 3, CV_8UC1, cv::Scalar(9))));
    ASSERT_TRUE(cv::imwrite(dir / "d_0002.png", cv::Mat(4, 4, CV_16UC1, cv::Scalar(300))));
    // PGM with a maxval of 1000: the values, not rescaled to 65535.
    writeTextFile(dir / "p_0000.pgm", std::string("P5\n3 1\n1000\n\x00\x00\x01\xf4\x03\xe8", 18));

    std::string error;
    // Opening settles the depth from the first file alone. The 8-bit second file is found out only
    // when it is read, and its error must not stop frame 2 from being read after it.
    auto source = openFrameSource(depthRequest(dir / "d_", 3, 2, 0, 3), &error);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->depthBits(), 16) << "from the first frame";
    EXPECT_TRUE(sameImage(source->read(0).image, deep));
    EXPECT_EQ(source->read(1).error, "depth frame " + dir / "d_0001.png"
                                         + " is 8-bit, but the run's depth frames are 16-bit (as its first frame)");
    EXPECT_TRUE(sameImage(source->read(2).image, cv::Mat(2, 3, CV_16UC1, cv::Scalar(300)))) << "top-left corner";

    // A depth given in the request is not replaced by that of the first file: the source opens,
    // and the mismatch is reported by the read.
    source = openFrameSource(depthRequest(dir / "d_", 3, 2, 0, 3, 8), &error);
    EXPECT_EQ(source->read(0).error,
              "depth frame " + dir / "d_0000.png" + " is 16-bit, but the run's depth frames are 8-bit (--depth-bits)");

    source = openFrameSource(depthRequest(dir / "p_", 3, 1, 0, 1), &error);
    EXPECT_EQ(source->depthBits(), 16);
    // PGM stores wide samples with the high byte first, so the bytes 01 f4 and 03 e8 are 500 and
    // 1000. Rescaled from the maxval of 1000, the last would have become 65535.
    EXPECT_TRUE(sameImage(source->read(0).image, (cv::Mat_<uint16_t>(1, 3) << 0, 500, 1000)));

    source = openFrameSource(depthRequest(dir / "d_", 5, 2, 0, 1), &error);
    EXPECT_EQ(source->read(0).error, dir / "d_0000.png" + " is 3x2, smaller than the 5x2 of the parameter file");
}

// --- Sinks ---

std::string writtenBy(const FrameSinkRequest &request, const std::vector<cv::Mat> &frames)
{
    std::string error;
    auto sink = openFrameSink(request, &error);
    EXPECT_NE(sink, nullptr) << error;
    // EXPECT_NE does not stop the function, and ASSERT_NE cannot be used in one that returns a
    // value, so a missing sink has to be left here before it is used.
    if (!sink)
        return "";
    // Numbering from 3 shows that a file's name comes from the number passed to write and not from
    // a count of calls: the first frame lands in a file ending in 0003.
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(sink->write(int32_t(i + 3), frames[i]));
    EXPECT_EQ(sink->finish(), int32_t(frames.size()));
    return request.prefix;
}

TEST(FrameSinks, NumberedFormatsHoldTheWholeValue)
{
    ScratchDirectory dir("sinks-numbered");
    const cv::Mat narrow = (cv::Mat_<uint8_t>(1, 2) << 7, 200);
    const cv::Mat wide = (cv::Mat_<uint16_t>(1, 2) << 0x0102, 0xfffe);
    writtenBy({dir / "a_", OutputFormat::ppm, 2, 1, 8, {}}, {narrow});
    writtenBy({dir / "b_", OutputFormat::ppm, 2, 1, 16, {}}, {wide});
    writtenBy({dir / "c_", OutputFormat::pgm, 2, 1, 8, {}}, {narrow});
    writtenBy({dir / "d_", OutputFormat::pgm, 2, 1, 16, {}}, {wide});
    writtenBy({dir / "e_", OutputFormat::png, 2, 1, 8, {}}, {narrow});
    writtenBy({dir / "f_", OutputFormat::png, 2, 1, 16, {}}, {wide});
    // PPM has three channels, so each depth value is written three times; octal 310 is 200.
    EXPECT_EQ(readFileBytes(dir / "a_0003.ppm"), std::string("P6\n2 1\n255\n\7\7\7\310\310\310"));
    // Samples of 16 bits go out high byte first, 0x0102 as 1 then 2, under a maxval of 65535.
    EXPECT_EQ(readFileBytes(dir / "b_0003.ppm"),
              std::string("P6\n2 1\n65535\n\1\2\1\2\1\2\377\376\377\376\377\376", 25));
    EXPECT_EQ(readFileBytes(dir / "c_0003.pgm"), std::string("P5\n2 1\n255\n\7\310"));
    EXPECT_EQ(readFileBytes(dir / "d_0003.pgm"), std::string("P5\n2 1\n65535\n\1\2\377\376", 17));
    // Without IMREAD_UNCHANGED, OpenCV would convert the image to 8-bit colour and the comparison
    // would fail on the type.
    EXPECT_TRUE(sameImage(cv::imread(dir / "e_0003.png", cv::IMREAD_UNCHANGED), narrow));
    EXPECT_TRUE(sameImage(cv::imread(dir / "f_0003.png", cv::IMREAD_UNCHANGED), wide));

    // The classic frame, byte for byte.
    ppmWriteFileRGB((dir / "classic.ppm").c_str(), narrow.data, narrow.data, narrow.data, 2, 1);
    EXPECT_EQ(readFileBytes(dir / "a_0003.ppm"), readFileBytes(dir / "classic.ppm"));
}

TEST(FrameSinks, StreamsHoldDepthInYAndMidGreyInChroma)
{
    ScratchDirectory dir("sinks-stream");
    const cv::Mat a = (cv::Mat_<uint8_t>(2, 2) << 1, 2, 3, 4), b = a + 10;
    const cv::Mat wide = (cv::Mat_<uint16_t>(2, 2) << 0x0102, 3, 4, 0xff00);
    // The names ending in .yuv and .y4m select a stream, although the request still says ppm.
    writtenBy({dir / "o.yuv", OutputFormat::ppm, 2, 2, 8, {}}, {a, b});
    writtenBy({dir / "o16.yuv", OutputFormat::ppm, 2, 2, 16, {}}, {wide});
    writtenBy({dir / "o.y4m", OutputFormat::ppm, 2, 2, 8, {30000, 1001}}, {a, b});
    writtenBy({dir / "o16.y4m", OutputFormat::ppm, 2, 2, 16, {}}, {wide});
    // A 2 x 2 frame is four Y bytes, one U and one V; octal 200 is 128, the middle of the range.
    // The second frame follows directly, its values 11 to 14 written as octal 13 to 16.
    EXPECT_EQ(readFileBytes(dir / "o.yuv"), std::string("\1\2\3\4\200\200\13\14\15\16\200\200"));
    // Streams store the low byte first, the reverse of PGM and PPM: 0x0102 becomes 2 then 1, and
    // the middle grey 0x8000 becomes 0 then 200 octal. The explicit length of 12 is needed because
    // the literal contains NULs.
    const std::string wideFrame("\2\1\3\0\4\0\0\377\0\200\0\200", 12);
    EXPECT_EQ(readFileBytes(dir / "o16.yuv"), wideFrame);
    EXPECT_EQ(readFileBytes(dir / "o.y4m"),
              "YUV4MPEG2 W2 H2 F30000:1001 Ip A1:1 C420jpeg XCOLORRANGE=FULL\nFRAME\n\1\2\3\4\200\200"
              "FRAME\n\13\14\15\16\200\200");
    // No rate was given in this request, and the header then states 25:1.
    EXPECT_EQ(readFileBytes(dir / "o16.y4m"),
              "YUV4MPEG2 W2 H2 F25:1 Ip A1:1 C420p16 XYSCSS=420P16 XCOLORRANGE=FULL\nFRAME\n" + wideFrame);

    // What is written reads back as the same frames.
    std::string error;
    for (const char *name : {"o16.yuv", "o16.y4m"}) {
        const auto source = openFrameSource(depthRequest(dir / name, 2, 2, 0, 1, 16), &error);
        ASSERT_NE(source, nullptr) << error;
        EXPECT_TRUE(sameImage(source->read(0).image, wide)) << name;
    }
    std::string refused;
    EXPECT_EQ(openFrameSink({dir / "odd.y4m", OutputFormat::ppm, 3, 2, 8, {}}, &refused), nullptr);
    EXPECT_EQ(refused, "output stream " + dir / "odd.y4m"
                           + ": 4:2:0 frames need an even width and height, and the output frames are 3x2");
    // The size has to be refused before the output is created, so that a bad request leaves no
    // empty file behind.
    EXPECT_FALSE(fileExists(dir / "odd.y4m"));
}

TEST(FrameSinks, AStreamIsUnderItsFinalNameOnlyOnceFinished)
{
    ScratchDirectory dir("sinks-final");
    const std::string name = dir / "o.y4m";
    writeTextFile(name, "an earlier run");
    std::string error;
    {
        // The inner block ends the sink's life without a call to finish, as a run that breaks off
        // would.
        auto sink = openFrameSink({name, OutputFormat::ppm, 2, 2, 8, {}}, &error);
        ASSERT_TRUE(sink->write(0, cv::Mat(2, 2, CV_8UC1, cv::Scalar(5))));
        EXPECT_EQ(readFileBytes(name), "an earlier run");
    }
    EXPECT_EQ(readFileBytes(name), "an earlier run") << "a sink dropped unfinished leaves the old file";
    // Frames are gathered under a temporary name until finish, so a dropped sink must also remove
    // that file.
    for (const auto &entry : fs::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

// A disk that fills in the middle of a frame: the stream keeps the whole
// frames before it, and finish still puts them under the final name.
TEST(FrameSinks, AFailedFrameLeavesTheWholeFramesBeforeIt)
{
    ScratchDirectory dir("sinks-full");
    const std::string name = dir / "o.yuv";
    std::string error;
    auto sink = openFrameSink({name, OutputFormat::ppm, 64, 64, 8, {}}, &error);
    ASSERT_NE(sink, nullptr);
    const cv::Mat frame(64, 64, CV_8UC1, cv::Scalar(3));
    ASSERT_TRUE(sink->write(0, frame));
    ASSERT_TRUE(sink->write(1, frame));
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it leaves the write to fail with "File too large", an error the sink can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    // A 64 x 64 frame is 4096 + 2 x 1024 = 6144 bytes, so the limit lets two frames and 1000 bytes
    // of the third through. Only the soft limit is lowered, which allows it to be raised again
    // without privileges.
    limit.rlim_cur = 2 * 6144 + 1000;
    setrlimit(RLIMIT_FSIZE, &limit);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sink->write(2, frame));
    const std::string err = testing::internal::GetCapturedStderr();
    // The limit covers every file the process writes, so it is put back before finish and before
    // any later test.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_NE(err.find("depthup: error: writing " + name + " failed: File too large"), std::string::npos) << err;
    EXPECT_EQ(sink->finish(), 2);
    // The 1000 bytes of the broken frame must be cut off again: 12288 bytes remain, not 13288, and
    // a raw stream stays a whole number of frames.
    EXPECT_EQ(fs::file_size(name), 2u * 6144u);
}

}  // namespace
