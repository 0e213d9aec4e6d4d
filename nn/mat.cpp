// Tensor storage, copies and reshapes.
#include "nn/mat.h"

#include "nn/memory_meter.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace nn {

namespace {

size_t align_up(size_t n, size_t a)
{
    return (n + a - 1) / a * a;
}

// Freed tensor buffers, kept for reuse. Each run of a network allocates the same sizes again;
// handed back to the system, large buffers would be unmapped and every page faulted in and
// cleared anew on the next run, which costs more than the layers themselves on wide networks.
// Buffers below `min_bytes` are left to malloc, which recycles small blocks well. The total
// kept is bounded; a buffer that does not fit is freed.
class BufferCache
{
public:
    static constexpr size_t min_bytes = 64 * 1024;
    static constexpr size_t max_total = size_t(256) << 20;

    void* take(size_t bytes)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The smallest cached buffer that is big enough and wastes at most a quarter.
            auto it = free_.lower_bound(bytes);
            if (it != free_.end() && it->first <= bytes + bytes / 4) {
                void* p = it->second;
                total_ -= it->first;
                free_.erase(it);
                return p;
            }
        }
        void* p = std::aligned_alloc(64, bytes);
        if (p) {
            std::lock_guard<std::mutex> lock(mutex_);
            sizes_[p] = bytes;
        }
        return p;
    }

    void give_back(void* p)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const size_t bytes = sizes_.at(p);
        if (total_ + bytes > max_total) {
            sizes_.erase(p);
            lock.unlock();
            std::free(p);
            return;
        }
        total_ += bytes;
        free_.emplace(bytes, p);
    }

private:
    std::mutex mutex_;
    std::multimap<size_t, void*> free_;
    std::unordered_map<void*, size_t> sizes_; // every buffer handed out or kept, by address
    size_t total_ = 0;
};

// Never destroyed: tensors held by other static objects may be released after exit begins.
BufferCache& buffer_cache()
{
    static BufferCache* cache = new BufferCache;
    return *cache;
}

std::shared_ptr<float> allocate_floats_unmetered(size_t bytes)
{
    if (bytes < BufferCache::min_bytes) {
        void* p = std::aligned_alloc(64, bytes);
        if (!p)
            return nullptr;
        return std::shared_ptr<float>(static_cast<float*>(p), [](float* q) { std::free(q); });
    }
    void* p = buffer_cache().take(bytes);
    if (!p)
        return nullptr;
    return std::shared_ptr<float>(static_cast<float*>(p), [](float* q) { buffer_cache().give_back(q); });
}

std::shared_ptr<float> allocate_floats(size_t count)
{
    // 64-byte alignment suits every vector width the layers use; a spare 16 floats let
    // vector loops read (never use) past the last element.
    size_t bytes = align_up((count + 16) * sizeof(float), 64);
    if (bytes >= BufferCache::min_bytes)
        bytes = align_up(bytes, 4096);
    // An extraction with a memory cap charges its tensors before taking memory for them.
    if (const std::shared_ptr<MemoryMeter>& meter = MemoryMeter::current()) {
        if (!meter->charge(bytes))
            return nullptr;
        std::shared_ptr<float> buffer = allocate_floats_unmetered(bytes);
        if (!buffer) {
            meter->release(bytes);
            return nullptr;
        }
        // The charge goes with the buffer, whichever thread lets go of it last.
        float* p = buffer.get();
        return std::shared_ptr<float>(p, [buffer = std::move(buffer), meter, bytes](float*) mutable {
            buffer.reset();
            meter->release(bytes);
        });
    }
    return allocate_floats_unmetered(bytes);
}

} // namespace

void Mat::allocate(int new_dims, int new_w, int new_h, int new_d, int new_c)
{
    *this = Mat();
    if (new_w <= 0 || new_h <= 0 || new_d <= 0 || new_c <= 0)
        return;
    // Step by step, so that no product of sizes taken from a file can wrap around: w * h fits in
    // 64 bits, and each later factor is applied only to a count already within the limit.
    const size_t area = size_t(new_w) * size_t(new_h);
    if (area > max_elements)
        return;
    const size_t plane = area * size_t(new_d);
    if (plane > max_elements || plane * size_t(new_c) > max_elements)
        return;
    size_t step = new_dims >= 3 ? align_up(plane, 4) : plane;
    auto buffer = allocate_floats(step * size_t(new_c));
    if (!buffer)
        return;
    dims = new_dims;
    w = new_w;
    h = new_h;
    d = new_d;
    c = new_c;
    cstep = step;
    data_ = std::move(buffer);
}

void Mat::fill(float value)
{
    for (int q = 0; q < c; q++) {
        float* p = channel(q);
        size_t n = plane_size();
        for (size_t i = 0; i < n; i++)
            p[i] = value;
    }
}

Mat Mat::clone() const
{
    Mat out;
    if (empty())
        return out;
    out.create_like(*this);
    if (out.empty())
        return out;
    std::memcpy(out.data(), data(), cstep * size_t(c) * sizeof(float));
    return out;
}

void Mat::copy_to_dense(float* out) const
{
    size_t n = plane_size();
    for (int q = 0; q < c; q++)
        std::memcpy(out + size_t(q) * n, channel(q), n * sizeof(float));
}

void Mat::copy_from_dense(const float* in)
{
    size_t n = plane_size();
    for (int q = 0; q < c; q++)
        std::memcpy(channel(q), in + size_t(q) * n, n * sizeof(float));
}

Mat Mat::outer_range(int first, int count) const
{
    Mat out;
    const int outer = dims >= 3 ? c : dims == 2 ? h : w;
    if (empty() || first < 0 || count <= 0 || count > outer - first)
        return out;
    const size_t step = dims >= 3 ? cstep : dims == 2 ? size_t(w) : 1;
    out = *this;
    // Shares ownership of the whole buffer, points into it.
    out.data_ = std::shared_ptr<float>(data_, data_.get() + size_t(first) * step);
    if (dims >= 3)
        out.c = count;
    else if (dims == 2)
        out.h = count;
    else
        out.w = count;
    return out;
}

Mat Mat::reshape_to(int new_dims, int new_w, int new_h, int new_d, int new_c) const
{
    Mat out;
    if (empty() || new_w <= 0 || new_h <= 0 || new_d <= 0 || new_c <= 0)
        return out;
    if (size_t(new_w) * new_h * new_d * new_c != total())
        return out;
    size_t new_plane = size_t(new_w) * new_h * new_d;
    size_t new_step = new_dims >= 3 ? align_up(new_plane, 4) : new_plane;
    bool dense_here = c == 1 || cstep == plane_size();
    if (dense_here && (new_c == 1 || new_step == new_plane)) {
        out = *this;
        out.dims = new_dims;
        out.w = new_w;
        out.h = new_h;
        out.d = new_d;
        out.c = new_c;
        out.cstep = new_c == 1 ? new_plane : new_step;
        // A single-channel 3-D/4-D view keeps cstep >= plane, which is all indexing needs.
        return out;
    }
    out.allocate(new_dims, new_w, new_h, new_d, new_c);
    if (out.empty())
        return out;
    if (dense_here) {
        out.copy_from_dense(data());
        return out;
    }
    std::unique_ptr<float[]> dense(new float[total()]);
    copy_to_dense(dense.get());
    out.copy_from_dense(dense.get());
    return out;
}

Mat Mat::reshape(int new_w) const
{
    return reshape_to(1, new_w, 1, 1, 1);
}
Mat Mat::reshape(int new_w, int new_h) const
{
    return reshape_to(2, new_w, new_h, 1, 1);
}
Mat Mat::reshape(int new_w, int new_h, int new_c) const
{
    return reshape_to(3, new_w, new_h, 1, new_c);
}
Mat Mat::reshape(int new_w, int new_h, int new_d, int new_c) const
{
    return reshape_to(4, new_w, new_h, new_d, new_c);
}

} // namespace nn
