// Fuzz target: any bytes as a parameter file. The reader and the checks must
// refuse or accept without reading or writing out of bounds, and whatever
// they accept must keep every sample inside the grid and every table small
// enough to index with 32 bits. What the classic reader accepted must be read
// as it read it, but for the forms now refused or now comment lines, and
// for a leading UTF-8 byte-order mark, now skipped.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "../support/classic_parameter_file.h"
#include "filters/sample_placement.h"
#include "filters/weight_tables.h"
#include "run/parameter_checks.h"
#include "run/parameter_file.h"

namespace {

int memoryFile = -1;
std::string memoryPath;

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "accepted parameters break a rule: %s\n", what);
        std::abort();
    }
}

void checkAccepted(const RunParameters &run)
{
    for (const std::string *prefix : {&run.colorPrefix, &run.depthPrefix, &run.outputPrefix})
        require(prefix->size() <= 259, "prefix of at most 259 characters");
    const depthup::Parameters &c = run.filter;
    const int32_t W = c.colorSize.width, H = c.colorSize.height, dw = c.depthSize.width, dh = c.depthSize.height;
    require(W >= 1 && H >= 1 && dw >= 1 && dh >= 1, "sizes");
    const int32_t scale = upsamplingFactorOf(W, dw);
    require(scale >= 1, "factor at least 1");
    require(int64_t(scale) * (dw - 1) <= W - 1, "last column inside the grid");
    require(int64_t(scale) * (dh - 1) <= H - 1, "last row inside the grid");
    require(int64_t(W) * H * 4 <= INT32_MAX, "plane bytes in 32 bits");
    const WeightTables layout = weightTableLayout(c.supportSize, c.relaxation);
    require(int64_t(layout.spatialSide) * layout.spatialSide * 4 <= INT32_MAX, "spatial table bytes in 32 bits");
    require(layout.spatialSide == 20 * c.supportSize + 1, "spatial side");
    require(c.depthLevels >= 1 && c.relaxation >= 1 && c.supportSize >= 0, "counts");
    require(c.sigmaI > 0 && c.sigmaS > 0, "sigmas");
}

bool hasCommentLine(const uint8_t *data, size_t size)
{
    bool atLineStart = true;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        if (atLineStart && c == '#')
            return true;
        if (c == '\n')
            atLineStart = true;
        else if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f')
            atLineStart = false;
    }
    return false;
}

void checkClassicReading(const uint8_t *data, size_t size, const ParameterFile &file)
{
    // A leading byte-order mark is skipped; the classic reader took it into value 1.
    if (size >= 3 && std::memcmp(data, "\xef\xbb\xbf", 3) == 0) {
        data += 3;
        size -= 3;
    }
    const ClassicRead classic = classicRead(std::string(reinterpret_cast<const char *>(data), size));
    if (!classic.ok || hasCommentLine(data, size))
        return;
    if (!file.ok) {
        require(file.error.find("is not a number") != std::string::npos
                    || file.error.find("is empty") != std::string::npos,
                "a classic file refused only for a non-number");
        return;
    }
    const RunParameters &p = file.parameters;
    require(p.colorPrefix == classic.prefixes[0] && p.depthPrefix == classic.prefixes[1]
                && p.outputPrefix == classic.prefixes[2],
            "prefixes read as before");
    const depthup::Parameters &f = p.filter;
    const int32_t numbers[] = {p.startFrame,      p.frameCount,       f.colorSize.width, f.colorSize.height,
                               f.depthSize.width, f.depthSize.height, f.depthLevels,     f.supportSize,
                               f.sigmaI,          f.sigmaS,           f.relaxation};
    for (int value = 4; value <= 14; ++value)
        require(numbers[value - 4] == classic.numbers[value], "numbers read as before");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    memoryFile = memfd_create("parameters", 0);
    if (memoryFile < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    memoryPath = "/proc/self/fd/" + std::to_string(memoryFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (ftruncate(memoryFile, 0) != 0 || pwrite(memoryFile, data, size, 0) != ssize_t(size))
        std::abort();
    const ParameterFile file = readParameterFile(memoryPath);
    checkClassicReading(data, size, file);
    if (!file.ok || !validateRunParameters(file.parameters))
        return 0;
    checkAccepted(file.parameters);
    // Build the weight tables whenever that stays cheap: any sigma and any
    // relaxation the checks let through must give finite tables.
    const depthup::Parameters &c = file.parameters.filter;
    if (c.supportSize <= 8 && c.relaxation <= 4096) {
        WeightTables t = weightTableLayout(c.supportSize, c.relaxation);
        std::vector<float> range(size_t(t.rangeSize)), spatial(size_t(t.spatialSide) * t.spatialSide),
            kernel(size_t(c.relaxation));
        t.range = range.data(), t.spatial = spatial.data(), t.relaxation = kernel.data();
        buildWeightTables(t, float(c.sigmaI), float(c.sigmaS));
        for (float w : spatial)
            require(std::isfinite(w), "finite spatial weights");
        for (float w : range)
            require(std::isfinite(w), "finite range weights");
        for (float w : kernel)
            require(std::isfinite(w), "finite relaxation kernel");
    }
    return 0;
}
