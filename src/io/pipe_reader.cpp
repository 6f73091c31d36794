/*
 * Reads a descriptor front to back through a fixed buffer whose unread bytes lie between begin_
 * and end_. fill() and fillLine() gather bytes to look at, consume() steps past them, and read()
 * drains the buffer before it goes back to the descriptor.
 */
#include "io/pipe_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

ssize_t PipeReader::readMore()
{
    if (begin_ > 0 && begin_ == end_)
        begin_ = end_ = 0;
    // With no room at the end, the unread bytes move to the front: begin_ 65000 and end_ 65536
    // become 0 and 536. Callers come here only while the buffer is not full of unread bytes, so
    // there is room and a 0 means the end.
    if (end_ == buffer_.size()) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0)
            end_ += size_t(got);
        return got;
    }
}

bool PipeReader::fill(size_t n)
{
    n = std::min(n, buffer_.size());
    while (available() < n) {
        const ssize_t got = readMore();
        if (got < 0)
            return false;
        if (got == 0)
            return true;
    }
    return true;
}

bool PipeReader::fillLine(size_t limit)
{
    limit = std::min(limit, buffer_.size());
    size_t searched = 0;
    while (available() < limit) {
        if (std::memchr(data() + searched, '\n', available() - searched))
            return true;
        // Counted from data(), so it stays right when readMore() moves the bytes, and no byte is
        // searched twice.
        searched = available();
        const ssize_t got = readMore();
        if (got <= 0)
            return got == 0;
    }
    return true;
}

void PipeReader::consume(size_t n)
{
    // n must not exceed available(), or begin_ would pass end_.
    begin_ += n;
    position_ += int64_t(n);
}

bool PipeReader::read(uint8_t *out, int64_t n, int64_t *got)
{
    *got = 0;
    while (*got < n) {
        if (available() == 0) {
            // Large reads go straight into out; the buffer serves the headers.
            if (out && n - *got >= int64_t(buffer_.size())) {
                // Reached only with the buffer empty, so the bytes keep their order.
                const ssize_t r = ::read(fd_, out + *got, size_t(n - *got));
                if (r < 0 && errno == EINTR)
                    continue;
                if (r < 0)
                    return false;
                if (r == 0)
                    return true;
                *got += r;
                position_ += r;
                continue;
            }
            const ssize_t r = readMore();
            if (r < 0)
                return false;
            if (r == 0)
                return true;
        }
        const size_t take = size_t(std::min<int64_t>(n - *got, int64_t(available())));
        if (out)
            std::memcpy(out + *got, data(), take);
        consume(take);
        *got += int64_t(take);
    }
    return true;
}
