#include "io/frame_loader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "io/frame_names.h"
#include "run/upsampling_context.h"

namespace {

// A PNG's IHDR chunk comes first; its ninth byte is the bits per sample,
// its tenth the colour type (0: grey).
bool isPng(const std::vector<uint8_t> &bytes)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return bytes.size() > 25 && std::memcmp(bytes.data(), signature, 8) == 0 &&
           std::memcmp(bytes.data() + 12, "IHDR", 4) == 0;
}

// A 16-bit depth frame is used as it stands only when it has one channel:
// a grey PNG or a PGM. Anything else converted to grey would invent depths.
bool isSixteenBitGrey(const std::vector<uint8_t> &bytes)
{
    if (isPng(bytes))
        return bytes[24] == 16 && bytes[25] == 0;
    return bytes.size() > 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '2');
}

} // namespace

// The file is read here rather than by the decoder so that a missing or
// unreadable file is reported with the system's reason.
DecodedFrame decodeFrameFile(std::string name, FrameKind kind)
{
    FILE *file = std::fopen(name.c_str(), "rb");
    if (!file)
        return DecodedFrame{std::move(name), cv::Mat(), std::strerror(errno)};
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    const bool readError = std::ferror(file);
    const int readErrno = errno;
    std::fclose(file);
    if (readError)
        return DecodedFrame{std::move(name), cv::Mat(), std::strerror(readErrno)};
    return decodeFrameBytes(std::move(name), bytes, kind);
}

namespace {

bool reportFailure(const DecodedFrame &frame, const char *kind)
{
    std::fprintf(stderr, "depthup: error: %s frame %s: %s\n", kind, frame.name.c_str(), frame.error.c_str());
    return false;
}

bool fits(const DecodedFrame &frame, int32_t width, int32_t height)
{
    if (frame.image.cols >= width && frame.image.rows >= height)
        return true;
    std::fprintf(stderr, "depthup: error: %s is %dx%d, smaller than the %dx%d of the parameter file\n",
                 frame.name.c_str(), frame.image.cols, frame.image.rows, width, height);
    return false;
}

} // namespace

DecodedFrame decodeFrameBytes(std::string name, const std::vector<uint8_t> &bytes, FrameKind kind)
{
    DecodedFrame frame{std::move(name), cv::Mat(), std::string()};
    if (bytes.empty()) {
        frame.error = "an empty file";
        return frame;
    }
    try {
        frame.image = cv::imdecode(bytes, kind == FrameKind::color ? cv::IMREAD_COLOR
                                                                   : cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH);
    } catch (const cv::Exception &) {
        frame.image.release();
    }
    if (kind == FrameKind::depth && frame.image.type() == CV_16UC1 && !isSixteenBitGrey(bytes)) {
        frame.image.release();
        frame.error = "a 16-bit image with colour or alpha; a 16-bit depth frame must be a grey PNG or PGM";
        return frame;
    }
    // Users of the image rely on 8-bit (depth: or 16-bit) samples and on the
    // channel count asked for.
    const int type = frame.image.type();
    const bool wanted = kind == FrameKind::color ? type == CV_8UC3 : type == CV_8UC1 || type == CV_16UC1;
    if (!frame.image.empty() && !wanted)
        frame.image.release();
    if (frame.image.empty())
        frame.error = "not a decodable image";
    return frame;
}

DecodedFrame decodeColorFrame(const UpsamplingContext *c, int32_t frameNumber)
{
    return decodeFrameFile(frameFileName(c->colorPrefix, frameNumber, "png"), FrameKind::color);
}

DecodedFrame decodeDepthFrame(const UpsamplingContext *c, int32_t frameNumber)
{
    return decodeFrameFile(frameFileName(c->depthPrefix, frameNumber, "png"), FrameKind::depth);
}

bool copyColorFrame(UpsamplingContext *c, const DecodedFrame &frame)
{
    if (frame.image.empty())
        return reportFailure(frame, "colour");
    const int32_t W = c->colorWidth, H = c->colorHeight;
    if (!fits(frame, W, H))
        return false;
    const int channels = frame.image.channels();
    // Rows are independent; a 1080p frame takes milliseconds on one thread.
    cv::parallel_for_(cv::Range(0, H), [&](const cv::Range &rows) {
        for (int32_t y = rows.start; y < rows.end; ++y) {
            const uint8_t *pixel = frame.image.ptr<uint8_t>(y);
            const size_t row = size_t(W) * y;
            for (int32_t x = 0; x < W; ++x, pixel += channels) {
                c->bluePlane[row + x] = pixel[0];
                c->greenPlane[row + x] = pixel[1];
                c->redPlane[row + x] = pixel[2];
            }
        }
    });
    return true;
}

bool copyDepthFrame(UpsamplingContext *c, const DecodedFrame &frame)
{
    if (frame.image.empty())
        return reportFailure(frame, "depth");
    if (frame.image.depth() != CV_8U)
        return reportFailure(DecodedFrame{frame.name, cv::Mat(), "a 16-bit PNG; depth frames must be 8-bit"}, "depth");
    const int32_t dw = c->depthWidth, dh = c->depthHeight;
    if (!fits(frame, dw, dh))
        return false;
    const int channels = frame.image.channels();
    for (int32_t y = 0; y < dh; ++y) {
        const uint8_t *pixel = frame.image.ptr<uint8_t>(y);
        const size_t row = size_t(dw) * y;
        for (int32_t x = 0; x < dw; ++x, pixel += channels)
            c->lowDepth[row + x] = pixel[0];
    }
    return true;
}

bool loadColorFrame(UpsamplingContext *c)
{
    return copyColorFrame(c, decodeColorFrame(c, c->frameNumber));
}

bool loadDepthFrame(UpsamplingContext *c)
{
    return copyDepthFrame(c, decodeDepthFrame(c, c->frameNumber));
}
