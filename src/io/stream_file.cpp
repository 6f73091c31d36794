/*
 * Opens a raw or Y4M stream, checks it against what the run asks for, and reads its frames in one
 * of two ways. A regular file is laid out when it is opened: the byte offset of each wanted
 * frame's samples goes into offsets, and readStreamFrame can then fetch them in any order.
 * Standard input, FIFOs, character devices and sockets go through a PipeReader, and
 * readNextStreamFrame takes their frames strictly in turn, counted by nextFrame. In both ways an
 * empty colorTag marks a raw stream, whose frames have no headers. openStreamFile has to succeed
 * before either read function is used.
 */
#include "io/stream_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool endsWith(const std::string &text, const char *suffix)
{
    const size_t n = std::strlen(suffix);
    // The length test comes first because text.size() - n would wrap around for a text shorter
    // than the suffix.
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Up to size bytes at offset; fewer only at the end of the file.
ssize_t readAt(int fd, uint8_t *out, size_t size, int64_t offset)
{
    size_t got = 0;
    while (got < size) {
        // pread takes its own offset and leaves the descriptor's position alone, so one read does
        // not depend on where another ended. A short read is continued from got.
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

std::string sizeText(int32_t width, int32_t height, const char *times = "x")
{
    return std::to_string(width) + times + std::to_string(height);
}

std::string describe(const StreamFile &s, int32_t width, int32_t height)
{
    return sizeText(width, height) + (s.format.layout == SampleLayout::yuv420 ? " 4:2:0 " : " grey ")
         + std::to_string(s.format.bitsPerSample) + "-bit frames of " + std::to_string(s.frameBytes) + " bytes";
}

int64_t lastFrame(const StreamRequest &r)
{
    // Widened before adding, so a high first frame plus a large count does not overflow 32 bits.
    // First frame 10 and count 5 give 14.
    return int64_t(r.firstFrame) + r.frameCount - 1;
}

std::string tooShort(const StreamFile &s, const StreamRequest &r, int64_t needed)
{
    // With Y4M the figure is a lower bound, since the headers of the frames not reached may be
    // longer than the minimum; hence "at least".
    return s.name + " is " + std::to_string(s.size) + " bytes, too short for frames " + std::to_string(r.firstFrame)
         + " to " + std::to_string(lastFrame(r)) + " of " + describe(s, s.width, s.height) + ": they need "
         + (s.colorTag.empty() ? "" : "at least ") + std::to_string(needed) + " bytes";
}

// A raw stream does not say its size: when its bytes are also a whole
// number of frames twice, three or four times as wide and high, the run
// may be reading large frames as small ones.
void warnOfOtherSizes(StreamFile *s)
{
    std::string others;
    for (int32_t k = 2; k <= 4; ++k) {
        const int64_t bytes = frameSampleBytes(s->format, k * s->width, k * s->height);
        // Size 0 is left out because it divides evenly by everything. With 320 x 240 frames of
        // 115200 bytes, a file of 921600 bytes holds 8 of them but also 2 of 640 x 480, so the
        // latter is named. The result is a warning and the run goes on.
        if (s->size > 0 && s->size % bytes == 0)
            others += std::string(others.empty() ? "" : ", ") + sizeText(k * s->width, k * s->height, " x ") + " ("
                    + std::to_string(s->size / bytes) + ")";
    }
    if (!others.empty())
        s->warnings.push_back(s->name + "'s " + std::to_string(s->size) + " bytes are "
                              + std::to_string(s->size / s->frameBytes) + " frames of "
                              + sizeText(s->width, s->height, " x ")
                              + " as the run says, but also a whole number of frames of " + others
                              + ": a raw stream does not say its size, so check it");
}

bool layOutYuv(StreamFile *s, const StreamRequest &r, std::string *error)
{
    if (s->size % s->frameBytes != 0) {
        *error = s->name + " is " + std::to_string(s->size) + " bytes, not a whole number of "
               + describe(*s, s->width, s->height) + " (check the sizes in the parameter file"
               + (s->format.bitsPerSample == 8 ? " and --depth-bits)" : ")");
        return false;
    }
    warnOfOtherSizes(s);
    const int64_t held = s->size / s->frameBytes;
    // A negative frameCount asks for all frames from firstFrame on: with 10 held and a first frame
    // of 3 that is 7. With a first frame of 12 the count is clamped to 0, and the size test below
    // still refuses the file because 12 frames need more bytes than 10.
    const int64_t count = r.frameCount < 0 ? std::max<int64_t>(0, held - r.firstFrame) : r.frameCount;
    const int64_t needed = (int64_t(r.firstFrame) + count) * s->frameBytes;
    if (s->size < needed) {
        *error = tooShort(*s, r, needed);
        return false;
    }
    // Entry i belongs to frame firstFrame + i, the indexing readStreamFrame relies on.
    for (int64_t i = 0; i < count; ++i)
        s->offsets.push_back((int64_t(r.firstFrame) + i) * s->frameBytes);
    return true;
}

// The length of the frame header at offset, read a piece at a time; 0 with
// the reason in error.
int64_t frameHeaderAt(const StreamFile &s, int64_t offset, std::string *error)
{
    Y4mFrameHeaderScanner scanner;
    uint8_t piece[4096];
    // Moves on by what the scanner consumed, so a header longer than one piece continues in the
    // next read. The scanner keeps its state between pieces.
    for (int64_t at = offset; !scanner.done() && !scanner.failed();) {
        const ssize_t got = readAt(s.fd, piece, sizeof piece, at);
        if (got < 0) {
            *error = "cannot read " + s.name + ": " + std::strerror(errno);
            return 0;
        }
        if (got == 0)
            break;
        at += int64_t(scanner.feed(piece, size_t(got)));
    }
    if (scanner.done())
        return scanner.length();
    *error = scanner.error();
    // A negative result carries the scanner's bare reason, to which layOutY4m adds the file, frame
    // and byte. The 0 for a failed read comes with a message that already names the file.
    return -1;
}

// Walks the frame headers from the first frame of the file to the last one
// the run reads (every frame when the run takes all); their length varies,
// so each is read.
bool layOutY4m(StreamFile *s, const StreamRequest &r, int64_t headerLength, std::string *error)
{
    int64_t offset = headerLength;
    const bool all = r.frameCount < 0;
    // When the run takes all frames there is no last one to aim for, and the walk normally stops
    // at the end of the file.
    const int64_t last = all ? INT32_MAX : lastFrame(r);
    for (int64_t frame = 0; frame <= last; ++frame) {
        const int64_t minimumFrame = 6 + s->frameBytes;  // "FRAME\n" and the samples
        // The file ends exactly between two frames here. That is the normal finish when all frames
        // are wanted and the first has been reached. For a counted run it is an error: if frames 0
        // to 9 are wanted and the file ends before frame 4, 9 - 4 + 1 = 6 minimum frames are added
        // to the size needed.
        if (offset >= s->size) {
            if (all && frame >= r.firstFrame)
                return true;
            *error = tooShort(*s, r, offset + (last - frame + 1) * minimumFrame);
            return false;
        }
        std::string reason;
        const int64_t length = frameHeaderAt(*s, offset, &reason);
        if (length <= 0) {
            *error = length == 0 ? reason
                                 : s->name + ": frame " + std::to_string(frame) + " at byte " + std::to_string(offset)
                                       + ": " + reason;
            return false;
        }
        // Checks that the samples are there as well as the header, so an offset is not recorded
        // for a frame cut short.
        if (offset + length + s->frameBytes > s->size) {
            *error = all ? s->name + ": frame " + std::to_string(frame) + " at byte " + std::to_string(offset)
                               + " is cut short: the file ends inside it"
                         : tooShort(*s, r, offset + length + s->frameBytes + (last - frame) * minimumFrame);
            return false;
        }
        // Earlier frames have to be walked too, because their header lengths decide where this one
        // starts, but they are not recorded. The offset stored points past the header, at the
        // samples.
        if (frame >= r.firstFrame)
            s->offsets.push_back(offset + length);
        offset += length + s->frameBytes;
    }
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
    // A bitsRequired of 0 accepts whatever depth the header gives.
    if (r.bitsRequired == 0 || r.bitsRequired == s.format.bitsPerSample)
        return true;
    *error = s.name + " holds " + bitsName(s.format.bitsPerSample) + " depth (" + s.colorTag + "), but --depth-bits is "
           + std::to_string(r.bitsRequired);
    return false;
}

// The header's size against the run's: a larger frame is used from its
// top-left corner (each frame read says so); a smaller one is refused.
bool checkSize(StreamFile *s, const StreamRequest &r, const Y4mHeader &header, std::string *error)
{
    // The stream keeps the header's size even when the run's is smaller. frameBytes is computed
    // from it later, and stepping by the run's size would lose the frame boundaries.
    s->width = header.width;
    s->height = header.height;
    if (r.width == 0 || (header.width == r.width && header.height == r.height))
        return true;
    // One smaller dimension is enough to refuse: a 640 x 400 stream cannot serve 320 x 480 frames.
    if (header.width < r.width || header.height < r.height) {
        *error = s->name + " holds " + sizeText(header.width, header.height) + " frames (its header), but the "
               + "parameter file gives " + r.what + " frames of " + sizeText(r.width, r.height);
        return false;
    }
    return true;
}

// What a .y4m header says, checked against the run.
bool takeHeader(StreamFile *s, const StreamRequest &r, const Y4mHeader &header, std::string *error)
{
    if (!checkSize(s, r, header, error))
        return false;
    // Format and tag are stored before checkFormat, which reads both from the stream for its
    // decision and its messages.
    s->format = header.format;
    s->colorTag = header.colorTag;
    s->rate = FrameRate{header.rateNumerator, header.rateDenominator};
    if (!checkFormat(*s, r, error))
        return false;
    if (!r.color && header.colorRange == "LIMITED")
        s->warnings.push_back(
            "depth stream " + s->name
            + " says XCOLORRANGE=LIMITED: FFmpeg may have squeezed its depths into 16..235; keep depth at full range "
              "(-pix_fmt gray or gray16le, or -vf extractplanes=y) so the values arrive as they are");
    return true;
}

bool checkEvenSize(const StreamFile &s, const StreamRequest &r, std::string *error)
{
    // 4:2:0 halves the chroma planes in both directions, so an odd width such as 641 has no whole
    // number of chroma samples. Grey frames may be odd.
    if (s.format.layout != SampleLayout::yuv420 || (s.width % 2 == 0 && s.height % 2 == 0))
        return true;
    *error = s.name + ": 4:2:0 frames need an even width and height, and the " + r.what + " frames are "
           + sizeText(s.width, s.height);
    return false;
}

bool readY4mHeader(StreamFile *s, int64_t *headerLength, Y4mHeader *header, std::string *error)
{
    std::vector<uint8_t> bytes(y4mMaxHeaderLength);
    // A file shorter than the longest header is no error here: the parser is given the bytes that
    // were read and decides.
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

bool firstFrameExists(const StreamFile *s, const StreamRequest &r, std::string *error)
{
    if (r.firstFrame >= 0)
        return true;
    *error = s->name + ": the frames of a stream are numbered from 0, so frame " + std::to_string(r.firstFrame)
           + " does not exist";
    return false;
}

bool layOut(StreamFile *s, const StreamRequest &r, std::string *error)
{
    if (!firstFrameExists(s, r, error))
        return false;
    s->firstFrame = r.firstFrame;
    // The run's format and size stand for a raw file. For a Y4M file takeHeader replaces them,
    // which is why the even-size check and frameBytes come after it.
    s->format = r.yuvFormat;
    s->width = r.width;
    s->height = r.height;
    int64_t headerLength = 0;
    if (isY4mName(s->name)) {
        Y4mHeader header;
        if (!readY4mHeader(s, &headerLength, &header, error) || !takeHeader(s, r, header, error))
            return false;
    }
    if (!checkEvenSize(*s, r, error))
        return false;
    s->frameBytes = frameSampleBytes(s->format, s->width, s->height);
    return s->colorTag.empty() ? layOutYuv(s, r, error) : layOutY4m(s, r, headerLength, error);
}

// --- Sequential streams ---

std::string readFailure(const StreamFile &s)
{
    return "cannot read " + s.name + ": " + std::strerror(errno);
}

bool readSequentialHeader(StreamFile *s, const StreamRequest &r, std::string *error)
{
    PipeReader &in = *s->reader;
    if (!in.fillLine(y4mMaxHeaderLength)) {
        *error = readFailure(*s);
        return false;
    }
    if (in.available() == 0) {
        *error = std::string(r.what) + " stream " + s->name + " is empty";
        return false;
    }
    // Recognised by its first bytes rather than its name, because standard input has no telling
    // name. This also lets a Y4M stream arrive under a .yuv name.
    const bool y4m = in.available() >= 9 && std::memcmp(in.data(), "YUV4MPEG2", 9) == 0;
    // Nothing has been consumed at this point, so the bytes looked at remain in the reader as the
    // start of the first raw frame.
    if (!y4m && endsWith(s->name, ".yuv"))
        return true;
    Y4mHeader header;
    std::string reason;
    if (!parseY4mHeader(in.data(), in.available(), &header, &reason)) {
        *error = s->name + ": " + reason + (y4m ? "" : "; a raw 4:2:0 stream read from a pipe must be named NAME.yuv");
        return false;
    }
    // Leaves the reader at the first frame's header, where readNextStreamFrame expects to begin.
    in.consume(header.length);
    return takeHeader(s, r, header, error);
}

std::string endedText(const StreamFile &s)
{
    return s.name + " ends after " + std::to_string(s.nextFrame) + (s.nextFrame == 1 ? " frame" : " frames");
}

// Frames before the run's first are read and dropped.
bool skipToFirst(StreamFile *s, const StreamRequest &r, std::string *error)
{
    // A pipe cannot seek, so the frames are read with no output buffer. For a first frame of 3,
    // frames 0, 1 and 2 are dropped and nextFrame ends at 3.
    while (s->nextFrame < r.firstFrame) {
        std::string reason;
        const NextFrame got = readNextStreamFrame(*s, nullptr, 0, &reason);
        if (got == NextFrame::read)
            continue;
        *error = got == NextFrame::ended
                   ? endedText(*s) + ", before frame " + std::to_string(r.firstFrame) + " where the run starts"
                   : s->name + ": frame " + std::to_string(s->nextFrame) + ": " + reason;
        return false;
    }
    return true;
}

bool openSequential(StreamFile *s, const StreamRequest &r, std::string *error)
{
    if (!firstFrameExists(s, r, error))
        return false;
    s->sequential = true;
    s->reader = std::make_shared<PipeReader>(s->fd);
    s->firstFrame = r.firstFrame;
    s->format = r.yuvFormat;
    s->width = r.width;
    s->height = r.height;
    if (!readSequentialHeader(s, r, error) || !checkEvenSize(*s, r, error))
        return false;
    // Reached when a raw stream comes without a size from the run. It must be caught before
    // frameBytes is computed and frames are skipped by it.
    if (s->width == 0) {
        *error = std::string(r.what) + " stream " + s->name + " is raw 4:2:0 with no header: its frame size is needed";
        return false;
    }
    s->frameBytes = frameSampleBytes(s->format, s->width, s->height);
    return skipToFirst(s, r, error);
}

bool isAnonymousPipe(int fd)
{
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink does not terminate its result; the zeroed buffer and the byte held back do. Linux
    // shows an unnamed pipe as "pipe:[number]" and a named FIFO as its path. If the link cannot be
    // read the answer is false.
    return readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "pipe:", 5) == 0;
}

// Opened without waiting, to learn what the name is; a FIFO then waits for
// its writer as any reader does. The descriptor stays the one opened: closed
// and opened again, a writer that had already come and gone would leave
// nothing to read and the run waiting for another.
int openInput(const std::string &name, struct stat *status)
{
    // Standard input is duplicated, so closing the stream leaves descriptor 0 open; the 3 keeps
    // the copy off the standard descriptors. O_NONBLOCK matters for a FIFO, whose open would
    // otherwise wait for a writer.
    const int fd = name == "-" ? fcntl(0, F_DUPFD_CLOEXEC, 3) : open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, status) != 0) {
        // close may change errno, and openStreamFile builds its message from it.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    // A duplicate shares its status flags with the original, so standard input's are left alone. A
    // directory is returned as opened and refused by openStreamFile with its own message.
    if (name == "-" || S_ISREG(status->st_mode) || S_ISDIR(status->st_mode))
        return fd;
    // Without this, a read from a pipe that is empty for the moment would fail with EAGAIN instead
    // of waiting for the writer.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    // Until a writer has opened it, a named FIFO reads as empty; poll waits
    // for the writer's first bytes (or its end). A pipe (/dev/fd/N of
    // `<(...)`) has had its writer from the start.
    if (S_ISFIFO(status->st_mode) && !isAnonymousPipe(fd)) {
        struct pollfd wait = {fd, POLLIN, 0};
        // Waits without a time limit; a signal that interrupts the wait starts it again.
        while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
        }
    }
    return fd;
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

bool isSequentialInput(const std::string &name)
{
    struct stat status;
    if (name == "-")
        return true;
    // Looks at the name without opening it, so a waiting FIFO writer is not disturbed. A name that
    // does not exist gives false.
    return stat(name.c_str(), &status) == 0
        && (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISSOCK(status.st_mode));
}

bool openStreamFile(const StreamRequest &request, StreamFile *stream, std::string *error)
{
    *stream = StreamFile();
    stream->name = request.name;
    struct stat status;
    stream->fd = openInput(request.name, &status);
    if (stream->fd < 0) {
        *error = "cannot open " + std::string(request.what) + " stream " + request.name + ": " + std::strerror(errno);
        closeStreamFile(stream);
        return false;
    }
    // Judged from the descriptor already opened, not from a second look at the name, which could
    // meanwhile refer to something else.
    const bool sequential = request.name == "-" || S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)
                         || S_ISSOCK(status.st_mode);
    if (!sequential && !S_ISREG(status.st_mode)) {
        *error = std::string(request.what) + " stream " + request.name + " is not a regular file";
        closeStreamFile(stream);
        return false;
    }
    stream->size = sequential ? 0 : int64_t(status.st_size);
    if (!(sequential ? openSequential(stream, request, error) : layOut(stream, request, error))) {
        closeStreamFile(stream);
        return false;
    }
    return true;
}

void closeStreamFile(StreamFile *stream)
{
    if (stream->fd >= 0)
        close(stream->fd);
    // Makes a second call do nothing, rather than close a number that may since have been given to
    // another file.
    stream->fd = -1;
}

bool readStreamFrame(const StreamFile &stream, int32_t frameNumber, uint8_t *out, int64_t bytes, std::string *error)
{
    // With a first frame of 10, frame 12 is entry 2. Frames before the first or past the last laid
    // out are refused.
    const int64_t index = int64_t(frameNumber) - stream.firstFrame;
    if (index < 0 || index >= int64_t(stream.offsets.size())) {
        *error = "frame " + std::to_string(frameNumber) + " is not one of the run's";
        return false;
    }
    // Asking for fewer bytes gives the start of the frame; asking for more gives one frame and
    // does not run on into the next.
    bytes = std::min(bytes, stream.frameBytes);
    const ssize_t got = readAt(stream.fd, out, size_t(bytes), stream.offsets[size_t(index)]);
    if (got == bytes)
        return true;
    *error = got < 0 ? std::strerror(errno) : "the file ends inside the frame (was it cut short during the run?)";
    return false;
}

NextFrame readNextStreamFrame(StreamFile &s, uint8_t *out, int64_t bytes, std::string *error)
{
    PipeReader &in = *s.reader;
    if (!in.fill(1)) {
        *error = readFailure(s);
        return NextFrame::failed;
    }
    // An end before the first byte of a frame is a normal finish. Once a frame has begun, running
    // out of bytes is a failure.
    if (in.available() == 0) {
        *error = endedText(s);
        return NextFrame::ended;
    }
    if (!s.colorTag.empty()) {
        Y4mFrameHeaderScanner scanner;
        while (!scanner.done() && !scanner.failed()) {
            if (!in.fill(1)) {
                *error = readFailure(s);
                return NextFrame::failed;
            }
            if (in.available() == 0)
                break;
            // Consumes what the scanner took and no more, so the samples that follow the header in
            // the buffer stay for the read below.
            in.consume(scanner.feed(in.data(), in.available()));
        }
        if (!scanner.done()) {
            *error = scanner.failed() ? "at byte " + std::to_string(in.position()) + ": " + scanner.error()
                                      : "the stream ends inside the frame's FRAME header (was its writer stopped?)";
            return NextFrame::failed;
        }
    }
    bytes = std::min(bytes, s.frameBytes);
    int64_t got = 0, skipped = 0;
    // What the caller did not ask for is read and dropped, or the next call would start inside
    // this frame. Of 115200 bytes with 76800 wanted, 38400 are skipped.
    if (!in.read(out, bytes, &got) || !in.read(nullptr, s.frameBytes - bytes, &skipped)) {
        *error = readFailure(s);
        return NextFrame::failed;
    }
    if (got + skipped < s.frameBytes) {
        *error = "the stream ends inside the frame, after " + std::to_string(got + skipped) + " of its "
               + std::to_string(s.frameBytes) + " bytes (was its writer stopped?)";
        return NextFrame::failed;
    }
    // Counted after the whole frame has arrived, so until then nextFrame is the number of the
    // frame being read, as skipToFirst's messages use it.
    ++s.nextFrame;
    return NextFrame::read;
}
