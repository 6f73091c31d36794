// depthup-decode-bench: the two PNG decoders side by side on the same files,
// libspng and OpenCV's (libpng underneath), from the file's bytes in memory.
// Per file: whether both give identical pixels (colour as blue, green, red;
// a grey file also as one grey channel), the median milliseconds of one
// decode, and decodes per second with every thread decoding at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <spng.h>

namespace {

const char usage[] = "usage: depthup-decode-bench [--repeat N] [--threads N] FILE...\n"
                     "Decodes each PNG --repeat times (default 20) with each decoder, then with\n"
                     "--threads decoders at once (default: every hardware thread), and prints per\n"
                     "file and decoder: identical pixels, ms per decode, decodes per second.\n";

std::vector<uint8_t> readFile(const char *path)
{
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return bytes;
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(f);
    return bytes;
}

// libspng: 8-bit grey for grey files, else 8-bit red, green, blue; swapped to
// blue, green, red so the pixels compare with OpenCV's.
cv::Mat decodeSpng(const std::vector<uint8_t> &bytes, bool grey)
{
    spng_ctx *ctx = spng_ctx_new(0);
    cv::Mat image;
    spng_ihdr ihdr;
    size_t size = 0;
    const int format = grey ? SPNG_FMT_G8 : SPNG_FMT_RGB8;
    if (spng_set_png_buffer(ctx, bytes.data(), bytes.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0
        && spng_decoded_image_size(ctx, format, &size) == 0) {
        image.create(int(ihdr.height), int(ihdr.width), grey ? CV_8UC1 : CV_8UC3);
        if (spng_decode_image(ctx, image.data, size, format, 0) != 0)
            image.release();
    }
    spng_ctx_free(ctx);
    if (!grey && !image.empty()) {
        for (int y = 0; y < image.rows; ++y) {
            uint8_t *p = image.ptr<uint8_t>(y);
            for (int x = 0; x < image.cols; ++x)
                std::swap(p[3 * x], p[3 * x + 2]);
        }
    }
    return image;
}

cv::Mat decodeOpenCv(const std::vector<uint8_t> &bytes, bool grey)
{
    return cv::imdecode(bytes, grey ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
}

// The swap back to blue, green, red is left out of the timing: the tool
// copies the channels into planes either way.
double msOfOneSpng(const std::vector<uint8_t> &bytes, bool grey)
{
    const auto start = std::chrono::steady_clock::now();
    spng_ctx *ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    size_t size = 0;
    const int format = grey ? SPNG_FMT_G8 : SPNG_FMT_RGB8;
    spng_decoded_image_size(ctx, format, &size);
    std::vector<uint8_t> out(size);
    spng_decode_image(ctx, out.data(), size, format, 0);
    spng_ctx_free(ctx);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double msOfOneOpenCv(const std::vector<uint8_t> &bytes, bool grey)
{
    const auto start = std::chrono::steady_clock::now();
    const cv::Mat image = decodeOpenCv(bytes, grey);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Decodes per second with `threads` threads decoding `repeat` times each.
template <class Decode>
double decodesPerSecond(int threads, int repeat, Decode decode)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int r = 0; r < repeat; ++r)
                decode();
        });
    for (std::thread &t : pool)
        t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return threads * repeat / seconds;
}

}  // namespace

int main(int argc, char **argv)
{
    int repeat = 20, threads = int(std::thread::hardware_concurrency());
    std::vector<const char *> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (argv[i][0] == '-')
            return std::fputs(usage, stderr), 2;
        else
            files.push_back(argv[i]);
    }
    if (files.empty() || repeat < 1 || threads < 1)
        return std::fputs(usage, stderr), 2;
    // OpenCV's own threads stay out of the way of the decoding threads.
    cv::setNumThreads(0);
    std::printf("%-40s %-6s %-9s %10s %10s %12s %12s\n", "file", "as", "identical", "spng ms", "opencv ms", "spng /s",
                "opencv /s");
    for (const char *file : files) {
        const std::vector<uint8_t> bytes = readFile(file);
        for (bool grey : {false, true}) {
            const cv::Mat a = decodeSpng(bytes, grey), b = decodeOpenCv(bytes, grey);
            if (a.empty() && grey)
                continue;  // libspng turns only grey files into grey
            const bool same = !a.empty() && !b.empty() && a.size() == b.size() && a.type() == b.type()
                           && cv::norm(a, b, cv::NORM_INF) == 0;
            std::vector<double> spngMs, cvMs;
            for (int r = 0; r < repeat; ++r) {
                spngMs.push_back(msOfOneSpng(bytes, grey));
                cvMs.push_back(msOfOneOpenCv(bytes, grey));
            }
            const double spngRate = decodesPerSecond(threads, repeat, [&] { msOfOneSpng(bytes, grey); });
            const double cvRate = decodesPerSecond(threads, repeat, [&] { decodeOpenCv(bytes, grey); });
            std::printf("%-40s %-6s %-9s %10.2f %10.2f %12.1f %12.1f\n", file, grey ? "grey" : "colour",
                        same ? "yes" : "NO", median(spngMs), median(cvMs), spngRate, cvRate);
        }
    }
    return 0;
}
