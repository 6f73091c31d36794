// A run described on the command line alone, without a parameter file:
// depthup [OPTIONS] --color C --depth D --output O. The sizes come from the
// inputs (a .y4m header, the first numbered frame; --size and --depth-size
// for raw .yuv), the levels from the depth's bits, the frames from --first
// and --count or all the inputs hold, and the filter's settings from the
// recommended ones for the upsampling factor unless given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/command_line.h"
#include "run/run_parameters.h"
#include "run/sequence_driver.h"

struct DirectRun {
    std::string color, depth, output;
    depthup::Size size, depthSize;  // 0 x 0: as the input says
    int32_t levels = 0;             // 0: 256, or 65536 for 16-bit depth
    // Below 0: the recommended setting.
    int32_t support = -1, sigmaI = -1, sigmaS = -1, relaxation = -1;
    std::string writeParams;  // a parameter file to write the run's values to
    bool given = false;       // any of --color, --depth, --output
    std::string onlyHere;     // the first option given that only this form takes, e.g. "--support"
};

// The options of this form, for the tool's option table.
const std::vector<OptionDefinition> &directRunOptions();

// Takes the option when it is one of directRunOptions(); false (with the
// message printed) when its value is refused. *taken says whether it was one.
bool readDirectRunOption(const GivenOption &given, DirectRun *run, bool *taken);


// The run's values from the inputs, which are opened here and kept in
// inputs for the run; first and count as the command line gives them
// (count below 0: all). False with the messages printed.
bool prepareDirectRun(const DirectRun &direct, int32_t first, int32_t count, int32_t depthBits, bool unknownDepth,
                      RunParameters *run, OpenedInputs *inputs);

// The run's fourteen values as a parameter file, written whole; false with
// the message printed. That path is none of the run's files is checked
// before (fileOfTheRun).
bool writeParameterFile(const std::string &path, const RunParameters &run);
