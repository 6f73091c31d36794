// Refusing, before any frame, a run whose output would overwrite one of its
// own inputs.
#pragma once

#include <cstdint>
#include <string>

struct RunParameters;

// Why the run's output would overwrite one of its inputs, naming both
// files, or "" when it would not. An output and an input meet when they are
// the same file (device and inode; symlinks and hard links followed) or the
// same name in the same directory (which also catches a frame the run would
// write before it reads it). Streams and every numbered frame of the run
// count, at a cost that grows with the directories' entries, not with the
// number of frames.
// run.outputPrefix is the depth output (value 3), or with confidence the
// confidence maps of --confidence, which the message then names.
std::string outputOverwritingInput(const RunParameters &run, bool confidence = false);

// Whether the confidence maps of --confidence would be written to the depth
// output's files, by the rules above.
bool confidenceMeetsOutput(const RunParameters &run);

// Why a file written at path (--write-params) would overwrite one of the
// run's inputs or outputs, naming it, or "".
std::string fileOfTheRun(const std::string &path, const RunParameters &run);

// Whether frame numbers n and m of [first, first + count) give
// frameFileName(baseA, n, ext) == frameFileName(baseB, m, ext); the smallest
// such n then, with its m.
bool numberedNamesMeet(const std::string &baseA, const std::string &baseB, int32_t first, int32_t count, int32_t *n,
                       int32_t *m);
