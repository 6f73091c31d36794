#include "io/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary files being written. They are created, renamed and removed
// under the lock; the thread that takes a terminating signal removes them
// and keeps the lock until the process ends, so no thread can create the
// next one in between. Never destroyed: a signal may come during exit.
struct Temporaries {
    std::mutex lock;
    std::vector<std::string> names;
};

Temporaries &temporaries()
{
    static Temporaries *t = new Temporaries;
    return *t;
}

void forgetTemporary(const std::string &name)
{
    Temporaries &t = temporaries();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto found = std::find(t.names.begin(), t.names.end(), name);
    if (found != t.names.end())
        t.names.erase(found);
}

// Beside the final name, so the rename stays in one file system; the process
// id keeps two runs writing the same name apart. A file of that name is left
// over from a killed run of a process with the same id, never a live one.
int createTemporary(const std::string &temporary)
{
    Temporaries &t = temporaries();
    std::lock_guard<std::mutex> hold(t.lock);
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && unlink(temporary.c_str()) == 0)
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        const int error = errno;
        t.names.push_back(temporary);
        errno = error;
    }
    return fd;
}

// The one thread that receives the terminating signals: every other thread
// has them blocked, so none is interrupted halfway through a file.
void removeTemporariesOnSignal(sigset_t signals)
{
    int signalNumber = 0;
    while (sigwait(&signals, &signalNumber) != 0) {
    }
    Temporaries &t = temporaries();
    t.lock.lock();  // held until the process ends
    for (const std::string &name : t.names)
        unlink(name.c_str());
    // Ended by the signal itself, so the caller sees how the run ended.
    std::signal(signalNumber, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signalNumber);
    _exit(128 + signalNumber);
}

}  // namespace

// The file a name leads to through its symbolic links, or "" when a link
// leads to an open descriptor (/dev/stdout, /proc/self/fd/N), which is
// written in place. The name itself when it is no link.
std::string linkTarget(const std::string &name)
{
    std::string path = name;
    for (int hop = 0; hop < 40; ++hop) {
        for (const char *descriptor : {"/dev/std", "/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"})
            if (path.rfind(descriptor, 0) == 0)
                return "";
        char target[4096];
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length < 0)
            return path;
        target[length] = 0;
        const size_t slash = path.rfind('/');
        path = target[0] == '/' || slash == std::string::npos ? std::string(target)
                                                              : path.substr(0, slash + 1) + target;
    }
    return path;
}

bool openOutputFile(const char *fileName, OutputFile *file)
{
    file->name = fileName;
    file->temporary.clear();
    if (file->name == "-") {
        file->fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
        return file->fd >= 0;
    }
    struct stat existing;
    const bool exists = stat(fileName, &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // A link is kept: the file it leads to is replaced, or a descriptor it
    // leads to written in place.
    const std::string target = linkTarget(fileName);
    if (exists && (!S_ISREG(existing.st_mode) || target.empty())) {
        file->fd = open(fileName, O_WRONLY | O_TRUNC | O_CLOEXEC);
    } else {
        file->name = target;
        file->temporary = target + ".tmp-" + std::to_string(getpid());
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
    if (!file->temporary.empty()) {
        if (!ok)
            unlink(file->temporary.c_str());
        forgetTemporary(file->temporary);
    }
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
        forgetTemporary(file->temporary);
    }
    file->temporary.clear();
}

void installTemporaryFileCleanup()
{
    // A signal ignored when the run starts (nohup, a background job) stays
    // ignored: a blocked signal would be queued for sigwait even so.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current;
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&signals, signalNumber);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        std::thread(removeTemporariesOnSignal, signals).detach();
    } catch (const std::system_error &) {
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);  // the signals end the run as they would anyway
    }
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
