// The fixed-point bilinear resize of OpenCV 4.6 (INTER_LINEAR_EXACT with a given size),
// produced one destination row at a time so that a band needs only the rows it scans.
#pragma once

#include "haar/kernel.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace haar {

// Per destination sample: two source indices and weights with 8 fractional bits (sum 256).
struct ResizeAxis
{
    std::vector<int> first;
    std::vector<int> second;
    std::vector<std::uint16_t> first_weight;
    std::vector<std::uint16_t> second_weight;
};

struct ResizePlan
{
    enum class Mode
    {
        copy,     // same size
        half,     // exactly half in both directions: rounded 2 x 2 mean
        bilinear, // everything else
    };
    Mode mode = Mode::copy;
    int source_width = 0;
    int source_height = 0;
    int width = 0;
    int height = 0;
    ResizeAxis x;
    ResizeAxis y;
};

ResizePlan plan_resize(int source_width, int source_height, int width, int height);

// Produces destination rows of one plan from one grey image. One instance per thread.
//
// OpenCV interpolates horizontally first, h = cx0 p[x0] + cx1 p[x1] (exact), then vertically,
// (h0 cy0 + h1 cy1 + 2^15) >> 16. Before the final rounding that is one exact integer sum over
// the four samples, so the vertical pass may come first with the same result. Vertical-first
// costs one contiguous pass over the source row plus one gathering pass per destination row,
// instead of two gathering passes when the two source rows are new (every row at larger scales);
// it is used while the source is less than 3 times wider than the destination.
class RowResizer
{
public:
    using RowFunction = void (*)(const ResizeRowJob&);
    // `row_function` is one of the resize_row builds, for the vertical-first rows.
    RowResizer(const cv::Mat& grey, const ResizePlan& plan, RowFunction row_function = resize_row_plain);
    // Destination row y (0 <= y < plan.height); valid until the next call.
    const std::uint8_t* row(int y);

private:
    // Horizontal pass of source rows r0 and r1 (possibly equal), reusing cached rows.
    void horizontal_pair(int r0, int r1, const std::uint16_t*& h0, const std::uint16_t*& h1);
    void horizontal(int source_row, int slot);

    const cv::Mat& grey_;
    const ResizePlan& plan_;
    RowFunction row_function_ = resize_row_plain;
    bool vertical_first_ = false;
    std::vector<std::uint8_t> out_;
    std::vector<std::uint16_t> vertical_;
    std::vector<std::uint16_t> cache_[2];
    int cached_row_[2] = {-1, -1};
};

// The whole resized image, for tests: equals cv::resize(grey, size, 0, 0, INTER_LINEAR_EXACT).
cv::Mat resize_exact(const cv::Mat& grey, int width, int height,
                     RowResizer::RowFunction row_function = resize_row_plain);

} // namespace haar
