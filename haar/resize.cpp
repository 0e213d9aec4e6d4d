// Coefficients and row production of the exact resize. Built with floating-point contraction
// off: OpenCV rounds each step of s * (i + 0.5) - 0.5 separately, and a fused multiply-add
// changes most coefficients.
#include "haar/resize.h"

#include <cmath>

namespace haar {

namespace {

// Maps each destination centre to a source coordinate and splits it into a floor index and a
// fraction in 256ths. With source 6 and destination 4 the scale is 1.5: sample 0 lands on 0.25,
// giving indices 0 and 1 with weights 192 and 64, and sample 3 lands on 4.75, giving 4 and 5 with
// weights 64 and 192.
ResizeAxis plan_axis(int source, int destination)
{
    ResizeAxis axis;
    axis.first.resize(size_t(destination));
    axis.second.resize(size_t(destination));
    axis.first_weight.resize(size_t(destination));
    axis.second_weight.resize(size_t(destination));
    // The scale is taken from dst / src, as cv::resize does when it is given the size.
    const double inverse = double(destination) / double(source);
    const double scale = 1.0 / inverse;
    for (int i = 0; i < destination; ++i) {
        const double product = scale * (double(i) + 0.5);
        const double f = product - 0.5;
        const double floor_f = std::floor(f);
        const int index = int(floor_f);
        // A fraction just below 1 can round up to 256. The pair is then 0 and 256, which still
        // sums to 256 but needs more than a byte per weight.
        const int weight = int(std::nearbyint((f - floor_f) * 256.0));
        int first = index, second = index + 1, w1 = weight;
        // Centres outside the source repeat the edge sample with full weight. Going from 2 to 4
        // samples, the first centre is -0.25 (floor -1) and the last is 1.25 (index 1, the last
        // sample), so both are clamped.
        if (index < 0) {
            first = second = 0;
            w1 = 0;
        } else if (index >= source - 1) {
            first = second = source - 1;
            w1 = 0;
        }
        axis.first[size_t(i)] = first;
        axis.second[size_t(i)] = second;
        axis.first_weight[size_t(i)] = std::uint16_t(256 - w1);
        axis.second_weight[size_t(i)] = std::uint16_t(w1);
    }
    return axis;
}

} // namespace

ResizePlan plan_resize(int source_width, int source_height, int width, int height)
{
    ResizePlan plan;
    plan.source_width = source_width;
    plan.source_height = source_height;
    plan.width = width;
    plan.height = height;
    // The copy and half modes leave both axes empty; row() returns before reading them. Halving in
    // only one direction falls through to bilinear.
    if (width == source_width && height == source_height) {
        plan.mode = ResizePlan::Mode::copy;
    } else if (source_width == 2 * width && source_height == 2 * height) {
        plan.mode = ResizePlan::Mode::half;
    } else {
        plan.mode = ResizePlan::Mode::bilinear;
        plan.x = plan_axis(source_width, width);
        plan.y = plan_axis(source_height, height);
    }
    return plan;
}

// Only references to the image and the plan are kept, so both must outlive the resizer.
RowResizer::RowResizer(const cv::Mat& grey, const ResizePlan& plan, RowFunction row_function)
    : grey_(grey), plan_(plan), row_function_(row_function)
{
    out_.resize(size_t(plan.width));
    if (plan.mode == ResizePlan::Mode::bilinear) {
        vertical_first_ = plan.source_width < 3 * plan.width;
        if (vertical_first_) {
            // The job passes only the first index of each pair, and at the right edge that is
            // source_width - 1, so its neighbour lies one value past the row. The extra element
            // makes room for it.
            vertical_.resize(size_t(plan.source_width) + 1 + resize_vertical_slack);
        } else {
            cache_[0].resize(size_t(plan.width));
            cache_[1].resize(size_t(plan.width));
        }
    }
}

void RowResizer::horizontal(int source_row, int slot)
{
    cached_row_[slot] = source_row;
    const std::uint8_t* p = grey_.ptr<std::uint8_t>(source_row);
    std::uint16_t* h = cache_[slot].data();
    const int* x0 = plan_.x.first.data();
    const int* x1 = plan_.x.second.data();
    const std::uint16_t* c0 = plan_.x.first_weight.data();
    const std::uint16_t* c1 = plan_.x.second_weight.data();
    const int width = plan_.width;
    for (int i = 0; i < width; ++i) {
        // The weights sum to 256, so the largest value is 256 * 255 = 65280, which fits 16 bits
        // without rounding.
        h[i] = std::uint16_t(c0[i] * p[x0[i]] + c1[i] * p[x1[i]]);
    }
}

void RowResizer::horizontal_pair(int r0, int r1, const std::uint16_t*& h0, const std::uint16_t*& h1)
{
    // Going from rows (4, 5) to (5, 6), row 5 is found in slot 1 and only row 6 is computed,
    // replacing row 4 in slot 0.
    int s0 = cached_row_[0] == r0 ? 0 : cached_row_[1] == r0 ? 1 : -1;
    int s1 = cached_row_[0] == r1 ? 0 : cached_row_[1] == r1 ? 1 : -1;
    if (s0 < 0) {
        s0 = s1 == 0 ? 1 : 0; // never overwrite the slot that already holds r1
        horizontal(r0, s0);
    }
    // Clamped edges ask for the same row twice. s1 was looked up before the row was computed, so
    // it may still be -1 here.
    if (r1 == r0) {
        s1 = s0;
    } else if (s1 < 0) {
        s1 = 1 - s0;
        horizontal(r1, s1);
    }
    h0 = cache_[s0].data();
    h1 = cache_[s1].data();
}

const std::uint8_t* RowResizer::row(int y)
{
    switch (plan_.mode) {
    case ResizePlan::Mode::copy:
        return grey_.ptr<std::uint8_t>(y);
    case ResizePlan::Mode::half: {
        const std::uint8_t* a = grey_.ptr<std::uint8_t>(2 * y);
        const std::uint8_t* b = grey_.ptr<std::uint8_t>(2 * y + 1);
        std::uint8_t* out = out_.data();
        const int width = plan_.width;
        for (int i = 0; i < width; ++i) {
            // Adding 2 rounds halves up: a sum of 6 (mean 1.5) gives 2.
            out[i] = std::uint8_t((a[2 * i] + a[2 * i + 1] + b[2 * i] + b[2 * i + 1] + 2) >> 2);
        }
        return out_.data();
    }
    case ResizePlan::Mode::bilinear:
        break;
    }
    const size_t j = size_t(y);
    const std::uint32_t w0 = plan_.y.first_weight[j];
    const std::uint32_t w1 = plan_.y.second_weight[j];
    std::uint8_t* out = out_.data();
    if (vertical_first_) {
        ResizeRowJob job;
        job.rows[0] = grey_.ptr<std::uint8_t>(plan_.y.first[j]);
        job.rows[1] = grey_.ptr<std::uint8_t>(plan_.y.second[j]);
        job.row_weight[0] = w0;
        job.row_weight[1] = w1;
        job.source_width = plan_.source_width;
        job.x = plan_.x.first.data();
        job.weight[0] = plan_.x.first_weight.data();
        job.weight[1] = plan_.x.second_weight.data();
        job.width = plan_.width;
        job.vertical = vertical_.data();
        job.out = out;
        row_function_(job);
        return out;
    }
    const std::uint16_t* h0 = nullptr;
    const std::uint16_t* h1 = nullptr;
    horizontal_pair(plan_.y.first[j], plan_.y.second[j], h0, h1);
    const int width = plan_.width;
    for (int i = 0; i < width; ++i) {
        // Both weight pairs carry 8 fractional bits, hence the shift by 16, and 32768 is one half.
        // The largest sum, 65280 * 256 + 32768, still yields 255.
        out[i] = std::uint8_t((h0[i] * w0 + h1[i] * w1 + 32768u) >> 16);
    }
    return out;
}

cv::Mat resize_exact(const cv::Mat& grey, int width, int height, RowResizer::RowFunction row_function)
{
    const ResizePlan plan = plan_resize(grey.cols, grey.rows, width, height);
    RowResizer resizer(grey, plan, row_function);
    cv::Mat out(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* r = resizer.row(y);
        // Copied at once because the next row() call may overwrite the buffer.
        std::copy(r, r + width, out.ptr<std::uint8_t>(y));
    }
    return out;
}

} // namespace haar
