// Scratch directories, files and runs of the built tools for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh directory under the build tree, removed when the object goes.
struct ScratchDirectory {
    explicit ScratchDirectory(const std::string &name);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;
    std::string path;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

void writeTextFile(const std::string &path, const std::string &bytes);
std::string readFileBytes(const std::string &path);
bool fileExists(const std::string &path);

struct ToolRun {
    int exitStatus = -1;  // 128 + signal number when killed by a signal
    bool signalled = false;
    std::string out;
    std::string err;
};

// Runs program with args (no shell), in directory cwd when not empty, with
// its address space limited to that many bytes when not 0.
ToolRun runTool(const std::string &program, const std::vector<std::string> &args, const std::string &cwd = "",
                uint64_t addressSpaceLimit = 0);

// The depth plane of a P6 frame of that many pixels the tool wrote (its
// three channels are equal).
std::vector<uint8_t> ppmPlane(const std::string &path, size_t pixels);

// A parameter file's text from its fourteen values, each as "value \tcomment\n".
std::string parameterText(const std::vector<std::string> &values);

// A case's name as a test name: every character but letters and digits
// becomes '_'.
std::string testNameOf(std::string name);
