/*
 * Derives the output directory from a frame prefix and asks the system whether entries can be
 * created there, before any is written.
 */
#include "run/output_directory.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

std::string outputDirectory(const std::string &prefix)
{
    const size_t slash = prefix.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "out/f" gives "out"; "/f" gives "/", where the cut alone would leave an empty name.
    return slash == 0 ? "/" : prefix.substr(0, slash);
}

int directoryWriteError(const std::string &directory)
{
    struct stat st;
    if (stat(directory.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    // Creating a file needs search permission on the directory as well as write permission.
    return access(directory.c_str(), W_OK | X_OK) != 0 ? errno : 0;
}

std::string outputDirectoryProblem(const std::string &prefix)
{
    const std::string directory = outputDirectory(prefix);
    const int reason = directoryWriteError(directory);
    if (!reason)
        return "";
    return "cannot write the output frames in " + directory + ": " + std::strerror(reason);
}
