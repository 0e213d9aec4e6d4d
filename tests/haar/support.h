// Shared helpers of the detector tests: the cascade, the program's grey image of a photo, OpenCV's
// answer on one thread, and rectangle lists printed for failure messages.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "tests/support/test_data.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace haar_test {

inline std::string cascade_dir()
{
#ifdef TARNOVEL_HAAR_CASCADE_DIR
    return TARNOVEL_HAAR_CASCADE_DIR;
#else
    return "";
#endif
}

inline std::string cascade_path(const std::string& name = "haarcascade_frontalface_alt.xml")
{
    return cascade_dir() + "/" + name;
}

inline bool exists(const std::string& path)
{
    return std::ifstream(path).good();
}

// A photo of the test data, or an empty text when it is missing; a test that may run without the
// full set asks with TARNOVEL_GTEST_DATA instead, so that it skips.
inline std::string photo_path(const std::string& name)
{
    return test_data::find("photos/" + name).path;
}

// Decoded as colour, B,G,R to R,G,B, then the B,G,R-to-grey conversion of that picture.
inline cv::Mat program_grey(const std::string& path)
{
    const cv::Mat decoded = cv::imread(path, cv::IMREAD_COLOR);
    if (decoded.empty()) {
        return {};
    }
    cv::Mat rgb, grey;
    cv::cvtColor(decoded, rgb, cv::COLOR_BGR2RGB);
    cv::cvtColor(rgb, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

// OpenCV's detector on one thread (the caller has called cv::setNumThreads(1)).
inline std::vector<cv::Rect> opencv_detect(cv::CascadeClassifier& classifier, const cv::Mat& grey, int min_neighbours)
{
    std::vector<cv::Rect> rects;
    classifier.detectMultiScale(grey, rects, 1.1, min_neighbours);
    return rects;
}

inline std::string text(const std::vector<cv::Rect>& rects)
{
    std::ostringstream out;
    out << rects.size() << ":";
    for (const cv::Rect& r : rects) {
        out << ' ' << r.x << ',' << r.y << ',' << r.width << ',' << r.height;
    }
    return out.str();
}

} // namespace haar_test
