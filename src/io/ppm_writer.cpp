#include "io/ppm_writer.h"

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary file of the frame being written, for the signal handler. It
// is published before the file is created, so a signal at any moment finds
// it; unlinking a name that does not exist yet is harmless.
char pendingTemporary[4096];
std::atomic<int> havePending{0};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

void removePendingAndReraise(int signalNumber)
{
    if (havePending.load(std::memory_order_acquire))
        unlink(pendingTemporary);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

bool setPending(const std::string &name)
{
    havePending.store(0, std::memory_order_release);
    if (name.size() >= sizeof pendingTemporary)
        return false;
    std::memcpy(pendingTemporary, name.c_str(), name.size() + 1);
    havePending.store(1, std::memory_order_release);
    return true;
}

// Beside the frame, so the rename stays in one file system; the process id
// keeps two runs writing the same name apart. A file of that name is left
// over from a killed run of a process with the same id, never a live one.
int createTemporary(const char *fileName, std::string *temporary)
{
    *temporary = std::string(fileName) + ".tmp-" + std::to_string(getpid());
    if (!setPending(*temporary)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && unlink(temporary->c_str()) == 0)
        fd = open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        havePending.store(0, std::memory_order_release);
        errno = error;
    }
    return fd;
}

void reportOpenFailure(const char *fileName, int error)
{
    std::printf("(ppmWriteFileRGB) Can't open file named '%s' for writing\n", fileName);
    std::fflush(stdout);
    std::fprintf(stderr, "depthup: error: cannot create %s: %s\n", fileName, std::strerror(error));
}

bool writeAll(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool writeImage(int fd, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                int32_t width, int32_t height)
{
    char header[64];
    const int headerLength = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
    if (!writeAll(fd, reinterpret_cast<const uint8_t *>(header), size_t(headerLength)))
        return false;
    // Rows go out in blocks of about 1 MB: one write per row costs more
    // than the interleaving itself.
    const size_t rowBytes = size_t(width) * 3;
    const int32_t blockRows = int32_t(std::max<size_t>(1, (size_t(1) << 20) / std::max<size_t>(rowBytes, 1)));
    std::vector<uint8_t> block(rowBytes * size_t(std::min(blockRows, height)));
    for (int32_t first = 0; first < height; first += blockRows) {
        const int32_t rows = std::min(blockRows, height - first);
        uint8_t *out = block.data();
        for (int32_t y = first; y < first + rows; ++y) {
            const size_t base = size_t(width) * y;
            for (int32_t x = 0; x < width; ++x) {
                *out++ = red[base + x];
                *out++ = green[base + x];
                *out++ = blue[base + x];
            }
        }
        if (!writeAll(fd, block.data(), rowBytes * size_t(rows)))
            return false;
    }
    return true;
}

} // namespace

bool ppmWriteFileRGB(const char *fileName, const uint8_t *redPlane, const uint8_t *greenPlane,
                     const uint8_t *bluePlane, int32_t width, int32_t height)
{
    // Devices and pipes (/dev/null, a FIFO) are written in place; only a
    // regular file can be replaced atomically.
    struct stat existing;
    const bool exists = stat(fileName, &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        reportOpenFailure(fileName, EISDIR);
        return false;
    }
    const bool inPlace = exists && !S_ISREG(existing.st_mode);
    std::string temporary;
    int fd;
    if (inPlace) {
        fd = open(fileName, O_WRONLY | O_TRUNC | O_CLOEXEC);
    } else {
        fd = createTemporary(fileName, &temporary);
    }
    if (fd < 0) {
        reportOpenFailure(fileName, errno);
        return false;
    }
    bool ok = writeImage(fd, redPlane, greenPlane, bluePlane, width, height);
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && !inPlace && std::rename(temporary.c_str(), fileName) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        std::fprintf(stderr, "depthup: error: writing %s failed: %s\n", fileName, std::strerror(error));
        if (!inPlace)
            unlink(temporary.c_str());
    }
    havePending.store(0, std::memory_order_release);
    return ok;
}

void installTemporaryFileCleanup()
{
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signalNumber, removePendingAndReraise);
}
