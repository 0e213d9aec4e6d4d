// Deterministic face finding on cv::CascadeClassifier.
#include "scoring/opencv_face_finder.h"

#include "haar/file_bytes.h"
#include "haar/xml_check.h"
#include "scoring/file_check.h"
#include "scoring/messages.h"

#include <QFile>
#include <algorithm>
#include <opencv2/core/persistence.hpp>
#include <tuple>

namespace scoring {

namespace {

// Turns a cascade file into a finder that gives its rectangles in a repeatable order. load()
// checks the file, keeps its bytes in the finder and proves them by building one classifier, which
// becomes the first idle one. find_faces() borrows a classifier, takes the raw candidates, sorts
// them and only then groups them. borrow() and give_back() guard the shared idle list with the
// mutex, while detection runs outside the lock.
bool read_classifier(const std::string& xml, cv::CascadeClassifier& classifier)
{
    // MEMORY makes OpenCV take the string as the XML text itself, not as a file name.
    cv::FileStorage storage(xml, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    return storage.isOpened() && classifier.read(storage.getFirstTopLevelNode()) && !classifier.empty();
}

} // namespace

LoadedFaceFinder OpenCvFaceFinder::load(const QString& cascade_path)
{
    LoadedFaceFinder loaded;
    const FileCheckResult check = check_input_file(cascade_path);
    if (check.check == FileCheck::missing) {
        loaded.error = cascade_missing_detail(cascade_path);
        return loaded;
    }
    if (check.check == FileCheck::unusable) {
        loaded.error = cascade_unloadable_detail(cascade_path, check.reason);
        return loaded;
    }
    // Read without blocking and only when it is a regular file of a sensible size.
    std::string bytes;
    std::string error;
    if (!haar::read_regular_file(QFile::encodeName(cascade_path).toStdString(), haar::max_cascade_bytes, bytes,
                                 error)) {
        loaded.error = cascade_unloadable_detail(cascade_path, QString::fromLocal8Bit(error.c_str()));
        return loaded;
    }
    if (!haar::is_well_formed_xml(bytes, error)) {
        loaded.error = cascade_unloadable_detail(cascade_path, QString::fromLocal8Bit(error.c_str()));
        return loaded;
    }
    // The classifier below is parsed from the finder's own bytes, so what is tested here is what
    // borrow() reads later.
    std::unique_ptr<OpenCvFaceFinder> finder(new OpenCvFaceFinder(std::move(bytes)));
    auto classifier = std::make_unique<cv::CascadeClassifier>();
    bool ok = false;
    // OpenCV throws on some bad input and returns false on other input; both end as an unloadable
    // cascade.
    try {
        ok = read_classifier(finder->cascade_xml_, *classifier);
    } catch (const cv::Exception& exception) {
        loaded.error = cascade_unloadable_detail(cascade_path, QString::fromStdString(exception.msg));
        return loaded;
    }
    if (!ok) {
        loaded.error = cascade_unloadable_detail(cascade_path, QStringLiteral("不是有效的级联分类器文件"));
        return loaded;
    }
    // No lock is needed: no other thread can know this finder yet.
    finder->idle_.push_back(std::move(classifier));
    loaded.finder = std::move(finder);
    return loaded;
}

std::unique_ptr<cv::CascadeClassifier> OpenCvFaceFinder::borrow() const
{
    {
        // The lock ends with this block, so parsing a new classifier below does not hold up other
        // callers.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<cv::CascadeClassifier> classifier = std::move(idle_.back());
            idle_.pop_back();
            return classifier;
        }
    }
    // The pool grows to the largest number of simultaneous callers: three callers and one idle
    // classifier mean two are built here and three are idle afterwards.
    auto classifier = std::make_unique<cv::CascadeClassifier>();
    read_classifier(cascade_xml_, *classifier); // the same bytes loaded once already
    return classifier;
}

void OpenCvFaceFinder::give_back(std::unique_ptr<cv::CascadeClassifier> classifier) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(classifier));
}

std::vector<cv::Rect> OpenCvFaceFinder::find_faces(const cv::Mat& grey, TaskRunner* /*runner*/) const
{
    std::unique_ptr<cv::CascadeClassifier> classifier = borrow();
    std::vector<cv::Rect> candidates;
    try {
        classifier->detectMultiScale(grey, candidates, 1.1, 0);
    } catch (...) {
        give_back(std::move(classifier));
        throw;
    }
    give_back(std::move(classifier));
    sort_in_scan_order(candidates);
    // Groups of five or fewer similar rectangles are dropped, so six are needed to keep a face.
    // The result follows the input order, hence the sort first.
    cv::groupRectangles(candidates, 5, 0.2);
    return candidates;
}

void sort_in_scan_order(std::vector<cv::Rect>& candidates)
{
    // One window size per scale, rows top to bottom, then columns left to right.
    std::stable_sort(candidates.begin(), candidates.end(), [](const cv::Rect& a, const cv::Rect& b) {
        // Width decides before position: width 24 at row 80 comes before width 30 at row 5.
        return std::make_tuple(a.width, a.y, a.x) < std::make_tuple(b.width, b.y, b.x);
    });
}

} // namespace scoring
