// Building integral bands row by row.
#include "haar/integral_band.h"

#include <algorithm>
#include <cstring>

namespace haar {

namespace {
// Reads of a 16-wide block may run this far past the last position of a row.
constexpr int read_slack = 32;
} // namespace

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

int corner_offset(const BandLayout& layout, int x, int y)
{
    const int column = layout.split ? (x & 1) * layout.half + (x >> 1) : x;
    return y * layout.stride + column;
}

void IntegralBand::reset(const BandLayout& layout, int capacity)
{
    layout_ = layout;
    capacity_ = capacity;
    const size_t size = size_t(capacity + 1) * size_t(layout.stride);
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

void IntegralBand::append(const std::uint8_t* pixels)
{
    // Two passes: the serial prefix sums of the row alone, then a vectorisable addition of the
    // previous integral row.
    const size_t stride = size_t(layout_.stride);
    if (row_sum_.size() < stride) {
        row_sum_.assign(stride, 0);
        row_square_.assign(stride, 0);
    }
    std::uint32_t* rs = row_sum_.data();
    std::uint32_t* rq = row_square_.data();
    std::uint32_t s = 0, q = 0;
    int count = 0; // values of the row in band order, up to the last one used
    if (!layout_.split) {
        rs[0] = rq[0] = 0;
        for (int c = 1; c <= width_; ++c) {
            const std::uint32_t v = pixels[c - 1];
            s += v;
            q += v * v;
            rs[c] = s;
            rq[c] = q;
        }
        count = width_ + 1;
    } else {
        // Column c lives at (c & 1) * half + c / 2: even columns first, then odd ones.
        std::uint32_t* os = rs + layout_.half;
        std::uint32_t* oq = rq + layout_.half;
        rs[0] = rq[0] = 0;
        const int pairs = width_ / 2;
        for (int j = 0; j < pairs; ++j) {
            const std::uint32_t a = pixels[2 * j], b = pixels[2 * j + 1];
            s += a;
            q += a * a;
            os[j] = s;
            oq[j] = q;
            s += b;
            q += b * b;
            rs[j + 1] = s;
            rq[j + 1] = q;
        }
        if (width_ % 2 == 1) {
            const std::uint32_t a = pixels[width_ - 1];
            os[pairs] = s + a;
            oq[pairs] = q + a * a;
        }
        count = layout_.half + (width_ + 1) / 2;
    }
    const std::uint32_t* ps = sum_row(rows_ - 1);
    const std::uint32_t* pq = square_row(rows_ - 1);
    std::uint32_t* cs = sum_.data() + size_t(rows_) * stride;
    std::uint32_t* cq = square_.data() + size_t(rows_) * stride;
    // Between the even and the odd part the values are not used; adding them does no harm.
    for (int i = 0; i < count; ++i) {
        cs[i] = ps[i] + rs[i];
    }
    for (int i = 0; i < count; ++i) {
        cq[i] = pq[i] + rq[i];
    }
    ++rows_;
}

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
