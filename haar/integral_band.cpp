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
    const std::uint32_t* ps = sum_row(rows_ - 1);
    const std::uint32_t* pq = square_row(rows_ - 1);
    std::uint32_t* cs = sum_.data() + size_t(rows_) * size_t(layout_.stride);
    std::uint32_t* cq = square_.data() + size_t(rows_) * size_t(layout_.stride);
    std::uint32_t s = 0, q = 0;
    cs[0] = ps[0];
    cq[0] = pq[0];
    if (!layout_.split) {
        for (int c = 1; c <= width_; ++c) {
            const std::uint32_t v = pixels[c - 1];
            s += v;
            q += v * v;
            cs[c] = ps[c] + s;
            cq[c] = pq[c] + q;
        }
    } else {
        // Column c lives at (c & 1) * half + c / 2.
        const int h = layout_.half;
        int c = 1;
        for (; c + 1 <= width_; c += 2) {
            const std::uint32_t a = pixels[c - 1], b = pixels[c];
            const int odd = h + (c >> 1), even = (c + 1) >> 1;
            s += a;
            q += a * a;
            cs[odd] = ps[odd] + s;
            cq[odd] = pq[odd] + q;
            s += b;
            q += b * b;
            cs[even] = ps[even] + s;
            cq[even] = pq[even] + q;
        }
        if (c <= width_) {
            const std::uint32_t a = pixels[c - 1];
            const int odd = h + (c >> 1);
            s += a;
            q += a * a;
            cs[odd] = ps[odd] + s;
            cq[odd] = pq[odd] + q;
        }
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
