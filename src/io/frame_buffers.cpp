#include "io/frame_buffers.h"

#include <mutex>
#include <vector>

namespace {

// Enough for the colour and depth frames decoded ahead and in use.
constexpr size_t poolSize = 16;
// Frames up to 1080p and a little beyond. A kept buffer stays wholly
// resident where a fresh one fills as it is decoded, which raised a 4K run's
// peak memory by some 20 MB; a 4K frame's filter takes long enough that its
// page faults matter less.
constexpr size_t largestPooled = size_t(16) << 20;

struct Pool {
    std::mutex mutex;
    std::vector<cv::Mat> images;
};

Pool &pool()
{
    static Pool *const shared = new Pool;  // left to the end of the process: decoders may still run at exit
    return *shared;
}

// Whether the pool holds the only reference. The last other holder let go
// with an atomic decrement, so its uses of the pixels happen before ours.
bool idle(const cv::Mat &image)
{
    return __atomic_load_n(&image.u->refcount, __ATOMIC_ACQUIRE) == 1;
}

}  // namespace

cv::Mat reusableImage(int rows, int cols, int type)
{
    if (size_t(rows) * size_t(cols) * CV_ELEM_SIZE(type) > largestPooled)
        return cv::Mat(rows, cols, type);
    Pool &p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    cv::Mat *replaceable = nullptr;
    for (cv::Mat &image : p.images) {
        if (!idle(image))
            continue;
        if (image.rows == rows && image.cols == cols && image.type() == type)
            return image;
        replaceable = &image;
    }
    cv::Mat fresh(rows, cols, type);
    if (p.images.size() < poolSize)
        p.images.push_back(fresh);
    else if (replaceable)
        *replaceable = fresh;
    return fresh;
}
