// The loop over the frames of a run.
#pragma once

struct RunParameters;

// Exit statuses of a run.
enum ExitStatus { exitSuccess = 0, exitFrameFailed = 1, exitRefused = 2 };

// Configures the upsampler (its buffers, its weight tables) and processes
// every frame in increasing number. A frame that cannot be read, filtered or
// written is reported and skipped. Returns exitSuccess when every frame was
// written, exitFrameFailed when one was not, exitRefused when the memory
// could not be had.
int upsampleSequence(const RunParameters &run);
