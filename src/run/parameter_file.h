// Reading the run's parameter file: fourteen positional values, one per line,
// each followed by a space or a tab and an ignored comment.
#pragma once

struct UpsamplingContext;

// Reads the values into the context (whose prefix buffers are attached),
// echoes them on standard output and sets the derived constants.
// A file that cannot be read as intended is refused: the reason goes to
// standard error and the result is false.
bool readParameterFile(UpsamplingContext *context, const char *path);

// Name of value n (1..14) as the messages show it, e.g. "colour width".
const char *parameterName(int valueNumber);
