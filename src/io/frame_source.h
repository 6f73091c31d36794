// Where a run's colour or depth frames come from: numbered image files or
// one stream file (.yuv or .y4m), behind one interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/frame_loader.h"
#include "io/stream_file.h"

struct FrameSourceRequest {
    std::string prefix;  // PREFIX%04d.png, a file ending in .yuv or .y4m, "-" or a pipe
    FrameKind kind = FrameKind::color;
    int32_t width = 0;  // from the parameter file; 0: the input's own (its header, its first frame)
    int32_t height = 0;
    int32_t firstFrame = 0;
    int32_t frameCount = 0;  // below 0: every frame the input holds from firstFrame
    // Depth only: 8 or 16 when the command line sets it, 0 to take it from
    // the input (a .y4m header, the first numbered frame; 8 for .yuv).
    int32_t depthBits = 0;
};

class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // Frame frameNumber: colour as 8-bit blue, green, red (CV_8UC3), depth
    // as one channel of the source's depth bits (CV_8UC1 or CV_16UC1), each
    // of exactly the requested size. On failure the image is empty and
    // error a whole sentence naming the frame. Safe to call from several
    // threads at once.
    virtual DecodedFrame read(int32_t frameNumber) const = 0;
    // 8 or 16: the bits of every depth frame read (8 for colour).
    virtual int32_t depthBits() const = 0;
    // The frame rate of a .y4m stream's header; none otherwise.
    virtual FrameRate frameRate() const { return FrameRate(); }
    // The size of every frame read.
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    // With a frame count below 0 asked for: the frames from the first one
    // that the input holds (numbered files: up to the first missing one);
    // -1 for a stream read front to back, whose end shows when it comes.
    virtual int32_t framesHeld() const = 0;
    // Whether frames must be read in order, once each.
    virtual bool isSequential() const { return false; }
};

// "colour frame 0 is 640 x 480, larger than the 320 x 240 of the parameter
// file; only its top-left 320 x 240 pixels are used" (kind "colour" or
// "depth").
std::string largerFrameWarning(const char *kind, int32_t frameNumber, int32_t width, int32_t height, int32_t runWidth,
                               int32_t runHeight);

// Opens the source and checks what can be checked before any frame is read:
// a stream's size, header and format. nullptr with a whole sentence in error
// when refused. Warnings (a frame larger than asked for) go to standard
// error. A pipe or FIFO is opened as any reader opens one: it waits for its
// writer.
std::unique_ptr<FrameSource> openFrameSource(const FrameSourceRequest &request, std::string *error);
