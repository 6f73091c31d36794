/*
 * Obtains and frees the nine heap buffers hung on an UpsamplingContext. The sizes come from the
 * context's own dimension and table-size fields, so these must be set before allocateBuffers runs.
 * Success hands the buffers to the context until releaseBuffers; a failure part way goes through
 * that same function.
 */
#include "run/upsampling_context.h"

#include <cstdio>
#include <cstdlib>

namespace {

template <typename T>
bool allocate(T **buffer, int64_t elements, const char *name)
{
    // Computed in 64 bits so that large frames do not overflow. A zero count still asks for one
    // byte, because malloc(0) may return null, which would read as a failure.
    const int64_t bytes = elements * int64_t(sizeof(T));
    *buffer = static_cast<T *>(std::malloc(size_t(bytes > 0 ? bytes : 1)));
    if (*buffer)
        return true;
    std::fprintf(stderr, "depthup: error: cannot allocate %lld bytes for %s\n",
                 static_cast<long long>(bytes), name);
    return false;
}

} // namespace

bool allocateBuffers(UpsamplingContext *c)
{
    const int64_t pixels = int64_t(c->colorWidth) * c->colorHeight;
    const int64_t side = c->spatialSide;
    // The && chain stops at the first failure. Pointers not reached keep their null default, which
    // free accepts.
    const bool ok = allocate(&c->redPlane, pixels, "the red plane")
                 && allocate(&c->greenPlane, pixels, "the green plane")
                 && allocate(&c->bluePlane, pixels, "the blue plane")
                 && allocate(&c->lowDepth, int64_t(c->depthWidth) * c->depthHeight, "the depth frame")
                 && allocate(&c->depthGrid, pixels, "the depth grid")
                 && allocate(&c->validGrid, pixels, "the valid grid")
                 && allocate(&c->spatialWeights, side * side, "the spatial weight table")
                 && allocate(&c->rangeWeights, int64_t(c->rangeTableSize), "the range weight table")
                 && allocate(&c->relaxationKernel, int64_t(c->relaxation), "the relaxation kernel");
    if (!ok)
        releaseBuffers(c);
    return ok;
}

void releaseBuffers(UpsamplingContext *c)
{
    std::free(c->relaxationKernel);
    std::free(c->redPlane);
    std::free(c->greenPlane);
    std::free(c->bluePlane);
    std::free(c->lowDepth);
    std::free(c->depthGrid);
    std::free(c->rangeWeights);
    std::free(c->spatialWeights);
    std::free(c->validGrid);
    // Nulling the pointers makes a second release harmless.
    c->relaxationKernel = nullptr;
    c->redPlane = c->greenPlane = c->bluePlane = c->lowDepth = nullptr;
    c->depthGrid = nullptr;
    c->rangeWeights = c->spatialWeights = c->validGrid = nullptr;
}
