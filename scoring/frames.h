// The memory of a photo's two full-size pictures, kept from one photo to the next.
//
// A 24-megapixel photo decodes into a 72 MB frame and a 24 MB grey copy for the detector. Fresh
// memory for every photo means the system maps and zeroes every page of it again, on all
// workers at once; a pass instead keeps the stores of finished photos (within its memory
// budget) and lets the next photo of a similar size decode into them.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>

namespace scoring {

class Frames
{
public:
    // An 8-bit, three-channel picture of `rows` x `cols` in the colour store, which grows when
    // it is too small. The picture is valid while this object lives and until the next call.
    cv::Mat colour(int rows, int cols);
    // The same for the one-channel grey picture.
    cv::Mat grey(int rows, int cols);

    // Bytes the two stores hold.
    int64_t bytes() const;
    bool empty() const { return bytes() == 0; }
    // Whether a photo of `pixels` pixels would decode into these stores without growing them
    // and without tying up more than a quarter more memory than it needs.
    bool suits(int64_t pixels) const;

private:
    static cv::Mat view(cv::Mat& store, int rows, int cols, int type);

    cv::Mat colour_store_;
    cv::Mat grey_store_;
};

} // namespace scoring
