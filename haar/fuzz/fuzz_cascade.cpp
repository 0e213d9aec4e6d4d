// Fuzz target: the cascade reader on any text, then, when it takes the cascade, one detection
// on a small fixed image, so that whatever rectangles and leaves it accepted the evaluator reads
// only inside its integral image.
#include "haar/cascade.h"
#include "haar/detector.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const cv::Mat& test_image()
{
    static const cv::Mat image = [] {
        cv::Mat grey(48, 64, CV_8UC1);
        for (int y = 0; y < grey.rows; ++y) {
            for (int x = 0; x < grey.cols; ++x) {
                grey.at<std::uint8_t>(y, x) = std::uint8_t((x * 7 + y * 13) ^ (x * y));
            }
        }
        return grey;
    }();
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        cv::redirectError([](int, const char*, const char*, const char*, int, void*) { return 0; });
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    haar::Cascade cascade;
    std::string message;
    if (haar::load_cascade_text(text, "fuzz.xml", cascade, message) != haar::LoadResult::exact) {
        return 0;
    }
    haar::Detector detector;
    if (haar::Detector::load_text(text, "fuzz.xml", detector, message) && !detector.uses_fallback()) {
        (void)detector.detect_raw(test_image());
    }
    return 0;
}
