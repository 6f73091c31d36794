// Reading a stream front to back through a buffer, with no seeking: a pipe,
// a FIFO, a character device or standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <sys/types.h>

class PipeReader {
  public:
    explicit PipeReader(int fd) : fd_(fd), buffer_(size_t(1) << 16) {}

    // Makes at least n bytes available in the buffer (n at most its size),
    // fewer only at the end of the stream. False on a read error (errno set).
    bool fill(size_t n);
    // Reads until a line feed is buffered or limit bytes are; false on a read error.
    bool fillLine(size_t limit);
    const uint8_t *data() const { return buffer_.data() + begin_; }
    size_t available() const { return end_ - begin_; }
    void consume(size_t n);

    // Up to n bytes into out, fewer only at the end; out nullptr discards them.
    // False on a read error (errno set).
    bool read(uint8_t *out, int64_t n, int64_t *got);
    // Bytes consumed so far.
    int64_t position() const { return position_; }

  private:
    // One read() into the free end of the buffer; 0 at the end of the stream.
    ssize_t readMore();

    int fd_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0, end_ = 0;
    int64_t position_ = 0;
};
