// The loop over the frames of a run.
#pragma once

#include <memory>

#include "io/frame_source.h"

struct RunParameters;

// Inputs opened before the run (to learn their sizes); the run takes them
// over instead of opening its own.
struct OpenedInputs {
    std::unique_ptr<FrameSource> color, depth;
};

// Exit statuses of a run.
enum ExitStatus { exitSuccess = 0, exitFrameFailed = 1, exitRefused = 2 };

// Opens the colour and depth inputs and checks what can be checked before
// any frame: a stream's size and header, the depth bits against the options.
// False with the reasons printed.
bool checkInputs(const RunParameters &run, OpenedInputs *opened = nullptr);

// Opens the inputs and the output, configures the upsampler (its buffers,
// its weight tables) and processes every frame in increasing number. A frame
// that cannot be read, filtered or written is reported and skipped; with a
// stream output, which cannot skip a frame, the run ends there, the frames
// before it kept. Returns exitSuccess when every frame was written,
// exitFrameFailed when one was not, exitRefused when the inputs, the output
// or the memory were refused before any frame. A stream read front to back
// that ends ends the run: early (exitFrameFailed) unless the run takes every
// frame the streams hold.
int upsampleSequence(const RunParameters &run, OpenedInputs *opened = nullptr);
