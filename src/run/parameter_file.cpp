#include "run/parameter_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int valueCount = 14;
constexpr size_t tokenLimit = 259;  // the longest value, in bytes

const char *const valueNames[valueCount] = {
    "colour frame prefix",
    "depth frame prefix",
    "output frame prefix",
    "first frame",
    "number of frames",
    "colour width",
    "colour height",
    "depth width",
    "depth height",
    "depth levels",
    "support size",
    "sigma I",
    "sigma S",
    "relaxation",
};

bool isDelimiter(int c)
{
    return c == ' ' || c == '\t';
}

// Blanks that may open a line. A number skips the last three, as the C
// library's conversion does; a prefix keeps them, as it always has.
bool isBlank(int c)
{
    return isDelimiter(c) || c == '\r' || c == '\v' || c == '\f';
}

struct Source {
    std::FILE *file;
    int line = 1;       // line of the next character
    int readError = 0;  // errno of a failed read (a directory opens, then fails here)

    std::string ahead;  // bytes read before the first get(), in order

    int get()
    {
        int c;
        if (ahead.empty()) {
            c = std::getc(file);
        } else {
            c = (unsigned char)ahead[0];
            ahead.erase(0, 1);
        }
        if (c == '\n')
            ++line;
        else if (c == EOF && std::ferror(file) && !readError)
            readError = errno ? errno : EIO;
        return c;
    }
    int skipLine()  // to just past the line end; the last character read
    {
        int c;
        while ((c = get()) != EOF && c != '\n') {
        }
        return c;
    }
};

struct Token {
    std::string text;
    int line = 0;
    bool found = false;
    const char *refusal = nullptr;  // set when the token cannot be a value
};

// The token of a line that does not begin with its delimiter: up to a space
// or a tab (the rest of the line is skipped), the line end (with its CR) or
// the end of the file.
void readRestOfToken(Source &s, int c, Token &t)
{
    for (;; c = s.get()) {
        if (c == EOF)
            return;
        if (c == '\n') {
            if (!t.text.empty() && t.text.back() == '\r')
                t.text.pop_back();
            return;
        }
        if (isDelimiter(c)) {
            s.skipLine();
            return;
        }
        if (c == '\0') {
            t.refusal = "contains a NUL byte";
            return;
        }
        if (t.text.size() == tokenLimit) {
            t.refusal = "is longer than 259 characters";
            return;
        }
        t.text += char(c);
    }
}

// The next value's token, after any blank lines and comment lines.
Token readToken(Source &s)
{
    Token t;
    for (;;) {
        t.line = s.line;
        std::string lead;  // the blanks that open the line
        int c;
        while (isBlank(c = s.get()))
            if (lead.size() <= tokenLimit)
                lead += char(c);
        const size_t delimiter = lead.find_first_of(" \t");
        if (c == '#') {
            if (s.skipLine() == EOF)
                return t;
            continue;
        }
        if ((c == '\n' || c == EOF) && delimiter == std::string::npos) {
            if (c == EOF)
                return t;
            continue;
        }
        t.found = true;
        t.text = lead.substr(0, delimiter);
        if (t.text.size() > tokenLimit)
            t.refusal = "is longer than 259 characters";
        else if (delimiter != std::string::npos) {
            if (c != '\n' && c != EOF)
                s.skipLine();
        } else
            readRestOfToken(s, c, t);
        return t;
    }
}

// Bytes a terminal would not show are written as \xHH.
std::string printable(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// As the C library's atoi, which reads "12abc" as 12 and "3.5" as 3, but a
// value with no digit after its sign is refused, not taken as 0, and so is
// a number outside the 32-bit range.
bool convertNumber(const std::string &token, int32_t &out, std::string &why)
{
    size_t i = 0;
    while (i < token.size() && isBlank(token[i]) && !isDelimiter(token[i]))
        ++i;
    const std::string text = token.substr(i);
    if (text.empty()) {
        why = "is empty: its line starts with a space or a tab";
        return false;
    }
    size_t p = text[0] == '+' || text[0] == '-';
    if (p == text.size() || text[p] < '0' || text[p] > '9') {
        why = "'" + printable(text) + "' is not a number";
        return false;
    }
    int64_t magnitude = 0;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
        if (magnitude <= int64_t(INT32_MAX) + 1)  // stop growing once out of range
            magnitude = magnitude * 10 + (text[p] - '0');
    const int64_t number = text[0] == '-' ? -magnitude : magnitude;
    if (number > INT32_MAX || number < INT32_MIN) {
        why = "'" + printable(text) + "' is outside the 32-bit integer range";
        return false;
    }
    out = int32_t(number);
    return true;
}

void store(RunParameters &p, int value, int32_t n)
{
    depthup::Parameters &f = p.filter;
    int32_t *const fields[valueCount + 1] = {
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        &p.startFrame,
        &p.frameCount,
        &f.colorSize.width,
        &f.colorSize.height,
        &f.depthSize.width,
        &f.depthSize.height,
        &f.depthLevels,
        &f.supportSize,
        &f.sigmaI,
        &f.sigmaS,
        &f.relaxation,
    };
    *fields[value] = n;
}

std::string missing(int value)
{
    if (value == 1)
        return "is missing: the file holds no value";
    return std::string("is missing: the file ends after value ") + std::to_string(value - 1) + " ("
         + valueNames[value - 2] + ")";
}

// Editors on Windows open a UTF-8 file with EF BB BF; it is no part of value 1.
// Read byte by byte, since the file may be a pipe that cannot seek back.
void skipByteOrderMark(Source &s)
{
    static const char mark[] = "\xef\xbb\xbf";
    int c;
    while (s.ahead.size() < 3 && s.ahead == std::string(mark, s.ahead.size()) && (c = std::getc(s.file)) != EOF)
        s.ahead += char(c);
    if (s.ahead == mark)
        s.ahead.clear();
}

// The fourteen values, or the first reason the file cannot be read as meant.
ParameterFile readValues(Source &s, const std::string &path)
{
    ParameterFile result;
    RunParameters &p = result.parameters;
    std::string *const prefixes[3] = {&p.colorPrefix, &p.depthPrefix, &p.outputPrefix};
    for (int value = 1; value <= valueCount; ++value) {
        const Token t = readToken(s);
        std::string why;
        int32_t number = 0;
        if (s.readError) {
            result.error = "cannot read parameter file " + path + ": " + std::strerror(s.readError);
            return result;
        }
        if (!t.found)
            why = missing(value);
        else if (t.refusal)
            why = t.refusal;
        else if (value <= 3)
            *prefixes[value - 1] = t.text;
        else if (convertNumber(t.text, number, why))
            store(p, value, number);
        if (!why.empty()) {
            result.error = path + ": line " + std::to_string(t.line) + ": value " + std::to_string(value) + " ("
                         + valueNames[value - 1] + ") " + why;
            return result;
        }
    }
    result.ok = true;
    return result;
}

}  // namespace

std::vector<std::string> parameterValues(const RunParameters &run)
{
    const depthup::Parameters &f = run.filter;
    std::vector<std::string> values = {run.colorPrefix, run.depthPrefix, run.outputPrefix};
    for (int32_t n : {run.startFrame, run.frameCount, f.colorSize.width, f.colorSize.height, f.depthSize.width,
                      f.depthSize.height, f.depthLevels, f.supportSize, f.sigmaI, f.sigmaS, f.relaxation})
        values.push_back(std::to_string(n));
    return values;
}

const char *parameterName(int valueNumber)
{
    return valueNames[valueNumber - 1];
}

ParameterFile readParameterFile(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (!file) {
        ParameterFile refused;
        refused.error = "cannot open parameter file " + path + ": " + std::strerror(errno);
        return refused;
    }
    Source source{file, 1, 0, std::string()};
    skipByteOrderMark(source);
    ParameterFile result = readValues(source, path);
    std::fclose(file);
    return result;
}

void echoParameters(const RunParameters &p, FILE *to)
{
    const depthup::Parameters &f = p.filter;
    std::fprintf(to, "Color Video File: %s\n", p.colorPrefix.c_str());
    std::fprintf(to, "Depth Video File: %s\n", p.depthPrefix.c_str());
    std::fprintf(to, "Output Depth Video File: %s\n", p.outputPrefix.c_str());
    std::fprintf(to, "Start Frame: %d\n", p.startFrame);
    if (p.untilStreamsEnd && p.frameCount == INT32_MAX - p.startFrame)
        std::fprintf(to, "Number of Frames: as many as the streams hold\n");
    else
        std::fprintf(to, "Number of Frames: %d\n", p.frameCount);
    std::fprintf(to, "Color Video Resolution: %d x %d\n", f.colorSize.width, f.colorSize.height);
    std::fprintf(to, "Depth Video Resolution: %d x %d\n", f.depthSize.width, f.depthSize.height);
    std::fprintf(to, "Number of depth level: %d\n", f.depthLevels);
    std::fprintf(to, "Support Filter Size: %d\n", f.supportSize);
    // The classic tool held the sigmas as float and printed them as such.
    std::fprintf(to, "Sigma I in Supporting Window: %lf\n", double(float(f.sigmaI)));
    std::fprintf(to, "Sigma S in Supporting Window: %lf\n", double(float(f.sigmaS)));
    std::fprintf(to, "Depth relaxation on joint histogram in Supporting Window: %d\n", f.relaxation);
}
