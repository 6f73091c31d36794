#include "io/frame_source.h"

#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "io/frame_names.h"

namespace {

const char *kindName(FrameKind kind)
{
    return kind == FrameKind::color ? "colour" : "depth";
}

std::string bitsName(int32_t bits)
{
    return std::to_string(bits) + "-bit";
}

std::string sizeText(int32_t width, int32_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// PREFIX%04d.png; depth frames may instead be PREFIX%04d.pgm, chosen once
// by the first frame's file.
class NumberedFrames : public FrameSource {
  public:
    NumberedFrames(const FrameSourceRequest &request) : request_(request)
    {
        if (request.kind == FrameKind::depth)
            extension_ = depthFrameExtension(request.prefix, request.firstFrame);
        bits_ = request.kind == FrameKind::color ? 8 : request.depthBits;
        if (bits_ == 0) {
            const DecodedFrame first = decodeFrameFile(name(request.firstFrame), request.kind);
            bits_ = !first.image.empty() && first.image.depth() == CV_16U ? 16 : 8;
            bitsFromFirst_ = true;
        }
    }

    DecodedFrame read(int32_t frameNumber) const override
    {
        DecodedFrame frame = decodeFrameFile(name(frameNumber), request_.kind);
        if (frame.image.empty()) {
            frame.error = std::string(kindName(request_.kind)) + " frame " + frame.name + ": " + frame.error;
            return frame;
        }
        const int32_t bits = frame.image.depth() == CV_16U ? 16 : 8;
        if (bits != bits_) {
            frame.error = std::string(kindName(request_.kind)) + " frame " + frame.name + " is " + bitsName(bits)
                        + ", but the run's depth frames are " + bitsName(bits_)
                        + (bitsFromFirst_ ? " (as its first frame)" : " (--depth-bits)");
            frame.image.release();
            return frame;
        }
        if (frame.image.cols < request_.width || frame.image.rows < request_.height) {
            frame.error = frame.name + " is " + std::to_string(frame.image.cols) + "x"
                        + std::to_string(frame.image.rows) + ", smaller than the " + std::to_string(request_.width)
                        + "x" + std::to_string(request_.height) + " of the parameter file";
            frame.image.release();
            return frame;
        }
        // A larger frame is used from its top-left corner, as the classic
        // tool did; a mistyped size gives plausible wrong output, so it is said.
        if (frame.image.cols > request_.width || frame.image.rows > request_.height)
            frame.warning = largerFrameWarning(kindName(request_.kind), frameNumber, frame.image.cols, frame.image.rows,
                                               request_.width, request_.height);
        frame.image = frame.image(cv::Rect(0, 0, request_.width, request_.height));
        return frame;
    }

    int32_t depthBits() const override { return bits_; }

  private:
    std::string name(int32_t frameNumber) const
    {
        return frameFileName(request_.prefix.c_str(), frameNumber, extension_);
    }

    FrameSourceRequest request_;
    const char *extension_ = "png";
    int32_t bits_ = 8;
    bool bitsFromFirst_ = false;
};

// Stream samples are little-endian whatever the machine's byte order.
void fromLittleEndian(cv::Mat *plane)
{
    if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        return;
    uint8_t *bytes = plane->data;
    for (size_t i = 0; i < plane->total(); ++i)
        std::swap(bytes[2 * i], bytes[2 * i + 1]);
}

class StreamFrames : public FrameSource {
  public:
    StreamFrames(const FrameSourceRequest &request, StreamFile stream) : request_(request), stream_(std::move(stream))
    {
    }
    ~StreamFrames() override { closeStreamFile(&stream_); }

    // Depth is the Y plane, read straight into the image; colour is
    // converted from the whole frame once, by OpenCV (BT.601, limited range).
    DecodedFrame read(int32_t frameNumber) const override
    {
        DecodedFrame frame{stream_.name + " frame " + std::to_string(frameNumber), cv::Mat(), std::string()};
        const int W = request_.width, H = request_.height;
        const bool color = request_.kind == FrameKind::color;
        static thread_local std::vector<uint8_t> samples;
        samples.resize(size_t(color ? stream_.frameBytes : 0));
        if (!color)
            frame.image.create(H, W, stream_.format.bitsPerSample == 8 ? CV_8UC1 : CV_16UC1);
        uint8_t *out = color ? samples.data() : frame.image.data;
        const int64_t bytes = color ? stream_.frameBytes : int64_t(frame.image.total() * frame.image.elemSize());
        std::string reason;
        if (!readStreamFrame(stream_, frameNumber, out, bytes, &reason)) {
            frame.error = std::string(kindName(request_.kind)) + " frame " + std::to_string(frameNumber) + " of "
                        + stream_.name + ": " + reason;
            frame.image.release();
            return frame;
        }
        if (color)
            cv::cvtColor(cv::Mat(H * 3 / 2, W, CV_8UC1, samples.data()), frame.image, cv::COLOR_YUV2BGR_I420);
        else if (stream_.format.bitsPerSample == 16)
            fromLittleEndian(&frame.image);
        return frame;
    }

    int32_t depthBits() const override { return request_.kind == FrameKind::color ? 8 : stream_.format.bitsPerSample; }
    FrameRate frameRate() const override { return stream_.rate; }

  private:
    FrameSourceRequest request_;
    StreamFile stream_;
};

}  // namespace

std::string largerFrameWarning(const char *kind, int32_t frameNumber, int32_t width, int32_t height, int32_t runWidth,
                               int32_t runHeight)
{
    const std::string run = sizeText(runWidth, runHeight);
    return std::string(kind) + " frame " + std::to_string(frameNumber) + " is " + sizeText(width, height)
         + ", larger than the " + run + " of the parameter file; only its top-left " + run + " pixels are used";
}

std::unique_ptr<FrameSource> openFrameSource(const FrameSourceRequest &request, std::string *error)
{
    if (!isStreamName(request.prefix))
        return std::make_unique<NumberedFrames>(request);
    const bool color = request.kind == FrameKind::color;
    StreamRequest streamRequest{request.prefix,
                                kindName(request.kind),
                                request.width,
                                request.height,
                                request.firstFrame,
                                request.frameCount,
                                StreamFormat(),
                                color,
                                color ? 0 : request.depthBits};
    if (!color && request.depthBits == 16)
        streamRequest.yuvFormat.bitsPerSample = 16;
    StreamFile stream;
    if (!openStreamFile(streamRequest, &stream, error))
        return nullptr;
    return std::make_unique<StreamFrames>(request, std::move(stream));
}
