// The one record of a run: the parameter file's values, what is derived from
// them, the current frame number and the run's buffers.
#pragma once

#include <cstdint>

#include "filters/unknown_depth.h"

struct UpsamplingContext {
    float *relaxationKernel = nullptr;   // R entries, by distance in depth levels
    uint8_t *redPlane = nullptr;         // W x H
    uint8_t *greenPlane = nullptr;       // W x H
    uint8_t *bluePlane = nullptr;        // W x H
    uint8_t *lowDepth = nullptr;         // dw x dh
    int32_t *depthGrid = nullptr;        // W x H depth levels
    float *rangeWeights = nullptr;       // rangeTableSize entries, by Lab L1 distance
    float *spatialWeights = nullptr;     // spatialSide x spatialSide, by offset in tenths
    float *validGrid = nullptr;          // W x H, exactly 1.0 where depthGrid is usable
    char *colorPrefix = nullptr;         // 1000-byte buffers attached by main
    char *depthPrefix = nullptr;
    char *outputPrefix = nullptr;
    int32_t scale = 0;
    int32_t relaxation = 0;              // R
    int32_t startFrame = 0;
    int32_t frameCount = 0;
    int32_t colorWidth = 0;              // W
    int32_t colorHeight = 0;             // H
    int32_t depthWidth = 0;              // dw
    int32_t depthHeight = 0;             // dh
    int32_t depthLevels = 0;
    int32_t supportSize = 0;             // K
    int32_t rangeTableSize = 0;
    float sigmaI = 0.0f;
    float sigmaS = 0.0f;
    int32_t spatialStep = 0;
    int32_t spatialRadius = 0;
    int32_t spatialSide = 0;
    int32_t frameNumber = 0;
    // Opt-in: the depth value that marks a sample as unknown (it is placed but
    // never votes), or noUnknownDepth for the classic behaviour.
    int32_t unknownDepth = noUnknownDepth;
};

constexpr int prefixBufferSize = 1000;

// Allocates the nine buffers at the sizes the parameters give. Prints the
// reason and returns false when a buffer cannot be had; nothing stays allocated then.
bool allocateBuffers(UpsamplingContext *context);

// Releases whatever allocateBuffers obtained; safe to call more than once.
void releaseBuffers(UpsamplingContext *context);
