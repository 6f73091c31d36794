// upsample_frames OUT_PREFIX COLOUR_PREFIX DEPTH_PREFIX FIRST COUNT LEVELS K SIGMA_I SIGMA_S R
//
// Upsamples frames FIRST .. FIRST + COUNT - 1 (PREFIX%04d.png in, OUT_PREFIX%04d.ppm out)
// with one Upsampler configured for the sizes of the first frames, writing
// the grey PPM frames the depthup command line writes. Prints the library's
// version. The frames go in as OpenCV's images, through depthup/opencv.h.
#include <depthup/depthup.h>
#include <depthup/opencv.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {

// The number takes at least four digits: prefix "d_", number 7 and extension "png" give
// "d_0007.png", and 12345 keeps all five of its digits.
std::string framePath(const std::string &prefix, int number, const char *extension)
{
    // Room for the longest int, eleven characters with its sign, then the dot and the terminating
    // null.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d.", number);
    return prefix + digits + extension;
}

bool writeGreyPpm(const std::string &path, const cv::Mat &grey)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", grey.cols, grey.rows);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x) {
            // P6 stores three bytes a pixel, so the grey value goes out as equal red, green and
            // blue.
            const uint8_t v = grey.at<uint8_t>(y, x), rgb[3] = {v, v, v};
            std::fwrite(rgb, 1, 3, f);
        }
    // Closing writes out what is still buffered, so its result counts towards whether the frame
    // was written.
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 11) {
        std::fprintf(stderr, "usage: upsample_frames OUT_PREFIX COLOUR_PREFIX DEPTH_PREFIX FIRST COUNT LEVELS K "
                             "SIGMA_I SIGMA_S R\n");
        return 2;
    }
    std::printf("depthup %s\n", depthup::version());
    const int first = std::atoi(argv[4]), count = std::atoi(argv[5]);
    try {
        // The lambda keeps the first frames and the parameters out of the loop's scope. It runs
        // inside the try block, so a depthup::Error thrown while configuring reaches the handler
        // below.
        depthup::Upsampler upsampler = [&] {
            const cv::Mat colour = cv::imread(framePath(argv[2], first, "png"), cv::IMREAD_COLOR);
            const cv::Mat depth = cv::imread(framePath(argv[3], first, "png"), cv::IMREAD_GRAYSCALE);
            depthup::Parameters p;
            p.colorSize = {colour.cols, colour.rows};
            p.depthSize = {depth.cols, depth.rows};
            p.depthLevels = std::atoi(argv[6]);
            p.supportSize = std::atoi(argv[7]);
            p.sigmaI = std::atoi(argv[8]);
            p.sigmaS = std::atoi(argv[9]);
            p.relaxation = std::atoi(argv[10]);
            return depthup::Upsampler(p);
        }();
        // Declared outside the loop, so each call gets the same image to write its result into.
        cv::Mat out;
        // With a COUNT of zero or less the loop writes nothing and the program still returns 0.
        for (int n = first; n < first + count; ++n) {
            const cv::Mat colour = cv::imread(framePath(argv[2], n, "png"), cv::IMREAD_COLOR);
            const cv::Mat depth = cv::imread(framePath(argv[3], n, "png"), cv::IMREAD_GRAYSCALE);
            if (colour.empty() || depth.empty()) {
                std::fprintf(stderr, "upsample_frames: cannot read frame %d\n", n);
                return 1;
            }
            depthup::upsample(upsampler, colour, depth, out);
            if (!writeGreyPpm(framePath(argv[1], n, "ppm"), out)) {
                std::fprintf(stderr, "upsample_frames: cannot write frame %d\n", n);
                return 1;
            }
        }
    } catch (const depthup::Error &e) {
        // One error can carry several messages; each gets a line of its own.
        for (const std::string &message : e.messages())
            std::fprintf(stderr, "upsample_frames: %s\n", message.c_str());
        return 1;
    }
    return 0;
}
