#include "scoring/frames.h"

namespace scoring {

cv::Mat Frames::view(cv::Mat& store, int rows, int cols, int type)
{
    const size_t needed = size_t(rows) * size_t(cols) * size_t(CV_ELEM_SIZE(type));
    if (store.empty() || store.total() < needed) {
        store.release(); // before the new one, so that the two are never held together
        // Rows of 4 KB, so that no dimension overflows an int however large the budget allows.
        constexpr size_t row = 4096;
        store.create(int((needed + row - 1) / row), int(row), CV_8UC1);
    }
    // A header over the store's memory: create() on it with the same size and type, as the
    // decoder and the colour conversion do, keeps that memory.
    return cv::Mat(rows, cols, type, store.data);
}

cv::Mat Frames::colour(int rows, int cols)
{
    return view(colour_store_, rows, cols, CV_8UC3);
}

cv::Mat Frames::grey(int rows, int cols)
{
    return view(grey_store_, rows, cols, CV_8UC1);
}

int64_t Frames::bytes() const
{
    return int64_t(colour_store_.total()) + int64_t(grey_store_.total());
}

bool Frames::suits(int64_t pixels) const
{
    // At most a quarter more than needed: the photo's memory estimate, which covers its own
    // frames, then still covers these.
    const int64_t colour = int64_t(colour_store_.total());
    const int64_t grey = int64_t(grey_store_.total());
    return pixels > 0 && colour >= 3 * pixels && 4 * colour <= 15 * pixels && grey >= pixels && 4 * grey <= 5 * pixels;
}

} // namespace scoring
