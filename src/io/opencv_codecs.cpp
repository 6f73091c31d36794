/*
 * Decodes and encodes images through OpenCV functions looked up at run time instead of linked.
 * Both public functions go through codecs(), which loads the library on the first call from any
 * thread and hands back the same two pointers afterwards. A failed load is remembered and thrown
 * again on later calls.
 */
#include "io/opencv_codecs.h"

#include <limits>
#include <mutex>
#include <stdexcept>

#include <dlfcn.h>

#include <opencv2/imgcodecs.hpp>

namespace {

// The types of the functions as the header declares them; decltype names
// them without linking to them.
using Decode = decltype(static_cast<cv::Mat (*)(cv::InputArray, int)>(&cv::imdecode));
using Encode =
    decltype(static_cast<bool (*)(const cv::String &, cv::InputArray, std::vector<uchar> &, const std::vector<int> &)>(
        &cv::imencode));

struct Codecs {
    Decode decode = nullptr;
    Encode encode = nullptr;
    std::string problem;
};

const Codecs &codecs()
{
    static Codecs loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a decode.
        void *library = dlopen(DEPTHUP_IMGCODECS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library) {
            loaded.decode = reinterpret_cast<Decode>(dlsym(library, "_ZN2cv8imdecodeERKNS_11_InputArrayEi"));
            loaded.encode = reinterpret_cast<Encode>(
                dlsym(library, "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_"
                               "InputArrayERSt6vectorIhSaIhEERKSB_IiSaIiEE"));
        }
        // One test covers both a library that did not load and one without these symbols, since
        // the pointers start as null.
        if (!loaded.decode || !loaded.encode) {
            const char *reason = dlerror();
            loaded.problem = std::string("cannot load OpenCV's image codecs (") + DEPTHUP_IMGCODECS_LIBRARY
                           + "): " + (reason ? reason : "its functions are missing");
        }
    });
    // Thrown outside call_once, which would run the load again after an exception.
    if (!loaded.problem.empty())
        throw std::runtime_error(loaded.problem);
    return loaded;
}

}  // namespace

cv::Mat decodeWithOpenCv(const uint8_t *bytes, size_t size, int flags)
{
    // OpenCV counts the bytes in an int.
    if (size > size_t(std::numeric_limits<int>::max()))
        return cv::Mat();
    // The Mat only wraps the caller's bytes as one row, without copying them.
    return codecs().decode(cv::Mat(1, int(size), CV_8UC1, const_cast<uint8_t *>(bytes)), flags);
}

bool encodeWithOpenCv(const std::string &extension, const cv::Mat &image, std::vector<uint8_t> &bytes,
                      const std::vector<int> &parameters)
{
    return codecs().encode(extension, image, bytes, parameters);
}
