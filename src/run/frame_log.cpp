/*
 * Two flags shared by the whole process decide where progress lines go and whether they are kept;
 * error lines heed neither.
 */
#include "run/frame_log.h"

namespace {

bool toStandardError = false, quiet = false;

}  // namespace

void sendProgressToStandardError()
{
    toStandardError = true;
}

void setQuietProgress()
{
    quiet = true;
}

FILE *progressStream()
{
    return toStandardError ? stderr : stdout;
}

bool quietProgress()
{
    return quiet;
}

void progressLine(const std::string &text)
{
    if (!quiet)
        std::fputs(text.c_str(), progressStream());
}

void FrameLog::flush()
{
    // Each line keeps the stream chosen when it was added.
    for (const Line &line : lines_)
        std::fputs(line.text.c_str(), line.stream);
    lines_.clear();
    std::fflush(stdout);
}
