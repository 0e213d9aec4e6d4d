// Loops shared by the element-wise layers: a per-value map over a whole tensor, and the
// "parameter channel" split that per-channel layers (PReLU, BatchNorm, Scale) index by.
//
// Work is split into channel chunks and spread over OpenMP threads only when the run asks for
// more than one thread and the tensor is large enough to repay starting them.
#pragma once

#include "nn/mat.h"
#include "nn/option.h"
#include "nn/status.h"

#include <algorithm>
#include <cstddef>

namespace nn {

// Below this many elements a cheap layer stays on the calling thread.
constexpr size_t parallel_min_elements = size_t(1) << 16;

inline int thread_count_for(const Option& opt, size_t elements)
{
    return opt.num_threads > 1 && elements >= parallel_min_elements ? opt.num_threads : 1;
}

// Calls body(channel, begin, end) over every channel of `m` in chunks, possibly in parallel.
// Chunks let a 1-D or 2-D tensor (one channel) use threads too.
template <class Body> void for_each_chunk(const Mat& m, const Option& opt, Body body)
{
    constexpr size_t chunk = 16384;
    const size_t plane = m.plane_size();
    const size_t chunks_per_channel = (plane + chunk - 1) / chunk;
    const long tasks = long(chunks_per_channel) * m.c;
    const int threads = thread_count_for(opt, m.total());
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
    for (long t = 0; t < tasks; t++) {
        const int q = int(t / long(chunks_per_channel));
        const size_t begin = size_t(t % long(chunks_per_channel)) * chunk;
        body(q, begin, std::min(plane, begin + chunk));
    }
}

// out = f(in) for every element; `out` gets a fresh tensor of the input's shape.
template <class F> Status map_elements(const Mat& in, Mat& out, const Option& opt, F f)
{
    if (in.empty())
        return Status::error("empty input");
    Mat result;
    result.create_like(in);
    if (result.empty())
        return Status::error("cannot allocate the output");
    for_each_chunk(in, opt, [&](int q, size_t begin, size_t end) {
        const float* src = in.channel(q);
        float* dst = result.channel(q);
        for (size_t i = begin; i < end; i++)
            dst[i] = f(src[i]);
    });
    out = result;
    return Status::ok();
}

// Like map_elements, for a kernel that maps a whole array: kernel(src, dst, count). Lets a
// layer hand its loop to a vectorised, CPU-dispatched function.
template <class Kernel>
Status map_arrays(const Mat& in, Mat& out, const Option& opt, Kernel kernel)
{
    if (in.empty())
        return Status::error("empty input");
    Mat result;
    result.create_like(in);
    if (result.empty())
        return Status::error("cannot allocate the output");
    for_each_chunk(in, opt, [&](int q, size_t begin, size_t end) {
        kernel(in.channel(q) + begin, result.channel(q) + begin, end - begin);
    });
    out = result;
    return Status::ok();
}

// The unit a per-channel parameter indexes: the element of a 1-D tensor, the row of a 2-D one,
// the channel of a 3-D or 4-D one. Slice k starts at k * step and holds `size` values.
struct ParamSlices
{
    int count = 0;
    size_t size = 0;
    size_t step = 0;
};

inline ParamSlices param_slices(const Mat& m)
{
    if (m.dims == 1)
        return {m.w, 1, 1};
    if (m.dims == 2)
        return {m.h, size_t(m.w), size_t(m.w)};
    return {m.c, m.plane_size(), m.cstep};
}

// Calls body(k, src, dst, size) for each parameter slice of `in`, possibly in parallel.
template <class Body> void for_each_param_slice(const Mat& in, Mat& out, const Option& opt, Body body)
{
    const ParamSlices s = param_slices(in);
    const int threads = s.count > 1 ? thread_count_for(opt, in.total()) : 1;
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
    for (int k = 0; k < s.count; k++)
        body(k, in.data() + size_t(k) * s.step, out.data() + size_t(k) * s.step, s.size);
}

} // namespace nn
