#include "io/ppm_writer.h"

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

// The temporary file being written, for the signal handler; empty when none.
char pendingTemporary[4096];
volatile sig_atomic_t havePending = 0;

void removePendingAndReraise(int signalNumber)
{
    if (havePending)
        unlink(pendingTemporary);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void setPending(const std::string &name)
{
    havePending = 0;
    if (name.size() < sizeof pendingTemporary) {
        std::memcpy(pendingTemporary, name.c_str(), name.size() + 1);
        havePending = 1;
    }
}

mode_t creationMode()
{
    static const mode_t mode = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return mode_t(0666 & ~mask);
    }();
    return mode;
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
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int32_t y = 0; y < height; ++y) {
        const size_t base = size_t(width) * y;
        for (int32_t x = 0; x < width; ++x) {
            row[3 * size_t(x)] = red[base + x];
            row[3 * size_t(x) + 1] = green[base + x];
            row[3 * size_t(x) + 2] = blue[base + x];
        }
        if (!writeAll(fd, row.data(), row.size()))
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
        temporary = std::string(fileName) + ".tmp-XXXXXX";
        fd = mkstemp(temporary.data());
        if (fd >= 0) {
            setPending(temporary);
            fchmod(fd, creationMode());
        }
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
    havePending = 0;
    return ok;
}

void installTemporaryFileCleanup()
{
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signalNumber, removePendingAndReraise);
}
