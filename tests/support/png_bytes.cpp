/*
 * Builds PNG files in memory from the inside out: the rows are wrapped in a zlib stream, each
 * chunk gets its length and checksum, and rawPng strings the chunks together. Header fields and
 * rows go in unchecked, so a test can describe an image that contradicts itself.
 */
#include "support/png_bytes.h"

#include <algorithm>

uint32_t crc32(const std::string &bytes)
{
    uint32_t crc = 0xffffffffu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

std::string bigEndian(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string pngChunk(const std::string &type, const std::string &body)
{
    // The CRC covers type and body but not the length.
    return bigEndian(uint32_t(body.size())) + type + body + bigEndian(crc32(type + body));
}

std::string zlibStored(const std::string &data)
{
    std::string out = "\x78\x01";
    size_t at = 0;
    // A stored block's length has 16 bits, so 70000 bytes become blocks of 65535 and 4465. Testing
    // at the end gives empty data its one final block.
    do {
        const size_t n = std::min<size_t>(65535, data.size() - at);
        const bool last = at + n == data.size();
        out += char(last ? 1 : 0);
        // Length and its complement, low byte first, unlike the big-endian PNG fields.
        out += {char(n & 0xff), char(n >> 8), char(~n & 0xff), char((~n >> 8) & 0xff)};
        out += data.substr(at, n);
        at += n;
    } while (at < data.size());
    uint32_t a = 1, b = 0;
    for (unsigned char byte : data) {
        // Adler-32 of the uncompressed data, which ends the stream.
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return out + bigEndian(b << 16 | a);
}

std::string rawPng(uint32_t width, uint32_t height, int bitDepth, int colourType, const std::string &rows,
                   const std::string &extraChunks, int interlace)
{
    std::string header = bigEndian(width) + bigEndian(height);
    header += {char(bitDepth), char(colourType), 0, 0, char(interlace)};
    return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", header) + extraChunks + pngChunk("IDAT", zlibStored(rows))
         + pngChunk("IEND", "");
}

std::string palettePng(int width, int height, const std::vector<cv::Vec3b> &rgbEntries,
                       const std::function<int(int, int)> &index)
{
    std::string palette, pixels;
    for (const auto &e : rgbEntries)
        palette += {char(e[0]), char(e[1]), char(e[2])};
    for (int y = 0; y < height; ++y) {
        pixels += '\0';  // no row filter
        for (int x = 0; x < width; ++x)
            pixels += char(index(y, x));
    }
    return rawPng(uint32_t(width), uint32_t(height), 8, 3, pixels, pngChunk("PLTE", palette));
}
