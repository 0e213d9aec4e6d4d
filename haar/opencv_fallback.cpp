// OpenCV's classifier made deterministic and safe to share.
#include "haar/opencv_fallback.h"

#include <opencv2/core/persistence.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <tuple>

namespace haar {

namespace {

// False, or throws cv::Exception, when OpenCV cannot make a classifier of the text.
bool read_classifier(const std::string& text, cv::CascadeClassifier& classifier)
{
    // MEMORY makes OpenCV parse the string itself as the document instead of taking it for a file
    // name.
    cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    return storage.isOpened() && classifier.read(storage.getFirstTopLevelNode()) && !classifier.empty();
}

} // namespace

OpenCvFallback::OpenCvFallback(std::string text) : text_(std::move(text)) {}

OpenCvFallback::~OpenCvFallback() = default;

// Parses the text once up front, so a cascade OpenCV rejects gives null and a reason in `error`
// here, not during a detection. The classifier made for this check becomes the first idle one.
std::shared_ptr<const OpenCvFallback> OpenCvFallback::load(const std::string& text, std::string& error)
{
    std::shared_ptr<OpenCvFallback> fallback(new OpenCvFallback(text));
    auto classifier = std::make_unique<cv::CascadeClassifier>();
    try {
        if (!read_classifier(fallback->text_, *classifier)) {
            error = "OpenCV cannot load it either";
            return nullptr;
        }
    } catch (const cv::Exception& e) {
        error = std::string("OpenCV cannot load it either (") + e.what() + ")";
        return nullptr;
    }
    fallback->idle_.push_back(std::move(classifier));
    return fallback;
}

// Takes an idle classifier, or parses a new one when all are in use, so the pool grows to the
// largest number of simultaneous calls. The lock ends before the parse, which therefore doesn't
// hold up other threads.
std::unique_ptr<cv::CascadeClassifier> OpenCvFallback::borrow() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<cv::CascadeClassifier> classifier = std::move(idle_.back());
            idle_.pop_back();
            return classifier;
        }
    }
    auto classifier = std::make_unique<cv::CascadeClassifier>();
    read_classifier(text_, *classifier); // the same text, read once already at load
    return classifier;
}

void OpenCvFallback::give_back(std::unique_ptr<cv::CascadeClassifier> classifier) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(classifier));
}

// Each call has a classifier to itself, because detectMultiScale changes the object's internal
// state. The final 0 (minNeighbors) turns grouping off, so every accepted window is returned.
std::vector<cv::Rect> OpenCvFallback::raw(const cv::Mat& grey, double scale_factor) const
{
    std::unique_ptr<cv::CascadeClassifier> classifier = borrow();
    std::vector<cv::Rect> candidates;
    try {
        classifier->detectMultiScale(grey, candidates, scale_factor, 0);
    } catch (...) {
        // Without this, a throwing detection would destroy the classifier and a later call would
        // have to parse the text again.
        give_back(std::move(classifier));
        throw;
    }
    give_back(std::move(classifier));
    // OpenCV scans in parallel, so the order in which it collects candidates can vary between
    // runs.
    sort_in_scan_order(candidates);
    return candidates;
}

void sort_in_scan_order(std::vector<cv::Rect>& candidates)
{
    // One window size per scale, rows top to bottom, then columns left to right.
    std::stable_sort(candidates.begin(), candidates.end(), [](const cv::Rect& a, const cv::Rect& b) {
        // For example, (width 20, y 5, x 9) comes before (20, 6, 0), and both before (22, 0, 0).
        return std::make_tuple(a.width, a.y, a.x) < std::make_tuple(b.width, b.y, b.x);
    });
}

} // namespace haar
