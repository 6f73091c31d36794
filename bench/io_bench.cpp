// depthup-io-bench: the whole-run machinery without the filter. Frames are
// read and decoded ahead as a run reads them (the same sources, threads and
// count ahead) and a colour-sized depth frame is written for each, on the
// writer's thread, as a run writes its output; the filter's place takes no
// time. So frames/s is the most a whole run can make on these inputs, the
// headroom of its reading and writing side over a faster filter. Prints
// "<frames/s median> <min> <max>" over --repeat passes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "io/frame_sink.h"
#include "io/frame_source.h"
#include "run/decode_ahead.h"
#include "run/frame_writer.h"

namespace {

const char usage[] = "usage: depthup-io-bench --color INPUT --depth INPUT --output OUTPUT [--frames N]\n"
                     "                        [--threads N] [--repeat N]\n"
                     "Reads and decodes frames 0 .. N-1 (default 30) of the colour and depth inputs\n"
                     "(numbered PNG prefixes or .y4m/.yuv streams, as depthup takes them) ahead, as\n"
                     "a run with --threads N (default 0: every hardware thread) does, and writes a\n"
                     "colour-sized depth frame for each to OUTPUT (a prefix for .ppm frames, or a\n"
                     "stream), with no filter between; prints the median, lowest and highest\n"
                     "frames per second of --repeat passes (default 3).\n";

struct Options {
    std::string color, depth, output;
    int frames = 30, threads = 0, repeat = 3;
};

bool parse(int argc, char **argv, Options *o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--color")
            o->color = v;
        else if (a == "--depth")
            o->depth = v;
        else if (a == "--output")
            o->output = v;
        else if (a == "--frames")
            o->frames = std::atoi(v.c_str());
        else if (a == "--threads")
            o->threads = std::atoi(v.c_str());
        else if (a == "--repeat")
            o->repeat = std::atoi(v.c_str());
        else
            return false;
    }
    return argc % 2 == 1 && !o->color.empty() && !o->depth.empty() && !o->output.empty() && o->frames > 0
        && o->repeat > 0;
}

std::unique_ptr<FrameSource> open(const std::string &input, FrameKind kind, int frames)
{
    std::string error;
    auto source = openFrameSource(FrameSourceRequest{input, kind, 0, 0, 0, frames, 0}, &error);
    if (!source)
        std::fprintf(stderr, "depthup-io-bench: %s\n", error.c_str());
    return source;
}

// One pass: frames/s, or 0 when a frame fails.
double pass(const Options &o)
{
    const auto color = open(o.color, FrameKind::color, o.frames), depth = open(o.depth, FrameKind::depth, o.frames);
    if (!color || !depth)
        return 0;
    const int W = color->width(), H = color->height(), bits = depth->depthBits();
    std::string error;
    const auto sink = openFrameSink(FrameSinkRequest{o.output, OutputFormat::ppm, W, H, bits, color->frameRate()},
                                    &error);
    if (!sink) {
        std::fprintf(stderr, "depthup-io-bench: %s\n", error.c_str());
        return 0;
    }
    cv::Mat outputs[2];
    for (cv::Mat &out : outputs)
        out = cv::Mat(H, W, bits == 16 ? CV_16UC1 : CV_8UC1, cv::Scalar(0));
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    {
        DecodeAhead ahead(
            [&](int32_t n) {
                return DecodedFrames{color->read(n), depth->read(n)};
            },
            0, o.frames, framesAhead(o.threads, int64_t(W) * H));
        FrameWriter writer(*sink);
        for (int i = 0; i < o.frames && ok; ++i) {
            const DecodedFrames frames = ahead.next();
            ok = !frames.color.image.empty() && !frames.depth.image.empty() && (i == 0 || writer.wait());
            if (ok)
                writer.write(i, outputs[i % 2]);
        }
        ok = writer.wait() && ok;
    }
    ok = sink->finish() >= 0 && ok;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok)
        std::fprintf(stderr, "depthup-io-bench: a frame could not be read or written\n");
    return ok ? o.frames / seconds : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::vector<double> rates;
    for (int r = 0; r < o.repeat; ++r) {
        rates.push_back(pass(o));
        if (rates.back() == 0)
            return 1;
    }
    std::sort(rates.begin(), rates.end());
    std::printf("%.1f %.1f %.1f\n", rates[rates.size() / 2], rates.front(), rates.back());
    return 0;
}
