// Building integral bands row by row.
#include "haar/integral_band.h"

#include <algorithm>
#include <cstring>

namespace haar {

namespace {
// Reads of a 16-wide block may run this far past the last position of a row.
constexpr int read_slack = 32;
} // namespace

// Row lengths are rounded up to a multiple of 16 after adding the slack. For max_width 100 there
// are 101 columns: step 1 gives a stride of 144; step 2 gives half = 96 and a stride of 192.
BandLayout band_layout(int max_width, int step)
{
    BandLayout layout;
    layout.split = step == 2;
    const int columns = max_width + 1;
    if (layout.split) {
        layout.half = (columns / 2 + 1 + read_slack + 15) / 16 * 16;
        layout.stride = 2 * layout.half;
    } else {
        layout.stride = (columns + read_slack + 15) / 16 * 16;
    }
    return layout;
}

// With split, half 96 and stride 192, corner (5, 2) lies at 2 * 192 + 96 + 2 = 482. This holds for
// windows at even x only, since an odd x would swap the two halves.
int corner_offset(const BandLayout& layout, int x, int y)
{
    const int column = layout.split ? (x & 1) * layout.half + (x >> 1) : x;
    return y * layout.stride + column;
}

void IntegralBand::reset(const BandLayout& layout, int capacity, RowFunction row_function)
{
    layout_ = layout;
    row_function_ = row_function;
    capacity_ = capacity;
    const size_t size = size_t(capacity + 1) * size_t(layout.stride);
    // The buffers only grow, so a smaller layout reuses them with old values inside; start() must
    // run before the first append().
    if (sum_.size() < size) {
        sum_.assign(size, 0);
        square_.assign(size, 0);
    }
    rows_ = 0;
}

void IntegralBand::start(int width)
{
    width_ = width;
    std::memset(sum_.data(), 0, sizeof(std::uint32_t) * size_t(layout_.stride));
    std::memset(square_.data(), 0, sizeof(std::uint32_t) * size_t(layout_.stride));
    rows_ = 1;
}

// Builds on the last row held, so at least one row must exist: call start() first, and let
// drop_front() leave a row if more are to follow. The capacity is not checked here.
void IntegralBand::append(const std::uint8_t* pixels)
{
    const size_t stride = size_t(layout_.stride);
    IntegralRowJob job;
    job.pixels = pixels;
    job.width = width_;
    job.split = layout_.split ? 1 : 0;
    job.half = layout_.half;
    job.previous_sum = sum_row(rows_ - 1);
    job.previous_square = square_row(rows_ - 1);
    job.sum = sum_.data() + size_t(rows_) * stride;
    job.square = square_.data() + size_t(rows_) * stride;
    row_function_(job);
    ++rows_;
}

// With 30 rows and count 10, rows 10 to 29 become rows 0 to 19. The ranges can overlap, hence
// memmove.
void IntegralBand::drop_front(int count)
{
    count = std::min(count, rows_);
    const size_t stride = size_t(layout_.stride);
    const size_t kept = size_t(rows_ - count) * stride;
    std::memmove(sum_.data(), sum_.data() + size_t(count) * stride, kept * sizeof(std::uint32_t));
    std::memmove(square_.data(), square_.data() + size_t(count) * stride, kept * sizeof(std::uint32_t));
    rows_ -= count;
}

} // namespace haar
