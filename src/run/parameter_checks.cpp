/*
 * Gathers the violated rules as text and prints them in two groups, the second only when the first
 * is clear.
 */
#include "run/parameter_checks.h"

#include <cstdint>
#include <cstdio>

#include "engine/parameter_rules.h"
#include "run/run_parameters.h"

namespace {

bool report(const std::vector<std::string> &broken)
{
    for (const std::string &message : broken)
        std::fprintf(stderr, "depthup: error: %s\n", message.c_str());
    return broken.empty();
}

}  // namespace

bool validateRunParameters(const RunParameters &run)
{
    // The filter's own rules, with the run's frame range after the first group.
    std::vector<std::string> broken = depthup::basicRuleViolations(run.filter);
    // Added in 64 bits, since the sum can pass INT32_MAX. Start 2147483647 with count 1 passes;
    // count 2 is refused.
    if (run.frameCount > 0 && int64_t(run.startFrame) + run.frameCount - 1 > INT32_MAX) {
        char text[160];
        std::snprintf(text, sizeof text, "frames %d to %lld: frame numbers above %d are not supported", run.startFrame,
                      (long long)(int64_t(run.startFrame) + run.frameCount - 1), INT32_MAX);
        broken.push_back(text);
    }
    // The fit rules are tried only on values that already meet the basic ones.
    if (!report(broken))
        return false;
    return report(depthup::fitRuleViolations(run.filter));
}
