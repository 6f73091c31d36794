// OpenCV's image decoder and encoder, its library loaded the first time one
// is used: the library brings some 40 MB of its own dependencies into a
// process (geodata, medical and PDF formats and more), which a run of .y4m
// streams, or of PNG frames the fast reader takes written as PGM, never needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// cv::imdecode; an empty image when it fails. Throws depthup's reason as a
// std::runtime_error when the library cannot be loaded.
cv::Mat decodeWithOpenCv(const uint8_t *bytes, size_t size, int flags);
// cv::imencode, or the same exception.
bool encodeWithOpenCv(const std::string &extension, const cv::Mat &image, std::vector<uint8_t> &bytes,
                      const std::vector<int> &parameters);
