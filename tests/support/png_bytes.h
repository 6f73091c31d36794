// PNG files built by hand, for the kinds and faults OpenCV does not write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

uint32_t crc32(const std::string &bytes);
std::string bigEndian(uint32_t v);
// Length, type, body and CRC.
std::string pngChunk(const std::string &type, const std::string &body);
// A zlib stream of stored (uncompressed) blocks.
std::string zlibStored(const std::string &data);
// The signature, an IHDR of these fields, extra chunks (whole) before the
// pixels, one IDAT of the stored rows (each its filter byte and samples)
// and IEND.
std::string rawPng(uint32_t width, uint32_t height, int bitDepth, int colourType, const std::string &rows,
                   const std::string &extraChunks = "", int interlace = 0);
// An 8-bit palette PNG: every pixel takes palette entry index(y, x).
std::string palettePng(int width, int height, const std::vector<cv::Vec3b> &rgbEntries,
                       const std::function<int(int, int)> &index);
