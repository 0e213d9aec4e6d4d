// Loading, the task plan and the banded scan of every scale.
#include "haar/detector.h"

#include "haar/cascade.h"
#include "haar/file_bytes.h"
#include "haar/integral_band.h"
#include "haar/isa.h"
#include "haar/kernel.h"
#include "haar/opencv_fallback.h"
#include "haar/resize.h"
#include "haar/scale_plan.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace haar {

namespace {

// Window positions per task: about 1/128 of the image's windows, so that even a 1 MP image
// spreads over 16 threads, but not so few that the 20 extra integral rows each band starts with
// (and their resizing) cost much.
constexpr long min_task_positions = 1 << 14;
// Both limits act on the planned windows divided by 128: below 2^21 windows a task stays at 16384
// positions, and above 2^26 the number of tasks grows instead of their size.
constexpr long max_task_positions = 1 << 19;
// Integral rows a band holds before it rolls forward (21 are needed for one window row).
constexpr int band_rows = 21 + 64;

// The builds of the two inner loops for one instruction set.
struct Builds
{
    int (*scan_row)(const RowJob&) = scan_row_plain;
    void (*integral_row)(const IntegralRowJob&) = integral_row_plain;
    void (*resize_row)(const ResizeRowJob&) = resize_row_plain;
};

// An empty Builds already holds the plain functions through its member defaults, so Isa::plain and
// any unlisted value end up there.
Builds builds_for(Isa isa)
{
    switch (isa) {
    case Isa::avx512:
        return {scan_row_avx512, integral_row_avx512, resize_row_avx512};
    case Isa::avx2:
        return {scan_row_avx2, integral_row_avx2, resize_row_avx2};
    case Isa::plain:
        break;
    }
    return {};
}

// The cascade with its corners resolved for one band layout.
struct Program
{
    // The kernel points into stages, and each stage points into stumps, so a filled Program must
    // not be copied and its vectors must not grow: the pointers would still refer to the old
    // storage.
    BandLayout layout;
    std::vector<KernelStump> stumps;
    std::vector<KernelStage> stages;
    KernelProgram kernel{};
};

// Flattens the stumps of all stages into one array first and takes pointers into it only in a
// second pass, when it no longer grows. The offsets hold only for bands with this same layout.
void build_program(const Cascade& cascade, const BandLayout& layout, Program& p)
{
    p.layout = layout;
    size_t total = 0;
    for (const Stage& stage : cascade.stages) {
        total += stage.stumps.size();
    }
    p.stumps.clear();
    p.stumps.reserve(total);
    p.stages.clear();
    for (const Stage& stage : cascade.stages) {
        for (const Stump& s : stage.stumps) {
            KernelStump k{};
            const int corners = corner_count(s.kind);
            for (int i = 0; i < corners; ++i) {
                k.offset[i] = corner_offset(layout, s.corners[i].x, s.corners[i].y);
            }
            k.threshold = s.threshold;
            // The right leaf comes first, so the outcome of value < threshold, as 0 or 1, is the
            // index of the leaf to take.
            k.leaf[0] = s.right;
            k.leaf[1] = s.left;
            if (stage.fixed_point) {
                // Leaves are whole multiples of 2^unit_exponent, so the conversion drops nothing:
                // a leaf of 0.75 with exponent -2 becomes 3 units.
                k.units[0] = std::uint32_t(std::ldexp(double(s.right), -stage.unit_exponent));
                k.units[1] = std::uint32_t(std::ldexp(double(s.left), -stage.unit_exponent));
                // May wrap, which is harmless in unsigned arithmetic: with right 5 and left 3 the
                // step is 2^32 - 2, and 5 plus the step is 3 again.
                k.units_step = k.units[1] - k.units[0];
            }
            p.stumps.push_back(k);
        }
    }
    size_t first = 0;
    for (const Stage& stage : cascade.stages) {
        KernelStage k{};
        k.stumps = p.stumps.data() + first;
        std::copy(std::begin(stage.kind_count), std::end(stage.kind_count), std::begin(k.kind_count));
        k.fixed_point = stage.fixed_point ? 1 : 0;
        k.threshold_units = stage.threshold_units;
        // The stage sum if every stump went right; adding units_step for a stump switches it to
        // its left leaf. Stumps of 5 right, 3 left and 1 right, 4 left give 6 here, and 4 once the
        // first goes left. Without fixed point the units are zero, and so is this sum.
        for (size_t j = 0; j < stage.stumps.size(); ++j) {
            k.right_units += k.stumps[j].units[0];
        }
        k.threshold = double(stage.threshold);
        p.stages.push_back(k);
        first += stage.stumps.size();
    }
    // Taken after the last push_back, since the stages vector may reallocate while it fills.
    p.kernel.stages = p.stages.data();
    p.kernel.stage_count = int(p.stages.size());
    // With a window of 20 the edge is 19, so corners 1 and 19 enclose 18 x 18 pixels. The width
    // serves for the rows too, which requires a square window.
    const int edge = cascade.window_width - 1; // the variance area is the window less a 1-pixel border
    p.kernel.variance_offset[0] = corner_offset(layout, 1, 1);
    p.kernel.variance_offset[1] = corner_offset(layout, edge, 1);
    p.kernel.variance_offset[2] = corner_offset(layout, 1, edge);
    p.kernel.variance_offset[3] = corner_offset(layout, edge, edge);
}

struct Level
{
    ScaleLevel scale;
    ResizePlan resize;
    // Not owned: points to one of the two programs local to raw_unclipped(), which outlive the
    // tasks.
    const Program* program = nullptr;
};

struct Task
{
    int level = 0;
    int first_row = 0; // in window rows of the level (y = row * step)
    int row_count = 0;
    long cost = 0;
};

// Per-thread buffers, reused from task to task to avoid page faults on fresh allocations.
struct Scratch
{
    IntegralBand band;
    std::vector<std::int32_t> accepted;
    std::vector<float> factors;
    std::vector<std::uint64_t> live;
};

// Scans one band of window rows and appends its hits to `out` by row, then in the order scan_row
// lists them. It writes only to `out` and to its thread's scratch, so tasks can run at the same
// time without locks.
void run_task(const cv::Mat& grey, const Level& level, const Task& task, const Builds& builds,
              std::vector<cv::Rect>& out)
{
    thread_local Scratch scratch;
    const ScaleLevel& s = level.scale;
    // Fixed because a cascade with another window size goes to the fall-back; band_rows counts on
    // the same 21 integral rows per window row.
    const int window = 20;
    IntegralBand& band = scratch.band;
    band.reset(level.program->layout, band_rows, builds.integral_row);
    // Shrinking a vector keeps its capacity, so a thread stops allocating here once it has met its
    // widest level.
    scratch.accepted.resize(size_t(s.positions) + 16);
    scratch.factors.resize(size_t(s.positions) + 64);
    scratch.live.resize(size_t(row_live_words(s.positions)));
    RowResizer resizer(grey, level.resize, builds.resize_row);

    const int step = s.step;
    const int y_first = task.first_row * step;
    int band_top = y_first; // image row of the band's first integral row
    band.start(s.width);
    for (int r = 0; r < task.row_count; ++r) {
        const int y = y_first + r * step;
        // A window at y needs integral rows y to y + 20. With a capacity of 85 and step 1, a band
        // starting at 0 serves y = 64; y = 65 would need 86 rows, so 65 are dropped and 20 remain.
        // The count to drop depends on the old band_top, which is therefore updated afterwards.
        if (y + window + 1 - band_top > band.capacity()) {
            band.drop_front(y - band_top);
            band_top = y;
        }
        // An integral image has one row more than its pixels, hence the - 1: the band's integral
        // row n + 1 adds image row n. Rows still held from the previous window row are not resized
        // again.
        while (band_top + band.rows() < y + window + 1) {
            band.append(resizer.row(band_top + band.rows() - 1));
        }
        RowJob job;
        job.sum = band.sum_row(y - band_top);
        job.square = band.square_row(y - band_top);
        job.positions = s.positions;
        job.program = &level.program->kernel;
        job.accepted = scratch.accepted.data();
        job.factors = scratch.factors.data();
        job.live = scratch.live.data();
        const int n = builds.scan_row(job);
        const int ry = round_float(float(y) * s.scale);
        for (int i = 0; i < n; ++i) {
            // From position index to level pixels to image pixels: index 15 with step 2 is x = 30,
            // which at scale 1.5 gives 45. Rounding can push the rectangle past the image edge;
            // clipping is left to find().
            const int x = scratch.accepted[size_t(i)] * step;
            out.emplace_back(round_float(float(x) * s.scale), ry, s.window, s.window);
        }
    }
}

// A single-channel image is returned as a header on the caller's pixels, not a copy, so they must
// stay unchanged while detection runs.
cv::Mat as_grey(const cv::Mat& image)
{
    if (image.depth() != CV_8U) {
        throw std::invalid_argument("haar::Detector: the image must have 8-bit samples");
    }
    if (image.channels() == 1) {
        return image;
    }
    cv::Mat grey;
    if (image.channels() == 3) {
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    } else if (image.channels() == 4) {
        cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
    } else {
        throw std::invalid_argument("haar::Detector: the image must have 1, 3 or 4 channels");
    }
    return grey;
}

// Keeps the order. A rectangle at x = -3 of width 24 becomes x = 0 of width 21.
std::vector<cv::Rect> clipped(const std::vector<cv::Rect>& rects, const cv::Size& size)
{
    const cv::Rect image(0, 0, size.width, size.height);
    std::vector<cv::Rect> out;
    out.reserve(rects.size());
    for (const cv::Rect& r : rects) {
        const cv::Rect c = r & image;
        if (!c.empty()) {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

bool Detector::load(const std::string& path, Detector& out, std::string& error)
{
    // Read once, without blocking: both readers below parse these bytes, never the path.
    std::string text;
    if (!read_regular_file(path, max_cascade_bytes, text, error)) {
        return false;
    }
    return load_text(text, path, out, error);
}

// On success exactly one of cascade_ and fallback_ is set, which find() relies on to choose its
// path. On failure `out` keeps whatever it held before.
bool Detector::load_text(const std::string& text, const std::string& path, Detector& out, std::string& error)
{
    Cascade cascade;
    std::string message;
    switch (load_cascade_text(text, path, cascade, message)) {
    case LoadResult::exact:
        out.cascade_ = std::make_shared<const Cascade>(std::move(cascade));
        out.fallback_.reset();
        out.note_.clear();
        return true;
    case LoadResult::failed:
        error = message;
        return false;
    case LoadResult::unsupported:
        break;
    }
    std::string fallback_error;
    std::shared_ptr<const OpenCvFallback> fallback = OpenCvFallback::load(text, fallback_error);
    if (!fallback) {
        error = path + ": " + message + ", and " + fallback_error;
        return false;
    }
    out.cascade_.reset();
    out.fallback_ = std::move(fallback);
    out.note_ = path + ": " + message + "; using OpenCV's own detector";
    return true;
}

// Requires cascade_, so find() calls it only without a fall-back. Plans the scales, cuts each into
// row bands, runs these in any order and joins their results in a fixed one.
std::vector<cv::Rect> Detector::raw_unclipped(const cv::Mat& grey, TaskRunner* runner, double scale_factor) const
{
    const Cascade& cascade = *cascade_;
    const int window = cascade.window_width;
    std::vector<Level> levels;
    for (const ScaleLevel& s : plan_scales(grey.cols, grey.rows, window, scale_factor)) {
        Level level;
        level.scale = s;
        level.resize = plan_resize(grey.cols, grey.rows, s.width, s.height);
        levels.push_back(std::move(level));
    }
    if (levels.empty()) {
        return {};
    }
    // One program per band layout: scales with step 2 share the widest one, step 1 likewise.
    Program split, plain;
    // Indexed by step, 1 or 2; entry 0 stays unused. A layout for the widest level also has room
    // for the narrower ones, so they can share its corner offsets.
    int widest[3] = {0, 0, 0};
    for (const Level& level : levels) {
        widest[level.scale.step] = std::max(widest[level.scale.step], level.scale.width);
    }
    if (widest[2] > 0) {
        build_program(cascade, band_layout(widest[2], 2), split);
    }
    if (widest[1] > 0) {
        build_program(cascade, band_layout(widest[1], 1), plain);
    }
    long windows = 0;
    for (const Level& level : levels) {
        windows += long(level.scale.positions) * level.scale.rows;
    }
    const long task_positions = std::clamp(windows / 128, min_task_positions, max_task_positions);
    std::vector<Task> tasks;
    for (size_t i = 0; i < levels.size(); ++i) {
        Level& level = levels[i];
        level.program = level.scale.step == 2 ? &split : &plain;
        const int rows = level.scale.rows;
        const long positions = std::max(level.scale.positions, 1);
        // A target of 78125 positions at 500 per row gives 156 rows per task, so 400 rows split
        // into 156, 156 and 88. A row longer than the target still makes a task of one row.
        const int per_task = int(std::max<long>(1, task_positions / positions));
        for (int first = 0; first < rows; first += per_task) {
            Task t;
            t.level = int(i);
            t.first_row = first;
            t.row_count = std::min(per_task, rows - first);
            t.cost = long(t.row_count) * positions;
            tasks.push_back(t);
        }
    }
    // Largest first; results are still put together in (scale, row) order.
    std::vector<int> order(tasks.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&tasks](int a, int b) { return tasks[a].cost > tasks[b].cost; });
    // One list per task, indexed by plan order and not by running order, so the joined result is
    // the same for any runner and thread count.
    std::vector<std::vector<cv::Rect>> found(tasks.size());
    const Builds builds = builds_for(active_isa());
    // Captures locals by reference, which holds because a runner returns only when all tasks are
    // done.
    auto work = [&](int i) {
        const Task& t = tasks[size_t(order[size_t(i)])];
        run_task(grey, levels[size_t(t.level)], t, builds, found[size_t(order[size_t(i)])]);
    };
    if (runner != nullptr) {
        runner->run(int(tasks.size()), work);
    } else {
        for (int i = 0; i < int(tasks.size()); ++i) {
            work(i);
        }
    }
    std::vector<cv::Rect> all;
    for (const std::vector<cv::Rect>& f : found) {
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}

std::vector<cv::Rect> Detector::detect_raw(const cv::Mat& image, TaskRunner* runner, double scale_factor) const
{
    return find(image, runner, scale_factor, 0, false);
}

std::vector<cv::Rect> Detector::detect(const cv::Mat& image, TaskRunner* runner, double scale_factor,
                                       int min_neighbours) const
{
    return find(image, runner, scale_factor, min_neighbours, true);
}

// An empty image or an unloaded detector gives an empty result before the sample type is checked,
// so neither throws.
std::vector<cv::Rect> Detector::find(const cv::Mat& image, TaskRunner* runner, double scale_factor, int min_neighbours,
                                     bool group) const
{
    if (image.empty() || !loaded()) {
        return {};
    }
    const cv::Mat grey = as_grey(image);
    if (fallback_) {
        // OpenCV's own answer, which it does not clip.
        std::vector<cv::Rect> rects = fallback_->raw(grey, scale_factor);
        if (group) {
            cv::groupRectangles(rects, min_neighbours, 0.2);
        }
        return rects;
    }
    std::vector<cv::Rect> rects = raw_unclipped(grey, runner, scale_factor);
    if (group) {
        // Grouping sees the unclipped candidates; only its result is clipped.
        cv::groupRectangles(rects, min_neighbours, 0.2);
    }
    return clipped(rects, grey.size());
}

} // namespace haar
