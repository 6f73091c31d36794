// Fuzz target: any bytes as a parameter file. The reader and the checks must
// refuse or accept without reading or writing out of bounds, and whatever
// they accept must keep every sample inside the grid and every table small
// enough to index with 32 bits. What the classic reader accepted must be read
// as it read it, but for the forms now refused or now comment lines.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "../support/classic_parameter_file.h"
#include "filters/weight_tables.h"
#include "run/context_bridge.h"
#include "run/parameter_checks.h"
#include "run/parameter_file.h"
#include "run/sample_placement.h"
#include "run/upsampling_context.h"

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

void checkAccepted(const UpsamplingContext &c)
{
    for (const char *prefix : {c.colorPrefix, c.depthPrefix, c.outputPrefix})
        require(std::strlen(prefix) <= 259, "prefix of at most 259 characters");
    require(c.colorWidth >= 1 && c.colorHeight >= 1 && c.depthWidth >= 1 && c.depthHeight >= 1, "sizes");
    const int32_t scale = deriveScale(c.colorWidth, c.depthWidth);
    require(scale >= 1, "factor at least 1");
    require(int64_t(scale) * (c.depthWidth - 1) <= c.colorWidth - 1, "last column inside the grid");
    require(int64_t(scale) * (c.depthHeight - 1) <= c.colorHeight - 1, "last row inside the grid");
    require(int64_t(c.colorWidth) * c.colorHeight * 4 <= INT32_MAX, "plane bytes in 32 bits");
    require(int64_t(c.spatialSide) * c.spatialSide * 4 <= INT32_MAX, "spatial table bytes in 32 bits");
    require(c.spatialSide == 20 * c.supportSize + 1, "spatial side");
    require(c.depthLevels >= 1 && c.relaxation >= 1 && c.supportSize >= 0, "counts");
    require(c.sigmaI > 0.0f && c.sigmaS > 0.0f, "sigmas");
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
    const ClassicRead classic = classicRead(std::string(reinterpret_cast<const char *>(data), size));
    if (!classic.ok || hasCommentLine(data, size))
        return;
    if (!file.ok) {
        require(file.error.find("is not a number") != std::string::npos ||
                file.error.find("is empty") != std::string::npos, "a classic file refused only for a non-number");
        return;
    }
    const RunParameters &p = file.parameters;
    require(p.colorPrefix == classic.prefixes[0] && p.depthPrefix == classic.prefixes[1] &&
            p.outputPrefix == classic.prefixes[2], "prefixes read as before");
    const depthup::Parameters &f = p.filter;
    const int32_t numbers[] = {p.startFrame, p.frameCount, f.colorSize.width, f.colorSize.height,
                               f.depthSize.width, f.depthSize.height, f.depthLevels, f.supportSize,
                               f.sigmaI, f.sigmaS, f.relaxation};
    for (int value = 4; value <= 14; ++value)
        require(numbers[value - 4] == classic.numbers[value], "numbers read as before");
}

} // namespace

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
    static char prefixes[3][prefixBufferSize];
    UpsamplingContext c;
    c.colorPrefix = prefixes[0];
    c.depthPrefix = prefixes[1];
    c.outputPrefix = prefixes[2];
    const ParameterFile file = readParameterFile(memoryPath);
    checkClassicReading(data, size, file);
    if (!file.ok)
        return 0;
    fillContext(file.parameters, &c);
    if (!validateParameters(&c))
        return 0;
    checkAccepted(c);
    // Build the weight tables whenever that stays cheap: any sigma and any
    // relaxation the checks let through must give finite tables.
    if (c.supportSize <= 8 && c.relaxation <= 4096 && int64_t(c.depthWidth) * c.depthHeight <= 4096 &&
        int64_t(c.colorWidth) * c.colorHeight <= 4096) {
        if (!allocateBuffers(&c))
            std::abort();
        buildWeightTables(&c);
        for (int32_t i = 0; i < c.spatialSide * c.spatialSide; ++i)
            require(std::isfinite(c.spatialWeights[i]), "finite spatial weights");
        for (int32_t i = 0; i < c.rangeTableSize; ++i)
            require(std::isfinite(c.rangeWeights[i]), "finite range weights");
        for (int32_t i = 0; i < c.relaxation; ++i)
            require(std::isfinite(c.relaxationKernel[i]), "finite relaxation kernel");
        releaseBuffers(&c);
    }
    return 0;
}
