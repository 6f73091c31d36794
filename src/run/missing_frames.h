// Numbered input frames that do not exist. Ten frames in a row with a
// missing input mean a wrong prefix or working directory, or a count that
// runs past the sequence's end: the run stops there rather than reporting
// every frame of it.
#pragma once

#include <cstdint>
#include <string>

#include "run/decode_ahead.h"

struct RunParameters;

class MissingFrames {
  public:
    static constexpr int32_t limit = 10;

    explicit MissingFrames(const RunParameters &run);
    // Frame frameNumber's inputs as read (before they are used).
    void note(int32_t frameNumber, const DecodedFrames &frames);
    // True when the last `limit` frames noted each had a missing input.
    bool tooMany() const { return streak_ >= limit; }
    // Why the run stops, naming the frames, their prefixes and the
    // working directory, without the tool's prefix.
    std::string message() const;

  private:
    const RunParameters &run_;
    bool numbered_[2];  // colour, depth: numbered files, not a stream
    std::string depthExtension_;
    int32_t streak_ = 0, streakFirst_ = 0, streakLast_ = 0;
    bool missing_[2] = {false, false};  // colour, depth: missing in some frame of the streak
};
