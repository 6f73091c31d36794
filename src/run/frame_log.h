// A frame's messages, held until the frame before it is written, then
// printed in the order they were made: with the writing of a frame
// overlapping the filtering of the next, the lines still come as in a run
// that does one frame after the other.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The progress lines (the echo, the banner, the per-frame lines) go to
// standard output, or to standard error when standard output carries
// frames; quiet drops them.
void sendProgressToStandardError();
void setQuietProgress();
FILE *progressStream();
bool quietProgress();
// Prints one progress line unless quiet.
void progressLine(const std::string &text);

class FrameLog {
  public:
    void out(std::string text)
    {
        if (!quietProgress())
            lines_.push_back({progressStream(), std::move(text)});
    }
    void error(std::string text) { lines_.push_back({stderr, std::move(text)}); }
    // Prints the messages held and forgets them; standard output is flushed.
    void flush();

  private:
    struct Line {
        FILE *stream;
        std::string text;
    };
    std::vector<Line> lines_;
};
