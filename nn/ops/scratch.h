// Per-thread working memory for the kernels (im2col columns, padded planes).
//
// Each thread keeps its own buffers, grown on demand and reused by later layers and runs, so
// a kernel never allocates inside its loops and threads never share one.
#pragma once

#include <cstddef>
#include <vector>

namespace nn::ops {

enum class ScratchSlot
{
    Columns,
    Plane,
    Extra
};

inline float* scratch(ScratchSlot slot, size_t count)
{
    thread_local std::vector<float> buffers[3];
    std::vector<float>& buffer = buffers[int(slot)];
    if (buffer.size() < count)
        buffer.resize(count);
    return buffer.data();
}

} // namespace nn::ops
