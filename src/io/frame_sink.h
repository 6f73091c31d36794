// Where a run's output depth frames go: numbered PPM, PGM or PNG files, or
// one stream file (.yuv or .y4m), behind one interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "io/stream_file.h"

enum class OutputFormat { ppm, pgm, png };

struct FrameSinkRequest {
    std::string prefix;                       // PREFIX%04d.EXT, or a file ending in .yuv or .y4m
    OutputFormat format = OutputFormat::ppm;  // numbered files only
    int32_t width = 0;
    int32_t height = 0;
    int32_t depthBits = 8;  // 8 or 16: the samples of every frame written
    FrameRate rate;         // a .y4m's F tag; 25:1 when none is known
};

class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // Writes frame frameNumber: width x height samples of the sink's depth
    // bits (CV_8UC1 or CV_16UC1). A failure is reported on standard error;
    // false then.
    virtual bool write(int32_t frameNumber, const cv::Mat &depth) = 0;
    // Numbered files skip a frame that fails; a stream cannot, so the run
    // ends at the first one.
    virtual bool isStream() const = 0;
    // A stream: puts the frames written so far under the final name and
    // returns their count, or -1 when that failed (reported). Numbered
    // files: the frames written. Called once, at the end of the run; a sink
    // destroyed without it removes a stream's temporary file.
    virtual int32_t finish() = 0;
    // The file name, for messages: a stream's, or a numbered frame's pattern.
    virtual std::string name() const = 0;
};

// Checks the request (a 4:2:0 stream needs an even size) and, for a stream,
// creates its temporary file and writes a .y4m's header. nullptr with a
// whole sentence in error when refused.
std::unique_ptr<FrameSink> openFrameSink(const FrameSinkRequest &request, std::string *error);
