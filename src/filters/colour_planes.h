// The colour planes of an interleaved frame, as the stages read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/instruction_sets.h"

class RowWorkers;

// The blue, green and red planes of width x height B, G, R pixels (rows
// rowStep bytes apart), each (width + padding) x (height + padding) with
// rows width + padding bytes apart: the padding rows and columns before
// the frame repeat its first row and column.
void splitColourPlanes(RowWorkers &workers, const uint8_t *bgr, ptrdiff_t rowStep, int32_t width, int32_t height,
                       int32_t padding, uint8_t *blue, uint8_t *green, uint8_t *red,
                       InstructionSet instructions = bestInstructionSet());
