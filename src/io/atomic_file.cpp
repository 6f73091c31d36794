#include "io/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary file being written, for the signal handler. It is published
// before the file is created, so a signal at any moment finds it; unlinking
// a name that does not exist yet is harmless.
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

// Beside the final name, so the rename stays in one file system; the process
// id keeps two runs writing the same name apart. A file of that name is left
// over from a killed run of a process with the same id, never a live one.
int createTemporary(const std::string &temporary)
{
    if (!setPending(temporary)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && unlink(temporary.c_str()) == 0)
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        havePending.store(0, std::memory_order_release);
        errno = error;
    }
    return fd;
}

}  // namespace

bool openOutputFile(const char *fileName, OutputFile *file)
{
    file->name = fileName;
    file->temporary.clear();
    struct stat existing;
    const bool exists = stat(fileName, &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        file->fd = open(fileName, O_WRONLY | O_TRUNC | O_CLOEXEC);
    } else {
        file->temporary = file->name + ".tmp-" + std::to_string(getpid());
        file->fd = createTemporary(file->temporary);
    }
    return file->fd >= 0;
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

bool truncateOutputFile(const OutputFile &file, int64_t size)
{
    return file.temporary.empty() || ftruncate(file.fd, off_t(size)) == 0;
}

bool commitOutputFile(OutputFile *file)
{
    bool ok = close(file->fd) == 0;
    int error = ok ? 0 : errno;
    file->fd = -1;
    if (ok && !file->temporary.empty() && std::rename(file->temporary.c_str(), file->name.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok && !file->temporary.empty())
        unlink(file->temporary.c_str());
    havePending.store(0, std::memory_order_release);
    file->temporary.clear();
    errno = error;
    return ok;
}

void discardOutputFile(OutputFile *file)
{
    if (file->fd >= 0)
        close(file->fd);
    file->fd = -1;
    if (!file->temporary.empty()) {
        unlink(file->temporary.c_str());
        havePending.store(0, std::memory_order_release);
    }
    file->temporary.clear();
}

void installTemporaryFileCleanup()
{
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signalNumber, removePendingAndReraise);
}

void reportCreateFailure(const char *fileName, int error, void (*onOpenFailure)(const char *))
{
    if (onOpenFailure)
        onOpenFailure(fileName);
    std::fprintf(stderr, "depthup: error: cannot create %s: %s\n", fileName, std::strerror(error));
}

void reportWriteFailure(const char *fileName, int error)
{
    std::fprintf(stderr, "depthup: error: writing %s failed: %s\n", fileName, std::strerror(error));
}
