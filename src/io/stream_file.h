// Reading the frames of a stream file: raw planar YUV (.yuv) or YUV4MPEG2
// (.y4m), every frame of a stream in one file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/pipe_reader.h"
#include "io/y4m_header.h"

// True when the prefix names a stream file rather than numbered frames.
bool isStreamName(const std::string &prefix);
bool isY4mName(const std::string &prefix);
// True for "-" (standard input) and for a name that opens a pipe, a FIFO,
// a socket or a character device: a stream read front to back whatever its
// name ends with.
bool isSequentialInput(const std::string &name);

struct FrameRate {
    int32_t numerator = 0;  // 0: none known
    int32_t denominator = 0;
};

// What the run expects of a stream: its frame size (from the parameter
// file), the frames it reads, and for .yuv the layout and sample size.
struct StreamRequest {
    std::string name;
    const char *what = "colour";  // "colour" or "depth", for messages
    int32_t width = 0;            // 0: a .y4m's own size
    int32_t height = 0;
    int32_t firstFrame = 0;
    int32_t frameCount = 0;  // below 0: every frame the stream holds from firstFrame
    StreamFormat yuvFormat;  // .yuv only; a .y4m says its own
    // What a .y4m may hold: colour 8-bit 4:2:0 only; depth any known
    // format, of bitsRequired bits when that is not 0.
    bool color = true;
    int32_t bitsRequired = 0;
};

// An open stream: a regular file with the offset of every frame the run
// reads, or a sequential one read frame after frame.
struct StreamFile {
    std::string name;
    int fd = -1;
    int64_t size = 0;   // a regular file's
    int32_t width = 0;  // of the frames in the stream; the run may use their top-left part
    int32_t height = 0;
    StreamFormat format;
    std::string colorTag;  // .y4m only
    FrameRate rate;        // .y4m only, when its header has one
    int64_t frameBytes = 0;
    int32_t firstFrame = 0;
    std::vector<int64_t> offsets;  // of the samples of frames firstFrame, firstFrame + 1, ...
    bool sequential = false;
    std::shared_ptr<PipeReader> reader;  // sequential only
    int32_t nextFrame = 0;               // sequential: the stream's next frame
    std::vector<std::string> warnings;   // whole sentences, for the run to print
};

// Opens the stream and checks, before any frame is read, that it holds
// every requested frame in the expected size and format. False with a whole
// sentence in error otherwise.
bool openStreamFile(const StreamRequest &request, StreamFile *stream, std::string *error);
void closeStreamFile(StreamFile *stream);

// Reads the first bytes (at most frameBytes) of the samples of frame number
// frameNumber, one the run reads, into out. Safe to call from several
// threads at once. False with the reason in error. Regular files only.
bool readStreamFrame(const StreamFile &stream, int32_t frameNumber, uint8_t *out, int64_t bytes, std::string *error);

// A sequential stream's next frame: its first bytes (at most frameBytes)
// into out, the rest read past. One caller at a time.
enum class NextFrame { read, ended, failed };
NextFrame readNextStreamFrame(StreamFile &stream, uint8_t *out, int64_t bytes, std::string *error);
