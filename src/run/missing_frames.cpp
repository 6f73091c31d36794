/*
 * Counts how many frames in a row lack a numbered colour or depth file, and words the reason for
 * stopping. note() extends or clears a single streak, so frames must be noted in run order.
 * message() reads that streak and means something only while one is open.
 */
#include "run/missing_frames.h"

#include <cerrno>
#include <climits>

#include <sys/stat.h>
#include <unistd.h>

#include "io/frame_names.h"
#include "io/stream_file.h"
#include "run/run_parameters.h"

namespace {

bool isMissingFile(const DecodedFrame &frame)
{
    struct stat status;
    // errno is read only after stat has failed. An image that is empty though its file exists does
    // not count as missing.
    return frame.image.empty() && stat(frame.name.c_str(), &status) != 0 && errno == ENOENT;
}

std::string workingDirectory()
{
    char path[PATH_MAX];
    return getcwd(path, sizeof path) ? path : "(unknown)";
}

}  // namespace

MissingFrames::MissingFrames(const RunParameters &run)
    : run_(run), numbered_{!isStreamName(run.colorPrefix), !isStreamName(run.depthPrefix)},
      depthExtension_(depthFrameExtension(run.depthPrefix, run.startFrame))
{
}

void MissingFrames::note(int32_t frameNumber, const DecodedFrames &frames)
{
    // A stream input never counts, since its name stands for no numbered file.
    const bool missing[2] = {numbered_[0] && isMissingFile(frames.color), numbered_[1] && isMissingFile(frames.depth)};
    if (!missing[0] && !missing[1]) {
        streak_ = 0;
        missing_[0] = missing_[1] = false;
        return;
    }
    // With frames 7 to 16 missing, the streak is 10, from 7 to 16.
    if (streak_++ == 0)
        streakFirst_ = frameNumber;
    streakLast_ = frameNumber;
    // Colour missing in frame 7 and depth in frame 8 make one streak that names both inputs.
    missing_[0] |= missing[0];
    missing_[1] |= missing[1];
}

std::string MissingFrames::message() const
{
    std::string files, values;
    if (missing_[0]) {
        files = "colour frames " + run_.colorPrefix + "NNNN.png";
        values = run_.withoutFile ? "--color" : "value 1 (colour frame prefix)";
    }
    if (missing_[1]) {
        files += (files.empty() ? "" : ", ") + std::string("depth frames ") + run_.depthPrefix + "NNNN."
               + depthExtension_;
        values += (values.empty() ? "" : ", ")
                + std::string(run_.withoutFile ? "--depth" : "value 2 (depth frame prefix)");
    }
    // An absolute prefix does not depend on the working directory, so it is shown only when a
    // missing input's prefix is relative.
    const bool relative = (missing_[0] && run_.colorPrefix[0] != '/') || (missing_[1] && run_.depthPrefix[0] != '/');
    return "the run stops: " + std::to_string(streak_) + " frames in a row are missing, frames "
         + std::to_string(streakFirst_) + " to " + std::to_string(streakLast_) + " (" + files
         + (relative ? "; working directory " + workingDirectory() : std::string()) + "); check " + values
         + " and the frame numbers";
}
