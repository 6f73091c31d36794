#include "io/frame_loader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "io/opencv_codecs.h"
#include "io/png_reader.h"
#include "io/unset_bytes.h"

namespace {

// The largest buffer a reading thread keeps for its next file: a 1080p
// frame's PNG (3 to 6 MB). Each decoding thread keeps one, so larger frames'
// buffers, kept, would raise a 4K run's peak memory by some 25 MB.
constexpr size_t keptFileBytes = size_t(8) << 20;

// A PNG's IHDR chunk comes first; its ninth byte is the bits per sample,
// its tenth the colour type (0: grey).
bool isPng(const uint8_t *bytes, size_t size)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return size > 25 && std::memcmp(bytes, signature, 8) == 0 && std::memcmp(bytes + 12, "IHDR", 4) == 0;
}

// A 16-bit depth frame is used as it stands only when it has one channel:
// a grey PNG or a PGM. Anything else converted to grey would invent depths.
bool isSixteenBitGrey(const uint8_t *bytes, size_t size)
{
    if (isPng(bytes, size))
        return bytes[24] == 16 && bytes[25] == 0;
    return size > 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '2');
}

PngFrame readPngFrame(const uint8_t *bytes, size_t size, FrameKind kind, uint8_t *rearrangeable)
{
    if (rearrangeable)
        return kind == FrameKind::color ? readPngColourInPlace(rearrangeable, size)
                                        : readPngDepthInPlace(rearrangeable, size);
    return kind == FrameKind::color ? readPngColour(bytes, size) : readPngDepth(bytes, size);
}

// decodeFrameBytes; rearrangeable: bytes, when the reader may rearrange
// them (the file's buffer), else nullptr.
DecodedFrame decodeBytes(std::string name, const uint8_t *bytes, size_t size, FrameKind kind, uint8_t *rearrangeable);

}  // namespace

// The file is read here rather than by the decoder so that a missing or
// unreadable file is reported with the system's reason. It is opened without
// blocking, so that a FIFO with no writer is refused rather than waited on.
DecodedFrame decodeFrameFile(std::string name, FrameKind kind)
{
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return DecodedFrame{std::move(name), cv::Mat(), std::strerror(errno)};
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = errno;
        close(fd);
        return DecodedFrame{std::move(name), cv::Mat(),
                            S_ISREG(status.st_mode)   ? std::strerror(error)
                            : S_ISDIR(status.st_mode) ? std::strerror(EISDIR)
                                                      : nonRegularFrameReason(status)};
    }
    // Read straight into a buffer of the file's size (one byte more, to see
    // the end), so that no growing copy of a large frame doubles its memory.
    // The buffer is kept for the thread's next frame, which saves its page
    // faults: it is made an eighth larger than the file, so that the next
    // colour frame, a little larger, fits too (a thread reads depth frames
    // between them, and growing from a depth frame's size would allocate
    // just the colour frame's size, fresh, time after time).
    static thread_local UnsetBytes bytes;
    const size_t wanted = size_t(status.st_size > 0 ? status.st_size : 0) + 1;
    if (bytes.capacity() < wanted) {
        bytes.clear();
        bytes.reserve(wanted + wanted / 8);
    }
    bytes.resize(wanted);
    size_t have = 0;
    for (;;) {
        if (have == bytes.size())
            bytes.resize(bytes.size() + (bytes.size() >> 1) + (1 << 16));
        const ssize_t got = read(fd, bytes.data() + have, bytes.size() - have);
        if (got == 0)
            break;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            close(fd);
            return DecodedFrame{std::move(name), cv::Mat(), std::strerror(error)};
        }
        have += size_t(got);
    }
    close(fd);
    bytes.resize(have);
    DecodedFrame frame = decodeBytes(std::move(name), bytes.data(), bytes.size(), kind, bytes.data());
    // A larger file's buffer is not kept.
    if (bytes.capacity() > keptFileBytes)
        UnsetBytes().swap(bytes);
    return frame;
}

std::string nonRegularFrameReason(const struct stat &status)
{
    const char *kind = S_ISFIFO(status.st_mode) ? "a FIFO"
                     : S_ISDIR(status.st_mode)  ? "a directory"
                     : S_ISCHR(status.st_mode)  ? "a character device"
                     : S_ISSOCK(status.st_mode) ? "a socket"
                                                : "a special file";
    return std::string(kind)
         + ", not a regular file; numbered frames must be regular files (a pipe can carry a .y4m or .yuv stream "
           "instead)";
}

DecodedFrame decodeFrameBytes(std::string name, const std::vector<uint8_t> &bytes, FrameKind kind)
{
    return decodeFrameBytes(std::move(name), bytes.data(), bytes.size(), kind);
}

DecodedFrame decodeFrameBytes(std::string name, const uint8_t *bytes, size_t size, FrameKind kind)
{
    return decodeBytes(std::move(name), bytes, size, kind, nullptr);
}

namespace {

DecodedFrame decodeBytes(std::string name, const uint8_t *bytes, size_t size, FrameKind kind, uint8_t *rearrangeable)
{
    DecodedFrame frame{std::move(name), cv::Mat(), std::string()};
    if (size == 0) {
        frame.error = "an empty file";
        return frame;
    }
    const PngFrame png = readPngFrame(bytes, size, kind, rearrangeable);
    if (png.outcome != PngRead::notMine) {
        frame.image = png.image;
        frame.error = png.outcome == PngRead::failed ? png.error : "";
        return frame;
    }
    try {
        frame.image = decodeWithOpenCv(
            bytes, size, kind == FrameKind::color ? cv::IMREAD_COLOR : cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH);
    } catch (const cv::Exception &) {
        frame.image.release();
    }
    if (kind == FrameKind::depth && frame.image.type() == CV_16UC1 && !isSixteenBitGrey(bytes, size)) {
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

}  // namespace
