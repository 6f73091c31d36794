#include "run/frame_log.h"

void FrameLog::flush()
{
    for (const Line &line : lines_)
        std::fputs(line.text.c_str(), line.stream);
    lines_.clear();
    std::fflush(stdout);
}
