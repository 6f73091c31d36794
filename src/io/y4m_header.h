// The text headers of a YUV4MPEG2 stream: the stream header and the header
// of each frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How the samples of a frame are laid out after its header.
enum class SampleLayout { yuv420, mono };

struct StreamFormat {
    SampleLayout layout = SampleLayout::yuv420;
    int32_t bitsPerSample = 8;  // 8, or 16 stored little-endian
};

// Bytes of one frame's samples: the Y plane, then for 4:2:0 two planes of
// (width / 2) x (height / 2).
int64_t frameSampleBytes(StreamFormat format, int32_t width, int32_t height);

struct Y4mHeader {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rateNumerator = 0;  // F; both 0 when the header has none
    int32_t rateDenominator = 0;
    std::string colorTag = "C420jpeg";  // the C tag as written, the default when absent
    std::string colorRange;             // XCOLORRANGE's value as written, e.g. "LIMITED"; empty when absent
    StreamFormat format;
    size_t length = 0;  // bytes up to and including the line feed
};

// Stream headers longer than this are refused rather than searched further.
// A FRAME header may be of any length: it is scanned, not held.
constexpr size_t y4mMaxHeaderLength = 4096;

// Parses the stream header at the start of bytes (which may hold more). The
// C tags known: C420, C420jpeg, C420paldv, C420mpeg2 (8-bit 4:2:0), C420p16,
// Cmono and Cmono16; I, A and X tags are accepted and ignored. False with
// the reason in error (a phrase such as "no W tag") otherwise, naming any
// tag refused.
bool parseY4mHeader(const uint8_t *bytes, size_t size, Y4mHeader *header, std::string *error);

// The length of the frame header at bytes: "FRAME", optionally a space and
// parameters, then a line feed. 0 with the reason in error when bytes do not
// begin with one.
size_t parseY4mFrameHeader(const uint8_t *bytes, size_t size, std::string *error);

// The same for a frame header fed in pieces as it is read, so that one of
// any length needs no more memory than a piece.
class Y4mFrameHeaderScanner {
  public:
    // Takes the next bytes; returns how many of them belong to the header
    // (all of them while it goes on). Then done() or failed() may hold.
    size_t feed(const uint8_t *bytes, size_t size);
    bool done() const { return done_; }
    bool failed() const { return !error_.empty(); }
    // The whole header's length once done.
    int64_t length() const { return length_; }
    // The reason once failed, or for a header cut short by the end of the bytes.
    std::string error() const;

  private:
    char start_[6] = {};  // "FRAME" and the byte after it
    int64_t length_ = 0;
    bool done_ = false;
    std::string error_;
};
