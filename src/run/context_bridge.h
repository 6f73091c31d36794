// Until the driver takes RunParameters itself: the one place that fills the
// run record the filters still read.
#pragma once

#include "run/run_parameters.h"

struct UpsamplingContext;

// Copies the parameter file's values and the unknown depth into the context
// (whose prefix buffers are attached) and sets the derived constants.
void fillContext(const RunParameters &parameters, UpsamplingContext *context);
