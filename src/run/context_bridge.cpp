/*
 * Copies a run's settings from RunParameters into the flat UpsamplingContext and derives the
 * spatial table's radius and side from the support size. It checks nothing itself.
 */
#include "run/context_bridge.h"

#include <cstring>

#include "run/upsampling_context.h"

void fillContext(const RunParameters &p, UpsamplingContext *c)
{
    const depthup::Parameters &f = p.filter;
    // The + 1 copies the terminating zero. Each attached buffer must therefore hold its prefix's
    // length plus one byte, as no length is checked here.
    std::memcpy(c->colorPrefix, p.colorPrefix.c_str(), p.colorPrefix.size() + 1);
    std::memcpy(c->depthPrefix, p.depthPrefix.c_str(), p.depthPrefix.size() + 1);
    std::memcpy(c->outputPrefix, p.outputPrefix.c_str(), p.outputPrefix.size() + 1);
    c->startFrame = p.startFrame;
    c->frameCount = p.frameCount;
    c->colorWidth = f.colorSize.width;
    c->colorHeight = f.colorSize.height;
    c->depthWidth = f.depthSize.width;
    c->depthHeight = f.depthSize.height;
    c->depthLevels = f.depthLevels;
    c->supportSize = f.supportSize;
    c->sigmaI = float(f.sigmaI);
    c->sigmaS = float(f.sigmaS);
    c->relaxation = f.relaxation;
    c->unknownDepth = f.unknownDepth == depthup::noUnknownDepth ? noUnknownDepth : f.unknownDepth;
    // Derived in 64 bits: a support size too large for the table is refused
    // by validateParameters, never wrapped here into a small one.
    const int64_t radius = int64_t(c->supportSize) * 10;
    c->spatialStep = 10;
    // Support size 3 gives radius 30 and side 61. The side is computed from the unclamped radius:
    // at 200000000 the radius still fits, but the side, 4000000001, is held at INT32_MAX.
    c->spatialRadius = int32_t(radius > INT32_MAX ? INT32_MAX : radius < INT32_MIN ? INT32_MIN : radius);
    const int64_t side = 2 * radius + 1;
    c->spatialSide = int32_t(side > INT32_MAX ? INT32_MAX : side < INT32_MIN ? INT32_MIN : side);
    c->rangeTableSize = 1000;
}
