// Integer CIELAB planes of an 8-bit colour image (channels blue, green, red).
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>

// image: 8-bit, three or more channels (bytes 0..2 of a pixel are B, G, R).
// Each plane receives image.cols * image.rows values, row-major.
void convertImageToLab(const cv::Mat &image, int32_t *lPlane, int32_t *aPlane, int32_t *bPlane);

// X, Y, Z on the 0..255 scale of the conversion's matrix.
void xyzToLab(double *L, double *a, double *b, double X, double Y, double Z);
