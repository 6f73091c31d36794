// The blur of the finest blurred level: 5 x 5, of an interleaved 8-bit
// colour frame, on the filters' threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/instruction_sets.h"

class RowWorkers;

// Scratch entries each thread needs for frames of this width.
size_t binomialBlurScratch(int32_t width);

// The same bytes as cv::GaussianBlur(source, out, Size(5, 5), 0, 0,
// BORDER_REPLICATE) on width x height B, G, R pixels, rows sourceStep and
// outStep bytes apart (source and out do not overlap). scratch holds
// binomialBlurScratch(width) entries for each of the workers' threads.
// The same bytes with every instruction set. With rowStep k > 1 only rows
// 0, k, 2k, ... of out are written.
void blurBinomialFive(RowWorkers &workers, const uint8_t *source, ptrdiff_t sourceStep, uint8_t *out, ptrdiff_t outStep,
                      int32_t width, int32_t height, uint16_t *scratch,
                      InstructionSet instructions = bestInstructionSet(), int32_t rowStep = 1);
