/*
 * Delivers depth images either as one file per frame or as a single stream, a choice made once
 * from the output prefix. Numbered output completes a file inside each write call, so finish
 * merely returns the count. A stream is opened up front with its header, then gets each frame
 * appended through one reused buffer, and finish must be called to commit it. Frame numbers matter
 * to numbered files alone; stream frames must arrive in order.
 */
#include "io/frame_sink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "io/atomic_file.h"
#include "io/frame_names.h"
#include "io/opencv_codecs.h"
#include "io/ppm_writer.h"

namespace {

// Standard output carries one .y4m stream.
bool isY4mOutput(const std::string &prefix)
{
    return isY4mName(prefix) || prefix == "-";
}

const char *extensionOf(OutputFormat format)
{
    return format == OutputFormat::ppm ? "ppm" : format == OutputFormat::pgm ? "pgm" : "png";
}

bool writePng(const char *fileName, const cv::Mat &depth)
{
    // Encoding finishes in memory before a file is opened, so an image that cannot be encoded
    // leaves the disk untouched.
    std::vector<uint8_t> bytes;
    // Level 1: most of the size saving at a fraction of the default's time.
    if (!encodeWithOpenCv(".png", depth, bytes, {cv::IMWRITE_PNG_COMPRESSION, 1})) {
        std::fprintf(stderr, "depthup: error: cannot encode %s as PNG\n", fileName);
        return false;
    }
    return writeWholeFile(fileName, [&](int fd) { return writeAll(fd, bytes.data(), bytes.size()); });
}

class NumberedSink : public FrameSink {
  public:
    explicit NumberedSink(const FrameSinkRequest &request) : request_(request) {}

    bool write(int32_t frameNumber, const cv::Mat &depth) override
    {
        const std::string file = frameFileName(request_.prefix.c_str(), frameNumber, extensionOf(request_.format));
        bool ok;
        if (request_.format == OutputFormat::png) {
            ok = writePng(file.c_str(), depth);
        } else {
            const NetpbmKind kind = request_.format == OutputFormat::ppm ? NetpbmKind::ppm : NetpbmKind::pgm;
            // step1() counts samples, not bytes, to match the pointer's type: a 16-bit row step of
            // 1280 bytes is passed as 640.
            ok = depth.depth() == CV_8U ? writeNetpbmDepth(file.c_str(), kind, depth.ptr<uint8_t>(), depth.cols,
                                                           depth.rows, int64_t(depth.step1()))
                                        : writeNetpbmDepth(file.c_str(), kind, depth.ptr<uint16_t>(), depth.cols,
                                                           depth.rows, int64_t(depth.step1()));
        }
        // Adds 1 for true and 0 for false, so a failed frame is left out of the total.
        written_ += ok;
        return ok;
    }

    bool isStream() const override { return false; }
    int32_t finish() override { return written_; }
    std::string name() const override { return request_.prefix + "NNNN." + extensionOf(request_.format); }

  private:
    FrameSinkRequest request_;
    int32_t written_ = 0;
};

// Frames in order, depth in Y and mid-grey in the chroma planes, written to
// the temporary file as they come and renamed into place by finish.
class StreamSink : public FrameSink {
  public:
    StreamSink(const FrameSinkRequest &request, OutputFile file, int64_t headerBytes)
        : request_(request), file_(std::move(file)), complete_(headerBytes)
    {
        const bool y4m = isY4mOutput(request.prefix);
        const StreamFormat format{SampleLayout::yuv420, request.depthBits};
        const size_t frameHeader = y4m ? 6 : 0;
        // A 4x2 8-bit .y4m frame takes 6 + 8 + 4 = 18 bytes, luma from byte 6 and chroma from byte
        // 14; with 16 bits chroma starts at 6 + 16 = 22.
        frame_.assign(frameHeader + size_t(frameSampleBytes(format, request.width, request.height)), 0);
        std::memcpy(frame_.data(), "FRAME\n", frameHeader);
        lumaOffset_ = frameHeader;
        const size_t chroma = lumaOffset_ + size_t(request.width) * request.height * (request.depthBits / 8);
        for (size_t i = chroma; i < frame_.size(); ++i)
            frame_[i] = request.depthBits == 8 ? 128 : (i - chroma) % 2 ? 0x80 : 0x00;  // 32768, little-endian
    }
    // After finish the descriptor is -1 and the temporary name empty, so this does nothing;
    // without finish it removes the unfinished temporary file.
    ~StreamSink() override { discardOutputFile(&file_); }

    bool write(int32_t, const cv::Mat &depth) override
    {
        // The image must have the request's size and sample width: rows are packed by the image's
        // own dimensions into a buffer sized from the request.
        uint8_t *luma = frame_.data() + lumaOffset_;
        const size_t rowBytes = size_t(depth.cols) * depth.elemSize();
        for (int y = 0; y < depth.rows; ++y) {
            const uint8_t *row = depth.ptr<uint8_t>(y);
            if (depth.depth() == CV_8U || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
                std::memcpy(luma + rowBytes * y, row, rowBytes);
            } else {
                for (int x = 0; x < depth.cols; ++x) {
                    const uint16_t v = depth.ptr<uint16_t>(y)[x];
                    luma[rowBytes * y + 2 * x] = uint8_t(v);
                    luma[rowBytes * y + 2 * x + 1] = uint8_t(v >> 8);
                }
            }
        }
        if (writeAll(file_.fd, frame_.data(), frame_.size())) {
            complete_ += int64_t(frame_.size());
            ++written_;
            return true;
        }
        // Reported before the rollback, whose calls may overwrite errno. ftruncate leaves the file
        // offset where it was, past the new end, so the seek must follow or the next frame would
        // land after a gap of zeros.
        reportWriteFailure(file_.name.c_str(), errno);
        // The stream keeps only whole frames.
        if (!truncateOutputFile(file_, complete_) || lseek(file_.fd, complete_, SEEK_SET) < 0)
            reportWriteFailure(file_.name.c_str(), errno);
        return false;
    }

    bool isStream() const override { return true; }

    int32_t finish() override
    {
        if (commitOutputFile(&file_))
            return written_;
        reportWriteFailure(file_.name.c_str(), errno);
        // Sets a failed commit apart from a stream of 0 frames.
        return -1;
    }

    std::string name() const override { return request_.prefix; }

  private:
    FrameSinkRequest request_;
    OutputFile file_;
    int64_t complete_;  // bytes of the header and the whole frames written
    int32_t written_ = 0;
    std::vector<uint8_t> frame_;  // the next frame's bytes; only the depth changes
    size_t lumaOffset_ = 0;
};

std::string y4mHeader(const FrameSinkRequest &r)
{
    // A numerator of 0 or less counts as no rate given and becomes 25:1.
    const FrameRate rate = r.rate.numerator > 0 ? r.rate : FrameRate{25, 1};
    char header[160];
    std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 %s XCOLORRANGE=FULL\n", r.width, r.height,
                  rate.numerator, rate.denominator, r.depthBits == 8 ? "C420jpeg" : "C420p16 XYSCSS=420P16");

    return header;
}

}  // namespace

std::unique_ptr<FrameSink> openFrameSink(const FrameSinkRequest &request, std::string *error)
{
    if (!isStreamName(request.prefix) && request.prefix != "-")
        return std::make_unique<NumberedSink>(request);
    // Checked before the output is opened, so a refused size such as 5x4 creates no temporary
    // file.
    if (request.width % 2 || request.height % 2) {
        *error = "output stream " + request.prefix
               + ": 4:2:0 frames need an even width and height, and the output "
                 "frames are "
               + std::to_string(request.width) + "x" + std::to_string(request.height);
        return nullptr;
    }
    OutputFile file;
    if (!openOutputFile(request.prefix.c_str(), &file)) {
        *error = "cannot create " + request.prefix + ": " + std::strerror(errno);
        return nullptr;
    }
    // Without a .y4m header the string is empty: writeAll returns true at once and the rollback
    // point starts at byte 0.
    const std::string header = isY4mOutput(request.prefix) ? y4mHeader(request) : std::string();
    if (!writeAll(file.fd, reinterpret_cast<const uint8_t *>(header.data()), header.size())) {
        *error = "writing " + request.prefix + " failed: " + std::strerror(errno);
        // OutputFile has no destructor, so until a StreamSink owns it each failure path must close
        // it here; the error text above is built first, while errno still holds the reason.
        discardOutputFile(&file);
        return nullptr;
    }
    return std::make_unique<StreamSink>(request, std::move(file), int64_t(header.size()));
}
