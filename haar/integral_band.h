// A band of consecutive rows of the sum and squared-sum integral images of one resized image.
//
// The band starts at any row with a zero row: window sums are corner differences, so the
// constant offset to the full image's integral cancels, and 32-bit wrap-around is harmless
// (every window sum is exact modulo 2^32 and below 2^31). For scales scanned with step 2 each
// row stores its even columns, then its odd columns, so that windows x, x + 2, x + 4, ... read
// consecutive values at every corner.
#pragma once

#include "haar/kernel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace haar {

struct BandLayout
{
    bool split = false; // even columns, then odd columns
    int half = 0;       // start of the odd columns when split
    int stride = 0;     // values per row
};

// Layout for images up to max_width pixels wide scanned with `step` (1 or 2).
BandLayout band_layout(int max_width, int step);
// Offset of integral corner (x, y) of a window from the window's own position in the band.
int corner_offset(const BandLayout& layout, int x, int y);

class IntegralBand
{
public:
    using RowFunction = void (*)(const IntegralRowJob&);
    // Room for `capacity` integral rows (plus a guard row for reads past the end); rows are
    // computed by `row_function` (one of the integral_row builds).
    void reset(const BandLayout& layout, int capacity, RowFunction row_function = integral_row_plain);
    // Starts the band with its zero row, for images `width` pixels wide.
    void start(int width);
    // Adds the integral row after the last, from one row of `width_` pixels.
    void append(const std::uint8_t* pixels);
    // Drops the first `count` rows; the others move up.
    void drop_front(int count);

    int rows() const { return rows_; }
    int capacity() const { return capacity_; }
    const std::uint32_t* sum_row(int r) const { return sum_.data() + std::size_t(r) * std::size_t(layout_.stride); }
    const std::uint32_t* square_row(int r) const
    {
        return square_.data() + std::size_t(r) * std::size_t(layout_.stride);
    }

private:
    BandLayout layout_;
    RowFunction row_function_ = integral_row_plain;
    int capacity_ = 0;
    int width_ = 0;
    int rows_ = 0;
    std::vector<std::uint32_t> sum_;
    std::vector<std::uint32_t> square_;
};

} // namespace haar
