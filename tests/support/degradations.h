// The ways a photograph goes wrong that a portrait score must punish: blur, under-exposure and
// blown highlights. Applied to an 8-bit picture in either channel order.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace test_degradations {

struct Degradation
{
    const char* name;
    cv::Mat (*apply)(const cv::Mat& picture);
};

inline const Degradation all[] = {
    {"blurred (Gaussian, sigma 2)",
     [](const cv::Mat& picture) {
         cv::Mat out;
         cv::GaussianBlur(picture, out, cv::Size(0, 0), 2.0);
         return out;
     }},
    {"darkened to a third",
     [](const cv::Mat& picture) {
         cv::Mat out;
         picture.convertTo(out, -1, 1.0 / 3.0, 0.0);
         return out;
     }},
    {"over-exposed (x1.8, saturated)",
     [](const cv::Mat& picture) {
         cv::Mat out;
         picture.convertTo(out, -1, 1.8, 0.0);
         return out;
     }},
    {"over-exposed (+100, saturated)",
     [](const cv::Mat& picture) {
         cv::Mat out;
         picture.convertTo(out, -1, 1.0, 100.0);
         return out;
     }},
};

} // namespace test_degradations
