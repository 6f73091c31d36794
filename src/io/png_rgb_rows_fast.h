// The RGB rows' AVX2 part.
#pragma once

#include <cstddef>
#include <cstdint>

// The first pixels (a multiple of 5) of an Up row, undone to blue, green,
// red one byte earlier, as the waves undo them: filtered its filtered
// pixels, above the row above (undone), out the row's type byte; reads
// and writes up to 3 x width + 1 bytes from each. Returns how many. Only
// where the processor has AVX2.
size_t upRowAvx2(const uint8_t *filtered, const uint8_t *above, uint8_t *out, size_t width);
