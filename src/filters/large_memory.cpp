/*
 * Pads each request to whole cache lines or huge pages before allocating it.
 */
#include "filters/large_memory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void *obtainLargeMemory(size_t bytes)
{
    constexpr size_t line = 64, hugePage = size_t(2) << 20;
    const size_t alignment = bytes >= hugePage ? hugePage : line;
    // Keeps the rounding sum below from wrapping round to a tiny block.
    if (bytes > SIZE_MAX - alignment)
        return nullptr;
    // aligned_alloc wants a multiple of the alignment: 100 bytes become 128.
    const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void *p = std::aligned_alloc(alignment, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: without huge pages the memory is as good.
    if (p && alignment == hugePage)
        madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return p;
}
