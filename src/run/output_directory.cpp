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
    return slash == 0 ? "/" : prefix.substr(0, slash);
}

std::string outputDirectoryProblem(const std::string &prefix)
{
    const std::string directory = outputDirectory(prefix);
    struct stat st;
    int reason = 0;
    if (stat(directory.c_str(), &st) != 0)
        reason = errno;
    else if (!S_ISDIR(st.st_mode))
        reason = ENOTDIR;
    else if (access(directory.c_str(), W_OK | X_OK) != 0)
        reason = errno;
    if (!reason)
        return "";
    return "cannot write the output frames in " + directory + ": " + std::strerror(reason);
}
