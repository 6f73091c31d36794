/*
 * Parses the text headers of a YUV4MPEG2 stream and works out how many sample bytes a frame takes.
 * parseY4mHeader checks the magic, cuts out the first line and hands its tags one at a time to
 * parseTag, which fills the caller's Y4mHeader. Frame headers go through Y4mFrameHeaderScanner,
 * which keeps its position between calls so that a header may arrive in pieces;
 * parseY4mFrameHeader runs the same scanner over one buffer.
 */
#include "io/y4m_header.h"

#include <cstring>

namespace {

const char streamMagic[] = "YUV4MPEG2";
const char frameMagic[] = "FRAME";

// A whole number from 1 to limit, digits only.
bool parsePositive(const std::string &text, int64_t limit, int32_t *out)
{
    // Ten digits are enough for INT32_MAX (2147483647) and cannot overflow the int64_t below, so
    // the range check can wait until the end. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10)
        return false;
    int64_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        value = value * 10 + (ch - '0');
    }
    if (value < 1 || value > limit)
        return false;
    *out = int32_t(value);
    return true;
}

// Splits at the first colon, so "30000:1001" gives 30000 and 1001. The numerator may already be
// written when the denominator turns out bad.
bool parseRate(const std::string &text, int32_t *numerator, int32_t *denominator)
{
    const size_t colon = text.find(':');
    return colon != std::string::npos && parsePositive(text.substr(0, colon), INT32_MAX, numerator)
        && parsePositive(text.substr(colon + 1), INT32_MAX, denominator);
}

// Compares the whole tag, its C included, so a variant not in the table, such as "C422", is
// refused and format is left as it was.
bool parseColorTag(const std::string &tag, StreamFormat *format)
{
    struct Known {
        const char *tag;
        SampleLayout layout;
        int32_t bits;
    };
    static const Known known[] = {
        {"C420", SampleLayout::yuv420, 8},      {"C420jpeg", SampleLayout::yuv420, 8},
        {"C420paldv", SampleLayout::yuv420, 8}, {"C420mpeg2", SampleLayout::yuv420, 8},
        {"C420p16", SampleLayout::yuv420, 16},  {"Cmono", SampleLayout::mono, 8},
        {"Cmono16", SampleLayout::mono, 16},
    };
    for (const Known &k : known)
        if (tag == k.tag) {
            *format = StreamFormat{k.layout, k.bits};
            return true;
        }
    return false;
}

// One tag of the stream header; false with the reason in error.
bool parseTag(const std::string &tag, Y4mHeader *header, std::string *error)
{
    const std::string value = tag.substr(1);
    switch (tag[0]) {
    case 'W':
        if (parsePositive(value, 1 << 20, &header->width))
            return true;
        break;
    case 'H':
        if (parsePositive(value, 1 << 20, &header->height))
            return true;
        break;
    case 'F':
        if (parseRate(value, &header->rateNumerator, &header->rateDenominator))
            return true;
        break;
    case 'C':
        if (!parseColorTag(tag, &header->format)) {
            *error = "format " + tag + " is not supported";
            return false;
        }
        header->colorTag = tag;
        return true;
    case 'X':
        if (tag.rfind("XCOLORRANGE=", 0) == 0)
            header->colorRange = tag.substr(12);
        return true;
    case 'I':
    case 'A':
        return true;
    default:
        *error = "unknown tag " + tag;
        return false;
    }
    *error = "tag " + tag + " is not valid";
    return false;
}

// The text of a header line, or false with the reason in error.
bool headerLine(const uint8_t *bytes, size_t size, const char *what, std::string *line, std::string *error)
{
    const size_t searched = size < y4mMaxHeaderLength ? size : y4mMaxHeaderLength;
    const void *end = std::memchr(bytes, '\n', searched);
    if (!end) {
        *error = std::string(what)
               + (size < y4mMaxHeaderLength ? " ends before its line feed"
                                            : " has no line feed in its first 4096 bytes");
        return false;
    }
    line->assign(reinterpret_cast<const char *>(bytes), static_cast<const uint8_t *>(end) - bytes);
    if (line->find('\0') != std::string::npos) {
        *error = std::string(what) + " contains a NUL byte";
        return false;
    }
    return true;
}

}  // namespace

int64_t frameSampleBytes(StreamFormat format, int32_t width, int32_t height)
{
    // Widened before multiplying: parseTag allows sides up to 1 << 20, whose product, 1 << 40,
    // does not fit in 32 bits. For 640 x 480 in 4:2:0 the sum is 307200 + 2 * 76800 = 460800
    // samples, and twice as many bytes at 16 bits.
    const int64_t luma = int64_t(width) * height;
    const int64_t samples = format.layout == SampleLayout::yuv420 ? luma + 2 * (int64_t(width / 2) * (height / 2))
                                                                  : luma;
    return samples * (format.bitsPerSample / 8);
}

bool parseY4mHeader(const uint8_t *bytes, size_t size, Y4mHeader *header, std::string *error)
{
    *header = Y4mHeader();
    const size_t magicLength = sizeof streamMagic - 1;
    // The size test comes first so that the byte after the magic can be read. That byte must end
    // the word, or "YUV4MPEG25" would pass.
    if (size < magicLength + 1 || std::memcmp(bytes, streamMagic, magicLength) != 0
        || (bytes[magicLength] != ' ' && bytes[magicLength] != '\n')) {
        *error = "not a YUV4MPEG2 stream (it must begin with \"YUV4MPEG2 \")";
        return false;
    }
    std::string line;
    if (!headerLine(bytes, size, "the stream header", &line, error))
        return false;
    header->length = line.size() + 1;
    // Tags are separated by single spaces; an empty one is a stray space.
    size_t start = magicLength + 1;
    // With no tags, start is already past the end and the loop is skipped. One trailing space
    // gives start == line.size(), an empty last tag that is let through; an empty tag before that
    // is an error.
    while (start <= line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos)
            end = line.size();
        if (end == start && start < line.size()) {
            *error = "the stream header has two spaces in a row";
            return false;
        }
        if (end > start && !parseTag(line.substr(start, end - start), header, error))
            return false;
        start = end + 1;
    }
    if (header->width == 0 || header->height == 0) {
        *error = header->width == 0 ? "the stream header has no W tag" : "the stream header has no H tag";
        return false;
    }
    return true;
}

size_t parseY4mFrameHeader(const uint8_t *bytes, size_t size, std::string *error)
{
    Y4mFrameHeaderScanner scanner;
    scanner.feed(bytes, size);
    if (scanner.done())
        return size_t(scanner.length());
    *error = scanner.error();
    // 0 cannot be mistaken for a length: the shortest header, "FRAME" and a line feed, has 6
    // bytes.
    return 0;
}

// Must not be called again once done() or failed() holds, as nothing here checks or resets that
// state. Fed "FRA" and then "ME" with the line feed, it returns 3 both times and length_ ends at
// 6.
size_t Y4mFrameHeaderScanner::feed(const uint8_t *bytes, size_t size)
{
    const size_t magicLength = sizeof frameMagic - 1;
    size_t used = 0;
    while (used < size && length_ <= int64_t(magicLength)) {
        start_[length_++] = char(bytes[used++]);
        if (length_ == int64_t(magicLength) + 1
            && (std::memcmp(start_, frameMagic, magicLength) != 0
                || (start_[magicLength] != ' ' && start_[magicLength] != '\n'))) {
            error_ = "no FRAME header";
            return used;
        }
        if (length_ <= int64_t(magicLength) && start_[length_ - 1] != frameMagic[length_ - 1]) {
            error_ = "no FRAME header";
            return used;
        }
        if (length_ == int64_t(magicLength) + 1 && start_[magicLength] == '\n') {
            done_ = true;
            return used;
        }
    }
    for (; used < size; ++used, ++length_) {
        if (bytes[used] == '\n') {
            done_ = true;
            // The return skips the loop's own increment, so the line feed is counted here: "FRAME
            // Ip" and its line feed give 9.
            ++length_;
            return used + 1;
        }
        if (bytes[used] == 0) {
            error_ = "the FRAME header contains a NUL byte";
            return used + 1;
        }
    }
    return used;
}

std::string Y4mFrameHeaderScanner::error() const
{
    if (!error_.empty())
        return error_;
    // No error was stored, so the bytes ran out; length_ tells whether that happened within the
    // first six.
    return length_ <= int64_t(sizeof frameMagic - 1) ? "no FRAME header" : "the FRAME header ends before its line feed";
}
