// 8-bit 4:2:0 frames (planes Y, U, V, BT.601 limited range) to blue, green,
// red, giving OpenCV's cv::cvtColor(COLOR_YUV2BGR_I420) pixels to the bit.
// It runs on the calling thread alone: OpenCV's conversion would run on the
// threads of its parallel loops and, while it does, keep the filter's own
// use of those loops (its blur) to one thread.
#pragma once

#include <cstddef>
#include <cstdint>

// width and height even; the planes packed (Y width x height, U and V
// width/2 x height/2, one after the other); bgr rows bgrStep bytes apart.
void yuv420ToBgr(const uint8_t *planes, int32_t width, int32_t height, uint8_t *bgr, ptrdiff_t bgrStep);
