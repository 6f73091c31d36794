// Fuzz target: any bytes as a .y4m stream, opened as the colour or the depth
// stream of a run and every frame of the run read. Whatever the headers say,
// the reader must refuse or read without going out of bounds, and every
// frame it reads must have the size and the sample type asked for.
//
// Input: three bytes of the request, then the file. Byte 0: bit 0 colour
// (set) or depth, bits 1-2 the depth bits asked for (0: from the header,
// 1: 8, 2: 16), bit 3 a size other than the header's (bytes 1 and 2 then
// give it). Byte 1: the first frame (low two bits) and the frame count
// (1 + the next two bits). Bit 4 of byte 0: the stream comes through a pipe,
// read front to back, where a frame may fail (the stream ends) but must say
// why, and every frame after it fails too.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <opencv2/core/utility.hpp>

#include "io/frame_source.h"
#include "io/y4m_header.h"

namespace {

std::string streamPath;

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "the reader broke a rule: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    cv::setNumThreads(0);
    std::signal(SIGPIPE, SIG_IGN);
    const char *directory = std::getenv("TMPDIR");
    streamPath = std::string(directory ? directory : "/tmp") + "/y4m_reader_fuzz-" + std::to_string(getpid()) + ".y4m";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr size_t requestBytes = 3;
    if (size < requestBytes)
        return 0;
    const uint8_t *file = data + requestBytes;
    const size_t fileSize = size - requestBytes;
    FILE *out = std::fopen(streamPath.c_str(), "wb");
    require(out && std::fwrite(file, 1, fileSize, out) == fileSize && std::fclose(out) == 0, "temporary file written");

    Y4mHeader header;
    std::string reason;
    const bool headerOk = parseY4mHeader(file, fileSize, &header, &reason);
    require(headerOk || !reason.empty(), "a refusal says why");
    require(!headerOk || (header.length <= fileSize && file[header.length - 1] == '\n'),
            "header ends at its line feed");

    const bool throughPipe = data[0] & 16;
    int ends[2] = {-1, -1};
    std::thread writer;
    if (throughPipe) {
        require(pipe(ends) == 0, "pipe made");
        writer = std::thread([&] {
            for (size_t at = 0; at < fileSize;) {
                const ssize_t n = write(ends[1], file + at, fileSize - at);
                if (n <= 0)
                    break;
                at += size_t(n);
            }
            close(ends[1]);
        });
    }
    FrameSourceRequest request;
    request.prefix = throughPipe ? "/dev/fd/" + std::to_string(ends[0]) : streamPath;
    request.kind = data[0] & 1 ? FrameKind::color : FrameKind::depth;
    request.depthBits = (data[0] >> 1 & 3) == 1 ? 8 : (data[0] >> 1 & 3) == 2 ? 16 : 0;
    request.width = data[0] & 8 || !headerOk ? 1 + data[1] % 64 : header.width;
    request.height = data[0] & 8 || !headerOk ? 1 + data[2] % 64 : header.height;
    request.firstFrame = data[1] & 3;
    request.frameCount = 1 + (data[1] >> 2 & 3);
    std::string error;
    auto source = openFrameSource(request, &error);
    require(source || !error.empty(), "a refused stream says why");
    if (source) {
        bool failed = false;
        for (int32_t n = request.firstFrame; n < request.firstFrame + request.frameCount; ++n) {
            const DecodedFrame frame = source->read(n);
            if (throughPipe && frame.image.empty()) {
                require(!frame.error.empty(), "a frame that fails says why");
                failed = true;
                continue;
            }
            require(!failed, "after a failed frame of a pipe, every frame fails");
            require(!frame.image.empty(), "every frame of an accepted stream reads");
            require(frame.image.cols == request.width && frame.image.rows == request.height, "frame size");
            const int type = request.kind == FrameKind::color ? CV_8UC3
                           : source->depthBits() == 16        ? CV_16UC1
                                                              : CV_8UC1;
            require(frame.image.type() == type, "sample type");
        }
    }
    if (throughPipe) {
        source.reset();
        close(ends[0]);
        writer.join();
    }
    return 0;
}
