/*
 * Gives the tests their disk space and their child processes. A test makes a scratch directory,
 * writes inputs below it, runs a built program on them and compares the captured text and written
 * frames. Each run goes through temporary files for both output streams, so a child can print any
 * amount without blocking on a full pipe.
 */
#include "support/test_files.h"

#include <cctype>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/paths.h"

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory(const std::string &name)
{
    // The process id keeps parallel test processes apart, the counter keeps directories of one
    // process apart even under the same name.
    static std::atomic<int> counter{0};
    path = std::string(buildDirectory()) + "/scratch/" + name + "-" + std::to_string(getpid()) + "-"
         + std::to_string(counter++);
    fs::remove_all(path);
    fs::create_directories(path);
}

ScratchDirectory::~ScratchDirectory()
{
    // Errors go into a code because a destructor must not throw. The owner's rights come back
    // first, so a directory a test made read-only can still be emptied.
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
}

void writeTextFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool fileExists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

ToolRun runTool(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                uint64_t addressSpaceLimit)
{
    ToolRun run;
    char outName[] = "/tmp/depthup-test-out-XXXXXX";
    char errName[] = "/tmp/depthup-test-err-XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        // Set in the child only and kept across execv, so the test process itself stays unlimited.
        const struct rlimit limit = {rlim_t(addressSpaceLimit), rlim_t(addressSpaceLimit)};
        if (addressSpaceLimit && setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(127);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A plain exit 2 gives 2; death by signal 9 gives 128 + 9 = 137.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.signalled = WIFSIGNALED(status);
    close(outFd);
    close(errFd);
    run.out = readFileBytes(outName);
    run.err = readFileBytes(errName);
    unlink(outName);
    unlink(errName);
    return run;
}

std::string parameterText(const std::vector<std::string> &values)
{
    std::string text;
    for (const auto &v : values)
        text += v + " \tcomment\n";
    return text;
}

std::vector<uint8_t> ppmPlane(const std::string &path, size_t pixels)
{
    const std::string bytes = readFileBytes(path);
    std::vector<uint8_t> plane(pixels);
    // Whatever precedes the samples is the header: 4 x 3 pixels after "P6\n4 3\n255\n" make 47
    // bytes, and 47 - 36 = 11. The file must hold at least 3 * pixels bytes.
    const size_t header = bytes.size() - 3 * pixels;
    for (size_t i = 0; i < pixels; ++i)
        plane[i] = uint8_t(bytes[header + 3 * i]);
    return plane;
}

std::string testNameOf(std::string name)
{
    // isalnum is undefined for negative values, which a plain char may hold.
    for (char &ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}
