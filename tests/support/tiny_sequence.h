// A tiny sequence of frames on disk whose upsampled output is known.
#pragma once

#include <cstdio>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/test_files.h"

// Colour frames of W x H and flat depth frames of W x H (factor 1), so the
// written frames equal the depth frames.
struct TinySequence {
    TinySequence(const char *name, int32_t W, int32_t H, int32_t first, int32_t count)
        : dir(name), W(W), H(H), first(first), count(count)
    {
        for (int32_t n = first; n < first + count; ++n) {
            cv::Mat color(H, W, CV_8UC3, cv::Scalar(n * 10 % 256, 100, 200));
            cv::imwrite(dir / framePath("c_", n, "png"), color);
            cv::imwrite(dir / framePath("d_", n, "png"), cv::Mat(H, W, CV_8UC1, cv::Scalar(depthOf(n))));
        }
    }
    static std::string framePath(const char *prefix, int32_t n, const char *ext)
    {
        char name[64];
        std::snprintf(name, sizeof name, "%s%.4d.%s", prefix, n, ext);
        return name;
    }
    static int depthOf(int32_t n) { return 40 + n; }
    std::string writeParameters(const std::string &outputPrefix = "o_")
    {
        writeTextFile(dir / "p.txt", parameterText({dir / "c_", dir / "d_", dir / outputPrefix, std::to_string(first),
                                                    std::to_string(count), std::to_string(W), std::to_string(H),
                                                    std::to_string(W), std::to_string(H), "256", "1", "10", "2", "3"}));
        return dir / "p.txt";
    }
    std::string expectedFrame(int32_t n) const
    {
        return "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n"
             + std::string(size_t(W) * H * 3, char(depthOf(n)));
    }
    ScratchDirectory dir;
    int32_t W, H, first, count;
};
