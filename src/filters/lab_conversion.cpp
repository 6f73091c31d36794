/*
 * Converts each 8-bit pixel in double precision: weighted sums give X, Y and Z, a cube-root curve
 * with a linear foot gives L, a and b, and rounding gives the stored integers.
 */
#include "filters/lab_conversion.h"

#include <cmath>

// The channels are taken as linear intensities (no gamma); the matrix keeps
// 0.189423 for blue in X, and Xn, Zn are 255 times its row sums, so white
// maps to (100, 0, 0).

static double labF(double t)
{
    if (t > 0.008856)
        return std::pow(t, 0.333333333);
    // At t = 0 this gives 0.137931034 for each axis, so black has a = b = 0.
    return 7.787 * t + 0.137931034;
}

void xyzToLab(double *L, double *a, double *b, double X, double Y, double Z)
{
    const double fy = labF(Y / 255.0);
    const double fx = labF(X / 244.66128);
    const double fz = labF(Z / 277.63227);
    *L = 116.0 * fy - 16.0;
    *a = 500.0 * (fx - fy);
    *b = 200.0 * (fy - fz);
}

static int32_t roundHalfAway(double v)
{
    // The cast truncates toward zero, so the half takes v's sign: -2.7 becomes -3.2, then -3.
    return v > 0 ? int32_t(v + 0.5) : int32_t(v - 0.5);
}

void convertImageToLab(const cv::Mat &image, int32_t *lPlane, int32_t *aPlane, int32_t *bPlane)
{
    const int width = image.cols;
    const int channels = image.channels();
    for (int y = 0; y < image.rows; ++y) {
        // Image rows may be padded, so each is looked up; the planes are packed.
        const uint8_t *row = image.ptr<uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            const uint8_t *pixel = row + size_t(x) * channels;
            const double B = pixel[0], G = pixel[1], R = pixel[2];
            const double X = 0.412453 * R + 0.35758 * G + 0.189423 * B;
            const double Y = 0.71516 * G + 0.212671 * R + 0.072169 * B;
            const double Z = 0.019334 * R + 0.119193 * G + 0.950227 * B;
            double L, a, b;
            xyzToLab(&L, &a, &b, X, Y, Z);
            const size_t q = size_t(y) * width + x;
            // Black's L is about -6e-8, the lowest, so adding 0.5 suffices.
            lPlane[q] = int32_t(L + 0.5);
            aPlane[q] = roundHalfAway(a);
            bPlane[q] = roundHalfAway(b);
        }
    }
}
