// Camera faults made on purpose, for the portrait model's tests: shake (a straight streak),
// defocus (a disc) and a turned camera, in the same way as scripts/portrait-calibration.py
// makes them for the calibration set.
#pragma once

#include <opencv2/core.hpp>

namespace camera_faults {

// Motion blur along a straight line of `length` pixels, across (vertical = false) or down; the
// streak's fractional ends are weighted by how much of their pixel they cover.
cv::Mat shake(const cv::Mat& picture, double length, bool vertical);
// Defocus: a disc of `radius` pixels, each kernel pixel weighted by its covered area.
cv::Mat defocus(const cv::Mat& picture, double radius);
// The picture turned by `degrees` about its centre (anticlockwise), the corners filled by
// reflection, the size kept.
cv::Mat turned(const cv::Mat& picture, double degrees);
// The picture scaled by `factor` (bicubic when enlarging, area averages when shrinking).
cv::Mat scaled(const cv::Mat& picture, double factor);

} // namespace camera_faults
