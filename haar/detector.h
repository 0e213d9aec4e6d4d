// The project's face detector: the candidates and faces of OpenCV 4.6's
// CascadeClassifier::detectMultiScale on one thread, bit for bit and in the same order, computed
// in row bands of each scale that run in parallel.
//
// Thread contract: a loaded Detector is immutable; detect_raw() and detect() may run on any
// number of threads at once, on copies or on the same object.
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace haar {

struct Cascade;
class OpenCvFallback;

// Runs task(0) .. task(count - 1), each exactly once, possibly concurrently, and returns when all
// are done. The detector hands out its largest tasks first, under the lowest indices.
class TaskRunner
{
public:
    virtual ~TaskRunner() = default;
    virtual void run(int count, const std::function<void(int)>& task) = 0;
};

// A runner on `threads` threads: the calling thread and threads - 1 workers that live as long as
// the runner (so their scratch buffers are reused). run() may be called from several threads;
// the calls take turns. When a task throws, on a worker or on the caller, the tasks not yet
// started are skipped and run() rethrows the first exception after the others have finished.
class ThreadRunner : public TaskRunner
{
public:
    explicit ThreadRunner(int threads);
    ~ThreadRunner() override;
    ThreadRunner(const ThreadRunner&) = delete;
    ThreadRunner& operator=(const ThreadRunner&) = delete;

    void run(int count, const std::function<void(int)>& task) override;
    int threads() const { return threads_; }

private:
    struct Pool;
    int threads_;
    std::unique_ptr<Pool> pool_;
};

class Detector
{
public:
    static constexpr double default_scale_factor = 1.1;
    static constexpr int default_min_neighbours = 5;

    // Loads the cascade. When it lacks a property the own evaluator relies on (stumps, integer
    // rectangle weights of the known layouts, no tilted features, non-negative leaves, exact
    // stage sums, a 20 x 20 window), the detector uses OpenCV's CascadeClassifier instead and
    // note() says why. False with `error` set when the file cannot be used at all.
    // The file is read whole without blocking; a FIFO, a device or a folder is an error.
    static bool load(const std::string& path, Detector& out, std::string& error);
    // The same from the cascade file's text; `path` only names it in messages.
    static bool load_text(const std::string& text, const std::string& path, Detector& out, std::string& error);

    // The raw candidates as detectMultiScale(grey, r, scale_factor, 0) gives them on one thread,
    // in that order, clipped to the image. `grey` is 8-bit; colour images are converted as
    // OpenCV does (BGR or BGRA to grey); other depths throw std::invalid_argument.
    // nullptr runs everything on the calling thread. With the fall-back (uses_fallback()) these
    // are OpenCV's own candidates, put in one-thread order (opencv_fallback.h), unclipped.
    std::vector<cv::Rect> detect_raw(const cv::Mat& grey, TaskRunner* runner = nullptr,
                                     double scale_factor = default_scale_factor) const;
    // detectMultiScale(grey, r, scale_factor, min_neighbours) on one thread: the unclipped raw
    // candidates grouped by cv::groupRectangles(min_neighbours, 0.2), then clipped to the image,
    // empty ones dropped.
    std::vector<cv::Rect> detect(const cv::Mat& grey, TaskRunner* runner = nullptr,
                                 double scale_factor = default_scale_factor,
                                 int min_neighbours = default_min_neighbours) const;

    bool loaded() const { return cascade_ != nullptr || fallback_ != nullptr; }
    bool uses_fallback() const { return fallback_ != nullptr; }
    // Empty, or why OpenCV's detector is used.
    const std::string& note() const { return note_; }

private:
    // Both public calls: under the fall-back OpenCV's own with min_neighbours, else ours,
    // grouped when `group`.
    std::vector<cv::Rect> find(const cv::Mat& image, TaskRunner* runner, double scale_factor, int min_neighbours,
                               bool group) const;
    std::vector<cv::Rect> raw_unclipped(const cv::Mat& grey, TaskRunner* runner, double scale_factor) const;

    std::shared_ptr<const Cascade> cascade_;
    std::shared_ptr<const OpenCvFallback> fallback_;
    std::string note_;
};

} // namespace haar
