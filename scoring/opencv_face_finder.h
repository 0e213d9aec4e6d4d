// Face finding on the image library's own cascade classifier, made deterministic.
#pragma once

#include "scoring/face_finder.h"

#include <mutex>
#include <opencv2/objdetect.hpp>
#include <string>

namespace scoring {

// The classifier with its thread pool returns the rectangles of a photo with several faces in
// an order that changes from run to run, so the first face, and with it the score, would too.
// This asks for the raw candidates instead (minimum neighbours 0), puts them in the order of a
// one-thread scan (window width, then row, then column) and groups them as the classifier
// does (groupRectangles with 5 and 0.2), which gives the one-thread answer.
class OpenCvFaceFinder : public FaceFinder
{
public:
    // Reads the cascade file once; every classifier the finder makes later reads those bytes.
    static LoadedFaceFinder load(const QString& cascade_path);

    std::vector<cv::Rect> find_faces(const cv::Mat& grey, TaskRunner* runner) const override;

private:
    explicit OpenCvFaceFinder(std::string cascade_xml) : cascade_xml_(std::move(cascade_xml)) {}

    // A classifier keeps scratch buffers, so concurrent callers each borrow one of their own.
    std::unique_ptr<cv::CascadeClassifier> borrow() const;
    void give_back(std::unique_ptr<cv::CascadeClassifier> classifier) const;

    const std::string cascade_xml_;
    mutable std::mutex mutex_;
    mutable std::vector<std::unique_ptr<cv::CascadeClassifier>> idle_;
};

// Puts raw candidates in the order a one-thread scan yields them.
void sort_in_scan_order(std::vector<cv::Rect>& candidates);

} // namespace scoring
