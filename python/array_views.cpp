/*
 * Turns numpy arrays from Python into frame views that can be read through a pixel pointer and a
 * row step. colorView and depthView first check the kind of object, the item type, the shape and
 * the extent, in that order, and raise TypeError or ValueError on a mismatch. Only then does
 * viewOf use the array's own memory, or a copy where the layout does not fit. The view keeps a
 * reference to whichever array it points into, so the pixels live as long as the view. requireSize
 * compares a finished view with the size wanted.
 */
#include "array_views.h"

#include <string>

namespace depthup_python {
namespace {

std::string typeName(const py::handle &object)
{
    return py::str(py::type::handle_of(object).attr("__name__"));
}

py::array asArray(const py::handle &object, const char *name)
{
    if (!py::isinstance<py::array>(object))
        throw py::type_error(std::string(name) + " must be a numpy array, not " + typeName(object));
    // Its data would be read with the masked values as they stand.
    if (py::isinstance(object, py::module_::import("numpy.ma").attr("MaskedArray")))
        throw py::type_error(std::string(name) + " is a masked array, and its mask would be ignored; pass " + name
                             + ".filled(V) (a depth array with unknown_depth=V)");
    // Takes a new reference to the same object; nothing is converted or copied here.
    return py::reinterpret_borrow<py::array>(object);
}

std::string dtypeText(const py::array &array)
{
    return py::str(array.dtype());
}

std::string shapeText(const py::array &array)
{
    return py::str(py::tuple(array.attr("shape")));
}

// Items of `itemBytes` side by side (channels too, for colour), rows no
// closer than a row and in increasing order, everything aligned for the
// item type: the layout the library reads through a row step.
bool readableInPlace(const py::array &array, ptrdiff_t itemBytes, ptrdiff_t itemsPerPixel)
{
    // Callers must have checked the number of axes already: two for depth, three when
    // itemsPerPixel is above 1.
    const ptrdiff_t width = array.shape(1);
    const ptrdiff_t pixelBytes = itemBytes * itemsPerPixel;
    // Strides are in bytes. A colour array with its channels reversed by [:, :, ::-1] has a
    // channel stride of -1, fails here and is copied.
    if (itemsPerPixel > 1 && array.strides(2) != itemBytes)
        return false;
    // With a width of 1 no step to a next pixel is ever taken, so the stride does not matter.
    if (width > 1 && array.strides(1) != pixelBytes)
        return false;
    const ptrdiff_t rowStep = array.strides(0);
    // The comparison is signed, so vertically flipped rows (negative step) and broadcast rows
    // (step 0) fail. A crop passes: 640 uint16 values from rows of 1000 have a step of 2000
    // against the 1280 needed.
    if (array.shape(0) > 1 && rowStep < width * pixelBytes)
        return false;
    const auto address = reinterpret_cast<uintptr_t>(array.data());
    return address % uintptr_t(itemBytes) == 0 && rowStep % itemBytes == 0;
}

FrameView viewOf(const py::array &array, ptrdiff_t itemBytes, ptrdiff_t itemsPerPixel)
{
    FrameView view;
    // ndarray.copy() gives a fresh C-ordered, aligned array.
    view.array = readableInPlace(array, itemBytes, itemsPerPixel) ? array : py::array(array.attr("copy")());
    // Taken from view.array, not from the argument: after a copy the two are different memory, and
    // only view.array is kept alive by the view.
    view.pixels = static_cast<const uint8_t *>(view.array.data());
    // The casts cannot overflow, since both callers run requireFrameExtent first.
    view.size = {int32_t(view.array.shape(1)), int32_t(view.array.shape(0))};
    // A single row's step is never used; give it the row's length.
    view.rowStep = view.array.shape(0) > 1 ? view.array.strides(0)
                                           : ptrdiff_t(view.size.width) * itemBytes * itemsPerPixel;
    return view;
}

// Frames are indexed with 32-bit integers.
void requireFrameExtent(const py::array &array, const char *name)
{
    for (ptrdiff_t i = 0; i < 2; ++i)
        if (array.shape(i) < 1 || array.shape(i) > INT32_MAX)
            throw py::value_error(std::string(name) + " has the shape " + shapeText(array)
                                  + "; its height and width must be from 1 to 2147483647");
}

}  // namespace

FrameView colorView(const py::handle &color)
{
    const py::array array = asArray(color, "color");
    // This tests the item type without converting, so a float array is refused rather than cut
    // down to bytes.
    if (!py::isinstance<py::array_t<uint8_t>>(array))
        throw py::type_error("color must be an array of uint8 (blue, green, red), not " + dtypeText(array));
    if (array.ndim() != 3 || array.shape(2) != 3)
        throw py::value_error("color must have the shape (height, width, 3), blue, green, red, not "
                              + shapeText(array));
    requireFrameExtent(array, "color");
    return viewOf(array, 1, 3);
}

DepthView depthView(const py::handle &depth, const char *name)
{
    const py::array array = asArray(depth, name);
    DepthView view;
    // uint16 in the other byte order matches neither type and ends in the TypeError below.
    if (py::isinstance<py::array_t<uint8_t>>(array))
        view.type = DepthType::uint8;
    else if (py::isinstance<py::array_t<uint16_t>>(array))
        view.type = DepthType::uint16;
    else
        throw py::type_error(std::string(name) + " must be an array of uint8 or uint16 (native byte order), not "
                             + dtypeText(array));
    if (array.ndim() != 2)
        throw py::value_error(std::string(name) + " must have the shape (height, width), not " + shapeText(array));
    requireFrameExtent(array, name);
    view.frame = viewOf(array, view.type == DepthType::uint16 ? 2 : 1, 1);
    return view;
}

// Both sides must match exactly, so 480 x 640 is refused where 640 x 480 is expected. expectedIs
// is set between the two sizes in the message and has to read as a phrase there.
void requireSize(const FrameView &view, depthup::Size expected, const char *name, const char *expectedIs)
{
    if (view.size.width != expected.width || view.size.height != expected.height)
        throw py::value_error(std::string(name) + " is " + std::to_string(view.size.width) + " x "
                              + std::to_string(view.size.height) + " (width x height); " + expectedIs + " "
                              + std::to_string(expected.width) + " x " + std::to_string(expected.height));
}

}  // namespace depthup_python
