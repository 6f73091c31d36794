// Output files that never show a partial state under their final name.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

// A regular file is written as NAME.tmp-PID beside NAME and renamed into
// place by commitOutputFile; a device or a pipe (/dev/null, a FIFO) is
// written in place, since only a regular file can be replaced atomically.
// Every temporary file open is removed when installTemporaryFileCleanup's
// signals end the process.
struct OutputFile {
    std::string name;       // the final name
    std::string temporary;  // empty when written in place
    int fd = -1;
};

// Opens the file for writing; false with errno set when it cannot be
// created (EISDIR for a directory).
bool openOutputFile(const char *fileName, OutputFile *file);
// Writes every byte; false with errno set on failure.
bool writeAll(int fd, const uint8_t *data, size_t size);
// Cuts the file back to its first size bytes (a no-op in place); false with errno set.
bool truncateOutputFile(const OutputFile &file, int64_t size);
// Closes the file and renames it into place; false with errno set, the
// temporary file then removed.
bool commitOutputFile(OutputFile *file);
// Closes the file and removes its temporary file; safe on a closed file.
void discardOutputFile(OutputFile *file);

// SIGINT, SIGTERM and SIGHUP (those not ignored) end the process by the
// signal after the temporary files open have been removed. Called by main
// before any other thread starts: it blocks the signals in the calling
// thread, so every thread started later has them blocked too, and one
// thread of its own waits for them. A child process would inherit the
// blocked signals; one started later must unblock them.
void installTemporaryFileCleanup();

// Writes a whole file through writeContents(fd) under a temporary name and
// renames it into place. Failures go to standard error as
// "depthup: error: cannot create NAME: REASON" or "writing NAME failed:
// REASON", the former after onOpenFailure(NAME) when given; any earlier file
// at NAME is left as it was. False on any failure.
template <typename WriteContents>
bool writeWholeFile(const char *fileName, WriteContents writeContents, void (*onOpenFailure)(const char *) = nullptr);

void reportCreateFailure(const char *fileName, int error, void (*onOpenFailure)(const char *));
void reportWriteFailure(const char *fileName, int error);

template <typename WriteContents>
bool writeWholeFile(const char *fileName, WriteContents writeContents, void (*onOpenFailure)(const char *))
{
    OutputFile file;
    if (!openOutputFile(fileName, &file)) {
        reportCreateFailure(fileName, errno, onOpenFailure);
        return false;
    }
    if (!writeContents(file.fd)) {
        const int error = errno;
        discardOutputFile(&file);
        reportWriteFailure(fileName, error);
        return false;
    }
    if (!commitOutputFile(&file)) {
        reportWriteFailure(fileName, errno);
        return false;
    }
    return true;
}
