#include "run/parameter_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "run/upsampling_context.h"

namespace {

constexpr int valueCount = 14;
constexpr int tokenBufferSize = 260;  // a token holds at most 259 characters

const char *const valueNames[valueCount] = {
    "colour frame prefix", "depth frame prefix", "output frame prefix",
    "first frame", "number of frames", "colour width", "colour height",
    "depth width", "depth height", "depth levels", "support size",
    "sigma I", "sigma S", "relaxation",
};

bool isDelimiter(int c) { return c == ' ' || c == '\t'; }

// White space that the integer conversion skips ahead of a number; a token
// can hold no space or tab, so these are the only ones left.
bool isLeadingSpace(int c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

struct Reader {
    FILE *file;
    const char *path;
    int line = 1;  // line of the next character to be read
};

void refuse(const Reader &r, int line, int value, const char *what)
{
    std::fprintf(stderr, "depthup: error: %s: line %d: value %d (%s) %s\n",
                 r.path, line, value, valueNames[value - 1], what);
}

// A directory opens like a file and fails only at the first read.
bool reportReadError(const Reader &r)
{
    if (!std::ferror(r.file))
        return false;
    std::fprintf(stderr, "depthup: error: cannot read parameter file %s: %s\n", r.path, std::strerror(errno));
    return true;
}

// Reads one value's token into token and skips the rest of its line.
// A line feed inside a token would make the value run on into the next line
// and shift every later value, so it is refused unless it only stands in
// front of a number (an empty line, which the conversion skips).
bool readToken(Reader &r, int value, char *token)
{
    const bool isPrefix = value <= 3;
    int length = 0;
    bool hasContent = false;
    int startLine = r.line;
    for (;;) {
        const int c = std::fgetc(r.file);
        if (c == EOF) {
            if (!reportReadError(r))
                refuse(r, r.line, value, "is missing: the file ends before it is followed by a space or a tab");
            return false;
        }
        if (isDelimiter(c))
            break;
        if (length == tokenBufferSize - 1) {
            refuse(r, startLine, value, "is longer than 259 characters");
            return false;
        }
        if (c == '\0') {
            refuse(r, r.line, value, "contains a NUL byte");
            return false;
        }
        if (c == '\n') {
            if (hasContent) {
                refuse(r, startLine, value, "must be followed by a space or a tab");
                return false;
            }
            if (isPrefix) {
                refuse(r, r.line, value, "is preceded by an empty line; a prefix cannot begin with a line feed");
                return false;
            }
            ++r.line;
        } else if (!isLeadingSpace(c) && !hasContent) {
            hasContent = true;
            startLine = r.line;
        }
        token[length++] = char(c);
    }
    token[length] = '\0';
    const int valueLine = startLine;
    for (;;) {
        const int c = std::fgetc(r.file);
        if (c == EOF) {
            if (!reportReadError(r))
                refuse(r, valueLine, value, "is not followed by a line end: the file ends first");
            return false;
        }
        if (c == '\n') {
            ++r.line;
            return true;
        }
    }
}

// The conversion of the C library's atoi, with a number outside the 32-bit
// range refused instead of left undefined.
bool convertInteger(const Reader &r, int value, const char *token, int32_t *out)
{
    const char *p = token;
    while (isLeadingSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (magnitude <= int64_t(INT32_MAX) + 1)  // stop growing once out of range
            magnitude = magnitude * 10 + (*p - '0');
    const int64_t number = negative ? -magnitude : magnitude;
    if (number > INT32_MAX || number < INT32_MIN) {
        std::fprintf(stderr, "depthup: error: %s: value %d (%s) '%s' is outside the 32-bit integer range\n",
                     r.path, value, valueNames[value - 1], token);
        return false;
    }
    *out = int32_t(number);
    return true;
}

} // namespace

const char *parameterName(int valueNumber) { return valueNames[valueNumber - 1]; }

bool readParameterFile(UpsamplingContext *c, const char *path)
{
    FILE *file = std::fopen(path, "r");
    if (!file) {
        std::fprintf(stderr, "depthup: error: cannot open parameter file %s: %s\n", path, std::strerror(errno));
        return false;
    }
    Reader r{file, path};
    char token[tokenBufferSize];
    int32_t numbers[valueCount + 1] = {};
    bool ok = true;
    for (int value = 1; value <= valueCount && ok; ++value) {
        ok = readToken(r, value, token);
        if (ok && value > 3)
            ok = convertInteger(r, value, token, &numbers[value]);
        if (!ok)
            break;
        switch (value) {
        case 1: std::memcpy(c->colorPrefix, token, std::strlen(token) + 1);
                std::printf("Color Video File: %s\n", c->colorPrefix); break;
        case 2: std::memcpy(c->depthPrefix, token, std::strlen(token) + 1);
                std::printf("Depth Video File: %s\n", c->depthPrefix); break;
        case 3: std::memcpy(c->outputPrefix, token, std::strlen(token) + 1);
                std::printf("Output Depth Video File: %s\n", c->outputPrefix); break;
        case 4: c->startFrame = numbers[4]; std::printf("Start Frame: %d\n", c->startFrame); break;
        case 5: c->frameCount = numbers[5]; std::printf("Number of Frames: %d\n", c->frameCount); break;
        case 6: c->colorWidth = numbers[6]; break;
        case 7: c->colorHeight = numbers[7];
                std::printf("Color Video Resolution: %d x %d\n", c->colorWidth, c->colorHeight); break;
        case 8: c->depthWidth = numbers[8]; break;
        case 9: c->depthHeight = numbers[9];
                std::printf("Depth Video Resolution: %d x %d\n", c->depthWidth, c->depthHeight); break;
        case 10: c->depthLevels = numbers[10]; std::printf("Number of depth level: %d\n", c->depthLevels); break;
        case 11: c->supportSize = numbers[11]; std::printf("Support Filter Size: %d\n", c->supportSize); break;
        case 12: c->sigmaI = float(numbers[12]);
                 std::printf("Sigma I in Supporting Window: %lf\n", double(c->sigmaI)); break;
        case 13: c->sigmaS = float(numbers[13]);
                 std::printf("Sigma S in Supporting Window: %lf\n", double(c->sigmaS)); break;
        case 14: c->relaxation = numbers[14];
                 std::printf("Depth relaxation on joint histogram in Supporting Window: %d\n", c->relaxation); break;
        }
    }
    std::fclose(file);
    if (!ok)
        return false;
    // Derived in 64 bits: a support size too large for the table is refused
    // by validateParameters, never wrapped here into a small one.
    const int64_t radius = int64_t(c->supportSize) * 10;
    c->spatialStep = 10;
    c->spatialRadius = int32_t(radius > INT32_MAX ? INT32_MAX : radius < INT32_MIN ? INT32_MIN : radius);
    const int64_t side = 2 * radius + 1;
    c->spatialSide = int32_t(side > INT32_MAX ? INT32_MAX : side < INT32_MIN ? INT32_MIN : side);
    c->rangeTableSize = 1000;
    return true;
}
