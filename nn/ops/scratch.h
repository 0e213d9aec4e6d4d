// Per-thread working memory for the kernels (im2col columns, padded planes).
//
// Each thread keeps its own buffers, grown on demand and reused by later layers and runs, so
// a kernel never allocates inside its loops and threads never share one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nn::ops {

enum class ScratchSlot
{
    Columns,
    Plane,
    Extra
};

// The pointer is 64-byte aligned, so whole-vector loads never straddle cache lines.
inline float* scratch(ScratchSlot slot, size_t count)
{
    constexpr size_t align_floats = 16;
    thread_local std::vector<float> buffers[3];
    std::vector<float>& buffer = buffers[int(slot)];
    if (buffer.size() < count + align_floats)
        buffer.resize(count + align_floats);
    const uintptr_t address = reinterpret_cast<uintptr_t>(buffer.data());
    const size_t skip = ((64 - address % 64) % 64) / sizeof(float);
    return buffer.data() + skip;
}

} // namespace nn::ops
