// The rules the filter's parameters must meet, in two groups: the second
// (how the frame sizes fit together) is only checked once the first holds.
#pragma once

#include <string>
#include <vector>

#include "depthup/depthup.h"

namespace depthup {

// Sizes, levels, K, the sigmas, R, and the library's own settings.
std::vector<std::string> basicRuleViolations(const Parameters &parameters);

// The upsampling factor and the sizes of the planes and the spatial table.
std::vector<std::string> fitRuleViolations(const Parameters &parameters);

}  // namespace depthup
