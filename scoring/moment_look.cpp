// The look of a picture for grouping bursts.
#include "scoring/moment_look.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace scoring {

QByteArray moment_look(const cv::Mat& bgr)
{
    if (bgr.empty() || bgr.type() != CV_8UC3) {
        return QByteArray();
    }
    // Twice the final grid first: the softening then spans parts of neighbouring cells, so a
    // frame moved by a fraction of a cell changes the cells little.
    constexpr int fine = 2 * moment_look_side;
    // Averaging every pixel of a camera photo into 32 x 32 cells costs more than the rest of
    // the look; 64 evenly spread samples per cell average noise and texture out as well.
    constexpr int sampled = 8 * fine;
    cv::Mat source = bgr;
    if (bgr.cols > 2 * sampled || bgr.rows > 2 * sampled) {
        cv::resize(bgr, source, cv::Size(sampled, sampled), 0, 0, cv::INTER_NEAREST);
    }
    cv::Mat small;
    cv::resize(source, small, cv::Size(fine, fine), 0, 0, cv::INTER_AREA);
    cv::Mat grey;
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    cv::Mat soft;
    grey.convertTo(soft, CV_32F);
    cv::GaussianBlur(soft, soft, cv::Size(5, 5), 1.2, 1.2, cv::BORDER_REFLECT);
    cv::Mat cells;
    cv::resize(soft, cells, cv::Size(moment_look_side, moment_look_side), 0, 0, cv::INTER_AREA);

    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(cells, mean, deviation);
    // A flat picture (all one grey) has no spread to normalise by; it is all zeros, like
    // every other flat picture.
    const double spread = std::max(deviation[0], 1.0);
    QByteArray look(moment_look_bytes, '\0');
    for (int y = 0; y < moment_look_side; ++y) {
        const float* row = cells.ptr<float>(y);
        for (int x = 0; x < moment_look_side; ++x) {
            const double value = std::round((row[x] - mean[0]) / spread * 32.0);
            look[y * moment_look_side + x] = static_cast<char>(std::clamp(value, -127.0, 127.0));
        }
    }
    return look;
}

} // namespace scoring
