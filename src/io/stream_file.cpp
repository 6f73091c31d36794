#include "io/stream_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool endsWith(const std::string &text, const char *suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Up to size bytes at offset; fewer only at the end of the file.
ssize_t readAt(int fd, uint8_t *out, size_t size, int64_t offset)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, out + got, size - got, off_t(offset + int64_t(got)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += size_t(n);
    }
    return ssize_t(got);
}

std::string describe(const StreamFile &s, int32_t width, int32_t height)
{
    return std::to_string(width) + "x" + std::to_string(height)
         + (s.format.layout == SampleLayout::yuv420 ? " 4:2:0 " : " grey ") + std::to_string(s.format.bitsPerSample)
         + "-bit frames of " + std::to_string(s.frameBytes) + " bytes";
}

std::string tooShort(const StreamFile &s, const StreamRequest &r, int64_t needed)
{
    return s.name + " is " + std::to_string(s.size) + " bytes, too short for frames " + std::to_string(r.firstFrame)
         + " to " + std::to_string(int64_t(r.firstFrame) + r.frameCount - 1) + " of " + describe(s, r.width, r.height)
         + ": they need " + (s.colorTag.empty() ? "" : "at least ") + std::to_string(needed) + " bytes";
}

bool layOutYuv(StreamFile *s, const StreamRequest &r, std::string *error)
{
    if (s->size % s->frameBytes != 0) {
        *error = s->name + " is " + std::to_string(s->size) + " bytes, not a whole number of "
               + describe(*s, r.width, r.height) + " (check the sizes in the parameter file"
               + (s->format.bitsPerSample == 8 ? " and --depth-bits)" : ")");
        return false;
    }
    const int64_t needed = (int64_t(r.firstFrame) + r.frameCount) * s->frameBytes;
    if (s->size < needed) {
        *error = tooShort(*s, r, needed);
        return false;
    }
    for (int32_t i = 0; i < r.frameCount; ++i)
        s->offsets.push_back((int64_t(r.firstFrame) + i) * s->frameBytes);
    return true;
}

// Walks the frame headers from the first frame of the file to the last one
// the run reads; their length varies, so each is read.
bool layOutY4m(StreamFile *s, const StreamRequest &r, int64_t headerLength, std::string *error)
{
    int64_t offset = headerLength;
    const int64_t last = int64_t(r.firstFrame) + r.frameCount - 1;
    std::vector<uint8_t> line(y4mMaxHeaderLength);
    for (int64_t frame = 0; frame <= last; ++frame) {
        const int64_t minimumFrame = 6 + s->frameBytes;  // "FRAME\n" and the samples
        if (offset >= s->size) {
            *error = tooShort(*s, r, offset + (last - frame + 1) * minimumFrame);
            return false;
        }
        const ssize_t got = readAt(s->fd, line.data(), line.size(), offset);
        if (got < 0) {
            *error = "cannot read " + s->name + ": " + std::strerror(errno);
            return false;
        }
        std::string reason;
        const size_t length = parseY4mFrameHeader(line.data(), size_t(got), &reason);
        if (length == 0) {
            *error = s->name + ": frame " + std::to_string(frame) + " at byte " + std::to_string(offset) + ": "
                   + reason;
            return false;
        }
        if (offset + int64_t(length) + s->frameBytes > s->size) {
            *error = tooShort(*s, r, offset + int64_t(length) + s->frameBytes + (last - frame) * minimumFrame);
            return false;
        }
        if (frame >= r.firstFrame)
            s->offsets.push_back(offset + int64_t(length));
        offset += int64_t(length) + s->frameBytes;
    }
    return true;
}

bool readY4mHeader(StreamFile *s, int64_t *headerLength, Y4mHeader *header, std::string *error)
{
    std::vector<uint8_t> bytes(y4mMaxHeaderLength);
    const ssize_t got = readAt(s->fd, bytes.data(), bytes.size(), 0);
    if (got < 0) {
        *error = "cannot read " + s->name + ": " + std::strerror(errno);
        return false;
    }
    std::string reason;
    if (!parseY4mHeader(bytes.data(), size_t(got), header, &reason)) {
        *error = s->name + ": " + reason;
        return false;
    }
    *headerLength = int64_t(header->length);
    return true;
}

std::string bitsName(int32_t bits)
{
    return std::to_string(bits) + "-bit";
}

bool checkFormat(const StreamFile &s, const StreamRequest &r, std::string *error)
{
    if (r.color) {
        if (s.format.layout == SampleLayout::yuv420 && s.format.bitsPerSample == 8)
            return true;
        *error = s.name + ": colour format " + s.colorTag
               + " is not supported; colour streams must be 8-bit 4:2:0 (C420, C420jpeg, C420paldv, C420mpeg2)";
        return false;
    }
    if (r.bitsRequired == 0 || r.bitsRequired == s.format.bitsPerSample)
        return true;
    *error = s.name + " holds " + bitsName(s.format.bitsPerSample) + " depth (" + s.colorTag + "), but --depth-bits is "
           + std::to_string(r.bitsRequired);
    return false;
}

bool layOut(StreamFile *s, const StreamRequest &r, std::string *error)
{
    if (r.firstFrame < 0) {
        *error = s->name + ": the frames of a stream are numbered from 0, so frame " + std::to_string(r.firstFrame)
               + " does not exist";
        return false;
    }
    s->firstFrame = r.firstFrame;
    s->format = r.yuvFormat;
    int64_t headerLength = 0;
    if (isY4mName(s->name)) {
        Y4mHeader header;
        if (!readY4mHeader(s, &headerLength, &header, error))
            return false;
        if (header.width != r.width || header.height != r.height) {
            *error = s->name + " holds " + std::to_string(header.width) + "x" + std::to_string(header.height)
                   + " frames (its header), but the parameter file gives " + r.what + " frames of "
                   + std::to_string(r.width) + "x" + std::to_string(r.height);
            return false;
        }
        s->format = header.format;
        s->colorTag = header.colorTag;
        s->rate = FrameRate{header.rateNumerator, header.rateDenominator};
        if (!checkFormat(*s, r, error))
            return false;
    }
    if (s->format.layout == SampleLayout::yuv420 && (r.width % 2 || r.height % 2)) {
        *error = s->name + ": 4:2:0 frames need an even width and height, and the " + r.what + " frames are "
               + std::to_string(r.width) + "x" + std::to_string(r.height);
        return false;
    }
    s->frameBytes = frameSampleBytes(s->format, r.width, r.height);
    return s->colorTag.empty() ? layOutYuv(s, r, error) : layOutY4m(s, r, headerLength, error);
}

}  // namespace

bool isY4mName(const std::string &prefix)
{
    return endsWith(prefix, ".y4m");
}

bool isStreamName(const std::string &prefix)
{
    return endsWith(prefix, ".yuv") || isY4mName(prefix);
}

bool openStreamFile(const StreamRequest &request, StreamFile *stream, std::string *error)
{
    *stream = StreamFile();
    stream->name = request.name;
    stream->fd = open(request.name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (stream->fd < 0 || fstat(stream->fd, &status) != 0) {
        *error = "cannot open " + std::string(request.what) + " stream " + request.name + ": " + std::strerror(errno);
        closeStreamFile(stream);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = std::string(request.what) + " stream " + request.name + " is not a regular file";
        closeStreamFile(stream);
        return false;
    }
    stream->size = int64_t(status.st_size);
    if (!layOut(stream, request, error)) {
        closeStreamFile(stream);
        return false;
    }
    return true;
}

void closeStreamFile(StreamFile *stream)
{
    if (stream->fd >= 0)
        close(stream->fd);
    stream->fd = -1;
}

bool readStreamFrame(const StreamFile &stream, int32_t frameNumber, uint8_t *out, int64_t bytes, std::string *error)
{
    const int64_t index = int64_t(frameNumber) - stream.firstFrame;
    if (index < 0 || index >= int64_t(stream.offsets.size())) {
        *error = "frame " + std::to_string(frameNumber) + " is not one of the run's";
        return false;
    }
    bytes = std::min(bytes, stream.frameBytes);
    const ssize_t got = readAt(stream.fd, out, size_t(bytes), stream.offsets[size_t(index)]);
    if (got == bytes)
        return true;
    *error = got < 0 ? std::strerror(errno) : "the file ends inside the frame (was it cut short during the run?)";
    return false;
}
