// Frame-sized working memory.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

// On a cache line; from 2 MiB up on a 2 MiB boundary and asked for in huge
// pages where the system gives them on request (Linux's transparent huge
// pages), which spares the frame-sized arrays most of their TLB misses.
// Uninitialised; null when the memory cannot be had. Freed by std::free.
void *obtainLargeMemory(size_t bytes);

struct FreeMemory {
    void operator()(void *p) const { std::free(p); }
};

template <typename T>
using LargeArray = std::unique_ptr<T[], FreeMemory>;

// count entries (at least one), or null.
template <typename T>
LargeArray<T> largeArray(size_t count)
{
    return LargeArray<T>(static_cast<T *>(obtainLargeMemory((count > 0 ? count : 1) * sizeof(T))));
}
