/*
 * Gives a run's frames as images cut to the run's size, taken from numbered files or from one
 * stream. openFrameSource() picks the kind: NumberedFrames decodes one file per read, StreamFrames
 * reads raw samples and converts them. Both settle the size and the depth bits while opening,
 * taking from the input what the request leaves at 0. A read that fails returns an empty image
 * with a sentence in error. For a sequential stream, a mutex and a condition variable make the
 * callers take turns in frame order.
 */
#include "io/frame_source.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "io/frame_buffers.h"
#include "io/frame_names.h"
#include "io/unset_bytes.h"
#include "io/yuv_to_bgr.h"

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
    // Fixes the size and depth bits that read() later holds the frames to. The first frame is
    // decoded here only when one of them is still unknown; a failure is kept for openProblem(), as
    // a constructor cannot return it.
    NumberedFrames(const FrameSourceRequest &request) : request_(request)
    {
        struct stat status;
        if (request.kind == FrameKind::depth)
            extension_ = depthFrameExtension(request.prefix, request.firstFrame);
        bits_ = request.kind == FrameKind::color ? 8 : request.depthBits;
        if (bits_ == 0 || request.width == 0) {
            const DecodedFrame first = decodeFrameFile(name(request.firstFrame), request.kind);
            if (bits_ == 0) {
                // An image that failed to decode counts as 8-bit here; its error comes from
                // openProblem() when the size was wanted too, else from read().
                bits_ = !first.image.empty() && first.image.depth() == CV_16U ? 16 : 8;
                bitsFromFirst_ = true;
            }
            if (request.width == 0) {
                request_.width = first.image.cols;
                request_.height = first.image.rows;
                firstError_ = first.image.empty() ? first.error : "";
            }
        }
        // Counts the files present without a gap: with firstFrame 5 and files 5, 6, 7 and 9, the
        // stat of 8 fails and held_ is 3. The bound keeps firstFrame + held_ from overflowing.
        if (request.frameCount < 0)
            for (held_ = 0;
                 held_ < INT32_MAX - request.firstFrame && stat(name(request.firstFrame + held_).c_str(), &status) == 0;
                 ++held_) {
            }
    }

    // Why the first frame cannot start the run, or empty: one that is not a
    // regular file, or one that tells no size when the run needs it.
    std::string openProblem() const
    {
        struct stat status;
        const std::string first = name(request_.firstFrame);
        // A missing file passes this test, since stat fails; when the request gave the size and
        // the bits, read() is what reports it.
        if (stat(first.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            return std::string(kindName(request_.kind)) + " frame " + first + ": " + nonRegularFrameReason(status);
        if (request_.width == 0)
            return std::string(kindName(request_.kind)) + " frame " + first + ": " + firstError_;
        return "";
    }

    DecodedFrame read(int32_t frameNumber) const override
    {
        DecodedFrame frame = decodeFrameFile(name(frameNumber), request_.kind);
        if (frame.image.empty()) {
            frame.error = std::string(kindName(request_.kind)) + " frame " + frame.name + ": " + frame.error;
            return frame;
        }
        const int32_t bits = frame.image.depth() == CV_16U ? 16 : 8;
        // The two failures from here on release the decoded image, because an empty image is what
        // marks a failed read.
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
        // This is a view, not a copy: the larger decoded image stays allocated as long as the view
        // refers to it, and the rows of a cropped frame lie further apart than their own width.
        frame.image = frame.image(cv::Rect(0, 0, request_.width, request_.height));
        return frame;
    }

    int32_t depthBits() const override { return bits_; }
    int32_t width() const override { return request_.width; }
    int32_t height() const override { return request_.height; }
    int32_t framesHeld() const override { return held_; }

  private:
    std::string name(int32_t frameNumber) const
    {
        return frameFileName(request_.prefix.c_str(), frameNumber, extension_);
    }

    FrameSourceRequest request_;
    const char *extension_ = "png";
    int32_t bits_ = 8;
    // Only chooses the wording of read()'s mismatch message.
    bool bitsFromFirst_ = false;
    int32_t held_ = 0;
    std::string firstError_;
};

// Stream samples are little-endian whatever the machine's byte order.
void fromLittleEndian(cv::Mat *plane)
{
    if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        return;
    uint8_t *bytes = plane->data;
    // Swaps the two bytes of each sample: 34 12 in the stream is 0x1234, which a big-endian
    // machine needs as 12 34. The index ignores the row step, so the plane must be 16-bit and
    // continuous.
    for (size_t i = 0; i < plane->total(); ++i)
        std::swap(bytes[2 * i], bytes[2 * i + 1]);
}

// The frames of a stream: from a regular file at their offsets, from any
// other stream in order as they come.
class StreamFrames : public FrameSource {
  public:
    StreamFrames(const FrameSourceRequest &request, StreamFile stream) : request_(request), stream_(std::move(stream))
    {
        // A width of 0 takes both sides from the stream, so convert() then neither crops nor
        // warns.
        if (request_.width == 0) {
            request_.width = stream_.width;
            request_.height = stream_.height;
        }
    }
    ~StreamFrames() override { closeStreamFile(&stream_); }

    DecodedFrame read(int32_t frameNumber) const override
    {
        DecodedFrame frame{stream_.name + " frame " + std::to_string(frameNumber), cv::Mat(), std::string()};
        const bool color = request_.kind == FrameKind::color;
        // Its new bytes not cleared: the read fills them (a colour frame's 3 MB
        // after a depth frame's plane, time after time).
        static thread_local UnsetBytes samples;
        // Depth needs the Y plane alone.
        const int64_t bytes = color ? stream_.frameBytes
                                    : int64_t(stream_.width) * stream_.height * (stream_.format.bitsPerSample / 8);
        // Each thread has its own buffer, so parallel reads do not overwrite each other; convert()
        // must copy out of it because the thread's next read reuses it. A 640 x 480 depth frame of
        // 16 bits needs 640 * 480 * 2 = 614400 bytes.
        samples.resize(size_t(bytes));
        std::string reason;
        if (!readSamples(frameNumber, samples.data(), bytes, &frame, &reason)) {
            // At the end of a stream readSamples() has already written the error.
            if (!frame.streamEnded)
                frame.error = std::string(kindName(request_.kind)) + " frame " + std::to_string(frameNumber) + " of "
                            + stream_.name + ": " + reason;
            return frame;
        }
        convert(samples.data(), frameNumber, &frame);
        return frame;
    }

    int32_t depthBits() const override { return request_.kind == FrameKind::color ? 8 : stream_.format.bitsPerSample; }
    FrameRate frameRate() const override { return stream_.rate; }
    int32_t width() const override { return request_.width; }
    int32_t height() const override { return request_.height; }
    int32_t framesHeld() const override { return stream_.sequential ? -1 : int32_t(stream_.offsets.size()); }
    bool isSequential() const override { return stream_.sequential; }

  private:
    // A regular file is read at the frame's offset by any thread; a
    // sequential stream one frame after the other, each caller waiting for
    // the frames before its own.
    bool readSamples(int32_t frameNumber, uint8_t *out, int64_t bytes, DecodedFrame *frame, std::string *reason) const
    {
        if (!stream_.sequential)
            return readStreamFrame(stream_, frameNumber, out, bytes, reason);
        std::unique_lock<std::mutex> lock(mutex_);
        // A caller asking for frame 7 while nextFrame is 5 sleeps until 5 and 6 have been read or
        // the stream has stopped. No number may be skipped, or the callers after it keep waiting.
        turn_.wait(lock, [&] { return stopped_ || stream_.nextFrame >= frameNumber; });
        // The stream cannot go back, so a frame already passed fails for this caller alone;
        // stopped_ stays unset and the others go on.
        if (!stopped_ && stream_.nextFrame > frameNumber) {
            *reason = "frame " + std::to_string(frameNumber) + " was read before";
            return false;
        }
        if (!stopped_) {
            // The mutex stays held through the read, so two threads cannot take bytes from the
            // stream at once.
            const NextFrame got = readNextStreamFrame(stream_, out, bytes, &stopReason_);
            stopped_ = got != NextFrame::read;
            ended_ = got == NextFrame::ended;
        }
        // All are woken because they wait for different numbers: waking just one could pick a
        // thread whose turn has not come while the right one sleeps on. After a stop, all of them
        // must leave.
        turn_.notify_all();
        if (!stopped_)
            return true;
        // Every later frame fails as the first one did.
        frame->streamEnded = ended_;
        *reason = stopReason_;
        // Left empty after a read error, where read() builds the sentence from reason.
        frame->error = ended_ ? std::string(kindName(request_.kind)) + " stream " + stopReason_ : "";
        return false;
    }

    // Depth is the Y plane; colour is converted from the whole frame once
    // (BT.601, limited range, OpenCV's pixels). A larger frame gives its
    // top-left corner.
    void convert(uint8_t *samples, int32_t frameNumber, DecodedFrame *frame) const
    {
        const cv::Rect corner(0, 0, request_.width, request_.height);
        const int W = stream_.width, H = stream_.height;
        if (W != request_.width || H != request_.height)
            frame->warning = largerFrameWarning(kindName(request_.kind), frameNumber, W, H, request_.width,
                                                request_.height);
        if (request_.kind == FrameKind::color) {
            // Colour is converted at the stream's full size and then cropped as a view, while
            // depth below copies the corner alone.
            frame->image = reusableImage(H, W, CV_8UC3);
            yuv420ToBgr(samples, W, H, frame->image.data, ptrdiff_t(frame->image.step));
            if (W != request_.width || H != request_.height)
                frame->image = frame->image(corner);
            return;
        }
        // Wraps the thread's buffer without copying, so this Mat must not leave the function.
        const cv::Mat plane(H, W, stream_.format.bitsPerSample == 8 ? CV_8UC1 : CV_16UC1, samples);
        frame->image = reusableImage(request_.height, request_.width, plane.type());
        plane(corner).copyTo(frame->image);
        if (stream_.format.bitsPerSample == 16)
            fromLittleEndian(&frame->image);
    }

    FrameSourceRequest request_;
    mutable StreamFile stream_;
    // Guards a sequential stream's position and the stop fields below, which change inside the
    // const read().
    mutable std::mutex mutex_;
    mutable std::condition_variable turn_;
    // stopped_ is not cleared once set; ended_ tells a normal end from a read error.
    mutable bool stopped_ = false, ended_ = false;
    mutable std::string stopReason_;
};

std::unique_ptr<FrameSource> openStream(const FrameSourceRequest &request, std::string *error)
{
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
    // Printed before the stream, which holds the warnings, is moved into the source that will
    // close it.
    for (const std::string &warning : stream.warnings)
        std::fprintf(stderr, "depthup: warning: %s\n", warning.c_str());
    return std::make_unique<StreamFrames>(request, std::move(stream));
}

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
    if (isStreamName(request.prefix) || isSequentialInput(request.prefix))
        return openStream(request, error);
    // Construction already looks at the files; openProblem() then decides whether to refuse. On
    // success *error is left empty.
    auto numbered = std::make_unique<NumberedFrames>(request);
    *error = numbered->openProblem();
    if (!error->empty())
        return nullptr;
    return numbered;
}
