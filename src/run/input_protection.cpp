#include "run/input_protection.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "io/frame_names.h"
#include "io/stream_file.h"
#include "run/output_directory.h"
#include "run/run_parameters.h"

namespace {

// y = offset + x (or -(offset + x)) for x in [low, high]: the numbers whose
// names are s + the name of x, for one length of x's digits.
struct Piece {
    int64_t offset = 0;
    bool negative = false;
    int64_t low = 0, high = -1;
    int64_t y(int64_t x) const { return negative ? -(offset + x) : offset + x; }
};

// Every x in [first, last] and y in [first, last] with "%.4d" of y equal to
// s followed by "%.4d" of x (s not empty).
std::vector<Piece> numbersBehind(const std::string &s, int64_t first, int64_t last)
{
    const bool negative = s[0] == '-';
    const std::string digits = s.substr(negative ? 1 : 0);
    // y needs more than four digits, so no leading zero; x has no sign.
    if (digits.find_first_not_of("0123456789") != std::string::npos || (!digits.empty() && digits[0] == '0')
        || digits.size() > 10 || (!negative && digits.empty()))
        return {};
    const int64_t lead = digits.empty() ? 0 : std::strtoll(digits.c_str(), nullptr, 10);
    std::vector<Piece> pieces;
    int64_t power = 10000;
    for (int length = 4; length <= 10; ++length, power *= 10) {
        if (lead > 0 && digits.size() + length > 10)
            break;  // y would be 10 digits or more past int32
        Piece p{lead * power, negative, std::max<int64_t>({length == 4 ? 0 : power / 10, lead ? 0 : 1, first}),
                std::min(power - 1, last)};
        // Keep the x whose y is in [first, last]; y is monotonic in x.
        if (negative) {
            p.low = std::max(p.low, -last - p.offset);
            p.high = std::min(p.high, -first - p.offset);
        } else {
            p.low = std::max(p.low, first - p.offset);
            p.high = std::min(p.high, last - p.offset);
        }
        if (p.low <= p.high)
            pieces.push_back(p);
    }
    return pieces;
}

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator<(const FileId &o) const { return std::tie(device, inode) < std::tie(o.device, o.inode); }
};

// The files of one side of the run: a stream, or numbered frames in a
// directory.
struct Files {
    const char *what;  // "colour frame", "depth stream", "output frame", ...
    std::string prefix;
    std::string extension;  // empty for a stream
    int32_t first = 0, count = 0;
    std::string directory, base;  // the prefix split at its last '/'
    bool haveDirectory = false;
    FileId directoryId{};

    bool stream() const { return extension.empty(); }
    std::string name(int32_t n) const
    {
        return stream() ? prefix : frameFileName(prefix.c_str(), n, extension.c_str());
    }
};

Files describe(const char *what, const std::string &prefix, const std::string &extension, const RunParameters &run)
{
    Files f;
    f.what = what;
    f.prefix = prefix;
    f.extension = isStreamName(prefix) || prefix == "-" ? std::string() : extension;
    f.first = run.startFrame;
    f.count = run.frameCount;
    f.directory = outputDirectory(prefix);
    f.base = prefix.substr(prefix.rfind('/') == std::string::npos ? 0 : prefix.rfind('/') + 1);
    struct stat st;
    f.haveDirectory = stat(f.directory.c_str(), &st) == 0;
    f.directoryId = FileId{st.st_dev, st.st_ino};
    return f;
}

// The frame number of entry name when it is one of f's names in the run.
bool numberOf(const Files &f, const std::string &entry, int32_t *n)
{
    if (f.stream()) {
        *n = f.first;
        return entry == f.base;
    }
    const std::string tail = "." + f.extension;
    if (entry.size() <= f.base.size() + tail.size() || entry.compare(0, f.base.size(), f.base) != 0
        || entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string number = entry.substr(f.base.size(), entry.size() - f.base.size() - tail.size());
    if (number.size() > 11 || number.find_first_not_of("-0123456789") != std::string::npos)
        return false;
    const int64_t value = std::strtoll(number.c_str(), nullptr, 10);
    if (value < f.first || value >= int64_t(f.first) + f.count)
        return false;
    *n = int32_t(value);
    return frameFileName("", *n, "") == number + ".";
}

// The same name in the same directory: the smallest output number.
bool sameName(const Files &out, const Files &in, int32_t *n, int32_t *m)
{
    if (!out.haveDirectory || !in.haveDirectory || out.directoryId < in.directoryId || in.directoryId < out.directoryId)
        return false;
    if (out.stream() && in.stream()) {
        *n = *m = out.first;
        return out.base == in.base;
    }
    // Only a stream named as one of the numbered frames could meet them.
    if (out.stream()) {
        *n = out.first;
        return numberOf(in, out.base, m);
    }
    if (in.stream()) {
        *m = in.first;
        return numberOf(out, in.base, n);
    }
    return out.extension == in.extension && numberedNamesMeet(out.base, in.base, out.first, out.count, n, m);
}

// The existing files among f's names, each with its smallest number.
std::map<FileId, int32_t> existingFiles(const Files &f)
{
    std::map<FileId, int32_t> files;
    DIR *dir = f.haveDirectory ? opendir(f.directory.c_str()) : nullptr;
    if (!dir)
        return files;
    while (const dirent *entry = readdir(dir)) {
        int32_t n = 0;
        struct stat st;
        if (numberOf(f, entry->d_name, &n) && fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
            auto placed = files.emplace(FileId{st.st_dev, st.st_ino}, n);
            placed.first->second = std::min(placed.first->second, n);
        }
    }
    closedir(dir);
    return files;
}

// One of out's existing names that is a file of in: the smallest output number.
bool sameFile(const std::map<FileId, int32_t> &outFiles, const Files &in, int32_t *n, int32_t *m)
{
    bool found = false;
    for (const auto &input : existingFiles(in)) {
        const auto output = outFiles.find(input.first);
        if (output != outFiles.end() && (!found || output->second < *n)) {
            *n = output->second;
            *m = input.second;
            found = true;
        }
    }
    return found;
}

}  // namespace

bool numberedNamesMeet(const std::string &baseA, const std::string &baseB, int32_t first, int32_t count, int32_t *n,
                       int32_t *m)
{
    if (count <= 0)
        return false;
    const int64_t last = int64_t(first) + count - 1;
    if (baseA == baseB) {
        *n = *m = first;
        return true;
    }
    const bool aShorter = baseA.size() < baseB.size();
    const std::string &shorter = aShorter ? baseA : baseB, &longer = aShorter ? baseB : baseA;
    if (longer.compare(0, shorter.size(), shorter) != 0)
        return false;
    // A shorter: the name of n is s + the name of m, so n = y(m); else m = y(n).
    bool found = false;
    for (const Piece &p : numbersBehind(longer.substr(shorter.size()), first, last)) {
        const int64_t x = aShorter && p.negative ? p.high : p.low;
        const int64_t candidate = aShorter ? p.y(x) : x;
        if (!found || candidate < *n) {
            *n = int32_t(candidate);
            *m = int32_t(aShorter ? x : p.y(x));
            found = true;
        }
    }
    return found;
}

namespace {

const char *outputExtension(const RunParameters &run)
{
    return run.outputFormat == OutputFormat::ppm ? "ppm" : run.outputFormat == OutputFormat::pgm ? "pgm" : "png";
}

std::vector<Files> inputFiles(const RunParameters &run)
{
    const bool colorStream = isStreamName(run.colorPrefix), depthStream = isStreamName(run.depthPrefix);
    return {describe(colorStream ? "colour stream" : "colour frame", run.colorPrefix, "png", run),
            describe(depthStream ? "depth stream" : "depth frame", run.depthPrefix,
                     depthFrameExtension(run.depthPrefix, run.startFrame), run)};
}

// Whether out would write one of in's files; the numbers of the first then.
// "-" is standard input or output, no file of a directory.
bool meet(const Files &out, const Files &in, int32_t *n, int32_t *m)
{
    if (out.prefix == "-" || in.prefix == "-")
        return false;
    return sameName(out, in, n, m) || sameFile(existingFiles(out), in, n, m);
}

// Whether two outputs written whole in one go (streams, or a parameter file)
// end in one place: both standard output ("-" or a name of what it is), or
// one pipe or file. A terminal or /dev/null may take both.
bool sameDestination(const Files &a, const Files &b)
{
    if (!a.stream() || !b.stream())
        return false;
    if (a.prefix == "-" && b.prefix == "-")
        return true;
    const auto identify = [](const std::string &name, struct stat *s) {
        return name == "-" ? fstat(1, s) == 0 : stat(name.c_str(), s) == 0;
    };
    struct stat x, y;
    return identify(a.prefix, &x) && identify(b.prefix, &y) && x.st_dev == y.st_dev && x.st_ino == y.st_ino
        && !S_ISCHR(x.st_mode);
}

}  // namespace

std::string outputOverwritingInput(const RunParameters &run, bool confidence)
{
    const bool stream = isStreamName(run.outputPrefix);
    const char *what = confidence ? (stream ? "confidence stream" : "confidence frame")
                                  : (stream ? "output stream" : "output frame");
    const Files out = describe(what, run.outputPrefix, outputExtension(run), run);
    for (const Files &in : inputFiles(run)) {
        int32_t n = 0, m = 0;
        if (meet(out, in, &n, &m))
            return std::string(out.what) + " " + out.name(n) + " would overwrite " + in.what + " " + in.name(m)
                 + ", an input of the run: "
                 + (confidence ? "choose another --confidence prefix"
                               : std::string(run.withoutFile ? "choose another --output"
                                                             : "choose another output prefix (value 3)")
                                     + (out.stream() ? "" : " or --output-format"));
    }
    return "";
}

bool confidenceMeetsOutput(const RunParameters &run)
{
    if (run.confidencePrefix.empty())
        return false;
    const Files maps = describe("", run.confidencePrefix, "pgm", run);
    const Files depth = describe("", run.outputPrefix, outputExtension(run), run);
    int32_t n = 0, m = 0;
    return meet(maps, depth, &n, &m) || sameDestination(maps, depth);
}

std::string fileOfTheRun(const std::string &path, const RunParameters &run)
{
    const Files file = describe("", path, "", run);
    std::vector<Files> files = inputFiles(run);
    const size_t inputs = files.size();
    files.push_back(describe("", run.outputPrefix, outputExtension(run), run));
    if (!run.confidencePrefix.empty())
        files.push_back(describe("", run.confidencePrefix, "pgm", run));
    for (size_t k = 0; k < files.size(); ++k) {
        const Files &other = files[k];
        int32_t n = 0, m = other.first;
        if (meet(file, other, &n, &m) || (k >= inputs && sameDestination(file, other)))
            return path + " names " + other.name(m)
                 + (other.stream() ? ", a stream of the run" : ", a frame of the run");
    }
    return "";
}
