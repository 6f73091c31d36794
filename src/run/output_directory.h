// Checking, before the first frame, that the output frames can be created.
#pragma once

#include <string>

// The directory the frames PREFIX0000.ppm ... go to: the prefix up to its
// last '/', else the working directory.
std::string outputDirectory(const std::string &prefix);

// Why no file can be created in directory: the errno of the reason, or 0.
int directoryWriteError(const std::string &directory);

// Why frames cannot be created under prefix (e.g. "cannot write the output
// frames in out: No such file or directory"), or "" when they can.
std::string outputDirectoryProblem(const std::string &prefix);
