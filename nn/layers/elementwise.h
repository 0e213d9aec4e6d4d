// Loops shared by the element-wise layers: a per-value map over a whole tensor, and the
// "parameter channel" split that per-channel layers (PReLU, BatchNorm, Scale) index by.
//
// Work is split into contiguous ranges and spread over the runtime's worker pool only when the
// run asks for more than one thread and the tensor is large enough to repay waking them.
#pragma once

#include "nn/mat.h"
#include "nn/ops/parallel.h"
#include "nn/option.h"
#include "nn/status.h"

#include <algorithm>
#include <cstddef>

namespace nn {

// Threads for a pass over `elements` values costing about `cost` simple steps each: a cheap
// copy or add is memory-bound and gains little from many threads on a small tensor.
inline int thread_count_for(const Option& opt, size_t elements, double cost = 4.0)
{
    return ops::threads_for(double(elements) * cost, std::max(1, opt.num_threads));
}

// Threads for a map that computes each value on its own (an activation, a broadcast add): any
// split gives the same bits, so the only question is what pays. Such a pass is short and
// memory-bound, but at more than one thread the pool's workers are spinning between the
// layers of a run anyway, and a pass left on one thread keeps them spinning for its whole
// length while it reads, from the other cores' caches, the tensor they have just written.
// Sharing from 32 K steps a thread (8 K values of a cheap map) instead of 256 K ran
// mobilenet_v3_small's HardSwish and BinaryOp layers in half the time at 4 threads, and
// efficientnet_b0's squeeze-excitation products in three quarters; a job handed to spinning
// workers costs about a microsecond.
inline int map_thread_count(const Option& opt, size_t elements, double cost = 4.0)
{
    constexpr double min_work_per_thread = 32.0 * 1024.0;
    const double useful = double(elements) * cost / min_work_per_thread;
    if (useful < 2.0)
        return 1;
    return std::max(1, std::min(std::max(1, opt.num_threads), int(useful)));
}

// Calls body(i) for every i in [0, count) on up to `threads` threads, each thread taking
// contiguous ranges (a few per thread, so one delayed thread does not hold the rest up).
template <class Body> void parallel_range(long count, int threads, const Body& body)
{
    if (threads <= 1 || count <= 1) {
        for (long i = 0; i < count; i++)
            body(i);
        return;
    }
    const int parts = int(std::min<long>(count, long(threads) * 4));
    ops::parallel_for(parts, threads, [&](int part) {
        const long begin = count * part / parts;
        const long end = count * (part + 1) / parts;
        for (long i = begin; i < end; i++)
            body(i);
    });
}

// Calls body(channel, begin, end) over every channel of `m` in chunks, possibly in parallel.
// Chunks let a 1-D or 2-D tensor (one channel) use threads too.
template <class Body> void for_each_chunk(const Mat& m, const Option& opt, Body body, double cost = 4.0)
{
    constexpr size_t chunk = 16384;
    const size_t plane = m.plane_size();
    const size_t chunks_per_channel = (plane + chunk - 1) / chunk;
    const long tasks = long(chunks_per_channel) * m.c;
    const int threads = map_thread_count(opt, m.total(), cost);
    parallel_range(tasks, threads, [&](long t) {
        const int q = int(t / long(chunks_per_channel));
        const size_t begin = size_t(t % long(chunks_per_channel)) * chunk;
        body(q, begin, std::min(plane, begin + chunk));
    });
}

// The tensor a map writes into: `out` itself when the extractor passed the input there to be
// overwritten (Layer::works_in_place), else a fresh tensor of the input's shape.
inline Mat map_target(const Mat& in, const Mat& out)
{
    if (out.same_storage(in) && out.dims == in.dims && out.w == in.w && out.h == in.h && out.d == in.d &&
        out.c == in.c && out.cstep == in.cstep)
        return out;
    Mat result;
    result.create_like(in);
    return result;
}

// out = f(in) for every element, into a fresh tensor of the input's shape or over the input
// (see map_target): each value is read before its own result is written.
template <class F> Status map_elements(const Mat& in, Mat& out, const Option& opt, F f)
{
    if (in.empty())
        return Status::error("empty input");
    Mat result = map_target(in, out);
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
// layer hand its loop to a vectorised, CPU-dispatched function. `cost` is the kernel's steps
// per value (see thread_count_for). The kernel must allow src == dst (in place, see map_target).
template <class Kernel> Status map_arrays(const Mat& in, Mat& out, const Option& opt, Kernel kernel, double cost = 4.0)
{
    if (in.empty())
        return Status::error("empty input");
    Mat result = map_target(in, out);
    if (result.empty())
        return Status::error("cannot allocate the output");
    for_each_chunk(
        in, opt,
        [&](int q, size_t begin, size_t end) { kernel(in.channel(q) + begin, result.channel(q) + begin, end - begin); },
        cost);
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
    const int threads = s.count > 1 ? map_thread_count(opt, in.total()) : 1;
    parallel_range(s.count, threads, [&](long k) {
        body(int(k), in.data() + size_t(k) * s.step, out.data() + size_t(k) * s.step, s.size);
    });
}

} // namespace nn
