#include "run/sample_placement.h"

#include <cstring>

#include "run/upsampling_context.h"

int32_t deriveScale(int32_t colorWidth, int32_t depthWidth)
{
    return int32_t(double(colorWidth) / double(depthWidth) + 0.5);
}

void placeDepthSamples(UpsamplingContext *c)
{
    const int64_t pixels = int64_t(c->colorWidth) * c->colorHeight;
    std::memset(c->validGrid, 0, size_t(pixels) * sizeof(float));
    std::memset(c->depthGrid, 0, size_t(pixels) * sizeof(int32_t));
    for (int32_t y = 0; y < c->depthHeight; ++y) {
        for (int32_t x = 0; x < c->depthWidth; ++x) {
            const int64_t g = int64_t(c->scale) * (int64_t(c->colorWidth) * y + x);
            const int32_t depth = c->lowDepth[int64_t(c->depthWidth) * y + x];
            c->validGrid[g] = depth == c->unknownDepth ? 0.0f : 1.0f;
            c->depthGrid[g] = depth;
        }
    }
}

void convertToOutputPlane(const int32_t *depthGrid, uint8_t *outputPlane, int64_t count)
{
    for (int64_t p = 0; p < count; ++p)
        outputPlane[p] = uint8_t(uint32_t(depthGrid[p]) & 0xffu);
}
