// The opt-in unknown depth: a depth value that marks a sample as not measured.
#pragma once

#include <cstdint>

// No depth value is unknown: the classic behaviour, every sample votes.
constexpr int32_t noUnknownDepth = -1;
