// Reading the run's parameter file: fourteen positional values, one per line.
// A value ends at a space or a tab (the rest of its line is a comment), at
// its line end or at the end of the file; blank lines and lines whose first
// non-blank character is '#' may stand before any value. A UTF-8 byte-order
// mark at the start of the file is skipped.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "run/run_parameters.h"

struct ParameterFile {
    bool ok = false;
    RunParameters parameters;  // values 1 to 14; the filter's other fields keep their defaults
    std::string error;         // when refused: one sentence naming the file, without the tool's prefix
};

// Reads and converts the values; prints nothing.
ParameterFile readParameterFile(const std::string &path);

// The classic echo of the values read, on standard output or where to says.
void echoParameters(const RunParameters &parameters, FILE *to = stdout);

// The run's fourteen values as text, in the file's order.
std::vector<std::string> parameterValues(const RunParameters &run);

// Name of value n (1..14) as the messages show it, e.g. "colour width".
const char *parameterName(int valueNumber);
