// The loop over the frames of a run.
#pragma once

struct UpsamplingContext;

// Exit statuses of a run.
enum ExitStatus { exitSuccess = 0, exitFrameFailed = 1, exitRefused = 2 };

// Allocates the run's buffers, builds the weight tables, derives the
// upsampling factor and processes every frame in increasing number. A frame
// that cannot be read or written is reported and skipped. Returns
// exitSuccess when every frame was written, exitFrameFailed when one was
// not, exitRefused when the buffers could not be allocated.
int upsampleSequence(UpsamplingContext *context);
