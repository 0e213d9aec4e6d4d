// The one way the layers split a loop over threads.
//
// A layer runs `count` independent pieces of work on at most `num_threads` threads (the
// extractor's option). With one thread everything stays on the calling thread, so many
// extractors can run side by side without sharing anything. With more, the pieces are cut into
// one contiguous range per thread: the calling thread takes the first, up to num_threads - 1
// workers of the runtime's pool the others (the same worker the same range, job after job, so
// that each keeps working on the part of the tensors in its own cache), and a thread whose
// range is done takes pieces from the ends of the others'. The call returns once every piece
// is done. Unlike a fixed team of threads that all have to reach a barrier, a worker that the
// system has not scheduled yet holds nothing up: the others take its share. That keeps several
// threads useful on a machine busy with other work. Which thread runs a piece must never
// change its result: bodies keep no per-thread state beyond scratch memory. Nor may the
// number of threads: a layer that cuts one sum differently for another thread count, or hands
// a block to a loop that adds up otherwise (a short block through a library's loop for
// leftover rows), makes a network's answer depend on the threads it was given. The products on
// OpenBLAS are cut only where one call gives the same bits (gemv_row_block and gemm_row_block
// in ops/blas.h); the test ThreadCount.SameBitsOnEveryThreadCount holds every instruction set
// to the one-thread bits on the conformance networks.
//
// The detector's ThreadRunner (haar/detector.h) and the scoring pass's TaskPool keep the same
// contract for their own work (a piece that throws skips the rest, the first exception reaches
// the caller after the others end); nn/ shares no code with them because it needs nothing of
// ours (CONTRIBUTING.md, "Layers").
#pragma once

#include <algorithm>
#include <functional>

namespace nn::ops {

// Runs body(0) ... body(count - 1), each exactly once, on at most num_threads threads; returns
// when all have finished. May be called from many threads at once, and from inside a body
// (the nested call then runs on its own thread). When a piece throws, on whichever thread, the
// pieces not yet started are skipped and the first exception is rethrown here once the
// others have finished.
void parallel_run(int count, int num_threads, const std::function<void(int)>& body);

template <class Body> void parallel_for(int count, int num_threads, const Body& body)
{
    const int threads = std::min(num_threads, count);
    if (threads <= 1) {
        for (int i = 0; i < count; i++)
            body(i);
        return;
    }
    parallel_run(count, threads, std::function<void(int)>(std::cref(body)));
}

// Threads worth using for `work` multiply-adds (or comparable steps): each thread should get at
// least a few microseconds of work, or waking it costs more than it saves. With the pool's
// workers already spinning between the layers of a run, a finer split pays: 256 K per thread
// ran efficientnet_b0 and mobilenet_v2 10-20 % faster at 4 threads than 1 M, for about the same
// CPU time; 4 M left their small layers on one thread, up to a third slower.
inline int threads_for(double work, int num_threads)
{
    constexpr double min_work_per_thread = 256.0 * 1024.0;
    const double useful = work / min_work_per_thread;
    if (useful < 2.0)
        return 1;
    return std::max(1, std::min(num_threads, int(useful)));
}

// Splits [0, total) into `parts` nearly equal ranges; returns the bounds of range `index`.
inline void split_range(int total, int parts, int index, int& begin, int& end)
{
    const int base = total / parts;
    const int extra = total % parts;
    begin = index * base + std::min(index, extra);
    end = begin + base + (index < extra ? 1 : 0);
}

} // namespace nn::ops
