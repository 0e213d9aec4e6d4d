// OpenCV's own cascade classifier, for the cascades the detector's evaluator does not serve,
// made to give the same answer as the evaluator would: the one-thread answer, whatever threads
// OpenCV runs on and however many callers share it.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cv {
class CascadeClassifier;
}

namespace haar {

// OpenCV's classifier with its thread pool returns the raw candidates of a scale in an order
// that changes from run to run, and grouping keeps the first of each group, so the first face
// (and with it a photo's score) would too. This asks for the raw candidates, puts them in the
// order of a one-thread scan (window width, then row, then column) and groups them as the
// classifier does (groupRectangles with the minimum neighbours and 0.2).
class OpenCvFallback
{
public:
    ~OpenCvFallback();
    OpenCvFallback(const OpenCvFallback&) = delete;
    OpenCvFallback& operator=(const OpenCvFallback&) = delete;

    // Reads the cascade from its text; null with `error` set when OpenCV cannot read it either.
    static std::shared_ptr<const OpenCvFallback> load(const std::string& text, std::string& error);

    // Raw candidates (detectMultiScale with minimum neighbours 0) in one-thread scan order.
    std::vector<cv::Rect> raw(const cv::Mat& grey, double scale_factor) const;

private:
    explicit OpenCvFallback(std::string text);

    // A classifier keeps scratch buffers, so concurrent callers each borrow one of their own.
    std::unique_ptr<cv::CascadeClassifier> borrow() const;
    void give_back(std::unique_ptr<cv::CascadeClassifier> classifier) const;

    const std::string text_;
    mutable std::mutex mutex_;
    mutable std::vector<std::unique_ptr<cv::CascadeClassifier>> idle_;
};

// Puts raw candidates in the order a one-thread scan yields them.
void sort_in_scan_order(std::vector<cv::Rect>& candidates);

} // namespace haar
