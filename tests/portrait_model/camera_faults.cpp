// Camera faults for the portrait model's tests.
#include "tests/portrait_model/camera_faults.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace camera_faults {

cv::Mat shake(const cv::Mat& picture, double length, bool vertical)
{
    // One spare pixel beyond the streak on each side, and an odd size so that the kernel has a
    // centre pixel.
    const int half = int(std::ceil(length / 2.0)) + 1;
    const int size = 2 * half + 1;
    cv::Mat kernel = cv::Mat::zeros(vertical ? size : 1, vertical ? 1 : size, CV_64F);
    for (int x = 0; x < size; ++x) {
        // Coverage of the pixel [x - 0.5, x + 0.5] by the streak [-length / 2, length / 2].
        const double lo = std::max(x - half - 0.5, -length / 2.0);
        const double hi = std::min(x - half + 0.5, length / 2.0);
        // Pixels beyond the streak give a negative overlap, hence the limit at 0. A length of 2
        // gives 0, 0.5, 1, 0.5, 0.
        kernel.at<double>(vertical ? x : 0, vertical ? 0 : x) = std::max(0.0, hi - lo);
    }
    // A sum of 1 keeps the brightness; length must be above 0, or the sum is 0.
    kernel /= cv::sum(kernel)[0];
    cv::Mat out;
    cv::filter2D(picture, out, -1, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT);
    return out;
}

cv::Mat defocus(const cv::Mat& picture, double radius)
{
    constexpr int samples = 8; // per kernel pixel and axis
    const int half = int(std::ceil(radius)) + 1;
    const int size = 2 * half + 1;
    cv::Mat kernel = cv::Mat::zeros(size, size, CV_64F);
    for (int y = 0; y < size * samples; ++y) {
        for (int x = 0; x < size * samples; ++x) {
            // Centre of the sample, measured from the kernel's centre. With radius 1 (half 2, size
            // 5), y = 20 gives 0.0625 and counts towards pixel 20 / 8 = 2, the middle one.
            const double fy = (y + 0.5) / samples - half - 0.5;
            const double fx = (x + 0.5) / samples - half - 0.5;
            if (fx * fx + fy * fy <= radius * radius) {
                kernel.at<double>(y / samples, x / samples) += 1.0;
            }
        }
    }
    // Turns sample counts into weights that add up to 1; the radius must reach at least one
    // sample.
    kernel /= cv::sum(kernel)[0];
    cv::Mat out;
    cv::filter2D(picture, out, -1, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT);
    return out;
}

cv::Mat turned(const cv::Mat& picture, double degrees)
{
    const cv::Mat rotation =
        cv::getRotationMatrix2D(cv::Point2f(float(picture.cols) / 2.0f, float(picture.rows) / 2.0f), degrees, 1.0);
    cv::Mat out;
    cv::warpAffine(picture, out, rotation, picture.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return out;
}

cv::Mat scaled(const cv::Mat& picture, double factor)
{
    cv::Mat out;
    // The empty size makes resize derive it from the factors: 200x100 at 0.5 becomes 100x50.
    cv::resize(picture, out, cv::Size(), factor, factor, factor > 1.0 ? cv::INTER_CUBIC : cv::INTER_AREA);
    return out;
}

} // namespace camera_faults
