// numpy arrays as the library takes them: a first byte and a row step. The
// checks raise Python's TypeError (dtype) or ValueError (shape) by name of
// the argument; an array whose pixels or samples are not packed within a row
// is copied, any other is read in place.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>

#include "depthup/depthup.h"

namespace depthup_python {

namespace py = pybind11;

// `pixels` points into `array` (the caller's array or a packed copy of it),
// which holds the memory alive while the GIL is released.
struct FrameView {
    py::array array;
    const uint8_t *pixels = nullptr;
    ptrdiff_t rowStep = 0;  // bytes
    depthup::Size size;
};

enum class DepthType { uint8, uint16 };

struct DepthView {
    FrameView frame;
    DepthType type = DepthType::uint8;
};

// An H x W x 3 uint8 array, blue, green, red.
FrameView colorView(const py::handle &color);
// A 2-D uint8 or uint16 array (native byte order); `name` is the
// argument's name in messages.
DepthView depthView(const py::handle &depth, const char *name = "depth");

// Raises ValueError unless the view's size is `expected`, e.g. "color is
// 640 x 480 (width x height); this upsampler takes 320 x 240".
void requireSize(const FrameView &view, depthup::Size expected, const char *name, const char *expectedIs);

}  // namespace depthup_python
