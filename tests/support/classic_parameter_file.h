// The parameter-file reader as it was before line ends, comment lines and
// non-numbers were handled: kept as the twin that every file it accepted
// must still be read like. Header-only, so the fuzz target can use it too.
#pragma once

#include <cstdint>
#include <string>

struct ClassicRead {
    bool ok = false;
    std::string prefixes[3];
    int32_t numbers[15] = {};  // values 4 to 14 at their own index
};

namespace classic_detail {

inline bool isLeadingSpace(int c)
{
    return c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// One value's token, then the rest of its line; false where the old reader refused.
inline bool readToken(const std::string &bytes, size_t &at, int value, std::string &token)
{
    token.clear();
    bool hasContent = false;
    for (;;) {
        if (at == bytes.size())
            return false;
        const char c = bytes[at++];
        if (c == ' ' || c == '\t')
            break;
        if (token.size() == 259 || c == '\0')
            return false;
        if (c == '\n' && (hasContent || value <= 3))
            return false;
        if (!isLeadingSpace(c))
            hasContent = true;
        token += c;
    }
    for (;;) {
        if (at == bytes.size())
            return false;
        if (bytes[at++] == '\n')
            return true;
    }
}

inline bool convert(const std::string &token, int32_t &out)
{
    size_t i = 0;
    while (i < token.size() && isLeadingSpace(token[i]))
        ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-'))
        negative = token[i++] == '-';
    int64_t magnitude = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i)
        if (magnitude <= int64_t(INT32_MAX) + 1)
            magnitude = magnitude * 10 + (token[i] - '0');
    const int64_t number = negative ? -magnitude : magnitude;
    if (number > INT32_MAX || number < INT32_MIN)
        return false;
    out = int32_t(number);
    return true;
}

}  // namespace classic_detail

inline ClassicRead classicRead(const std::string &bytes)
{
    ClassicRead r;
    size_t at = 0;
    std::string token;
    for (int value = 1; value <= 14; ++value) {
        if (!classic_detail::readToken(bytes, at, value, token))
            return r;
        if (value <= 3)
            r.prefixes[value - 1] = token;
        else if (!classic_detail::convert(token, r.numbers[value]))
            return r;
    }
    r.ok = true;
    return r;
}
