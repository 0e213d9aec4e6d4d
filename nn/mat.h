// The tensor: w, h, d, c float32 values in the memory layout of the model format.
//
// Element (x, y, z, q) lives at q * cstep + (z * h + y) * w + x. For 3-D and 4-D tensors
// each channel starts on a 16-byte boundary (cstep = w * h * d rounded up to 4 floats);
// 1-D and 2-D tensors are contiguous with c = 1. Copies share the buffer, like a
// reference-counted handle; clone() makes an independent copy. Layers never write into
// their inputs, so a caller's tensor is never modified by a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nn {

class Mat
{
public:
    // Largest element count a single tensor may hold (4 GiB of floats); a shape beyond it
    // comes from a malformed model, and create() leaves the tensor empty instead.
    static constexpr size_t max_elements = size_t(1) << 30;

    Mat() = default;
    explicit Mat(int width) { create(width); }
    Mat(int width, int height) { create(width, height); }
    Mat(int width, int height, int channels) { create(width, height, channels); }
    Mat(int width, int height, int depth, int channels) { create(width, height, depth, channels); }

    // Each create() allocates fresh storage (contents undefined) or leaves the Mat empty when
    // a size is not positive or the total is too large. Check empty() afterwards.
    void create(int width) { allocate(1, width, 1, 1, 1); }
    void create(int width, int height) { allocate(2, width, height, 1, 1); }
    void create(int width, int height, int channels) { allocate(3, width, height, 1, channels); }
    void create(int width, int height, int depth, int channels) { allocate(4, width, height, depth, channels); }
    // Same rank and sizes as `other`, fresh storage.
    void create_like(const Mat& other) { allocate(other.dims, other.w, other.h, other.d, other.c); }

    bool empty() const { return data_ == nullptr || total() == 0; }
    // Whether no other Mat (copy, view or reshape) refers to this one's buffer.
    bool sole_owner() const { return data_ != nullptr && data_.use_count() == 1; }
    // Whether the two share the same storage at the same place.
    bool same_storage(const Mat& other) const { return data_ != nullptr && data_.get() == other.data_.get(); }
    // Logical element count, without channel gaps.
    size_t total() const { return size_t(w) * h * d * c; }
    // Elements in one channel (w * h * d).
    size_t plane_size() const { return size_t(w) * h * d; }

    float* data() { return data_.get(); }
    const float* data() const { return data_.get(); }
    float* channel(int q) { return data_.get() + size_t(q) * cstep; }
    const float* channel(int q) const { return data_.get() + size_t(q) * cstep; }
    float* row(int y) { return data_.get() + size_t(y) * w; }
    const float* row(int y) const { return data_.get() + size_t(y) * w; }
    float& operator[](size_t i) { return data_.get()[i]; }
    float operator[](size_t i) const { return data_.get()[i]; }

    void fill(float value);
    Mat clone() const;

    // A tensor of another shape holding the same logical (c, d, h, w) sequence. Shares the
    // buffer when no channel gaps are in the way, copies otherwise. Empty when the element
    // counts differ.
    Mat reshape(int w) const;
    Mat reshape(int w, int h) const;
    Mat reshape(int w, int h, int c) const;
    Mat reshape(int w, int h, int d, int c) const;

    // The outer-axis range [first, first + count) sharing this tensor's buffer: channels of a
    // 3-D/4-D tensor, rows of a 2-D one, elements of a 1-D one. Empty when the range does not
    // fit. Since layers never write into their inputs, a view is as good as a copy.
    Mat outer_range(int first, int count) const;

    // Copies the logical values into `out` (total() floats, no gaps) / from `in`.
    void copy_to_dense(float* out) const;
    void copy_from_dense(const float* in);

    int dims = 0;
    int w = 0;
    int h = 0;
    int d = 0;
    int c = 0;
    size_t cstep = 0;

private:
    void allocate(int dims, int w, int h, int d, int c);
    Mat reshape_to(int dims, int w, int h, int d, int c) const;

    std::shared_ptr<float> data_;
};

} // namespace nn
