// The one way the layers split a loop over threads.
//
// A layer runs `count` independent pieces of work on at most `num_threads` threads (the
// extractor's option). With one thread everything stays on the calling thread, so many
// extractors can run side by side without sharing a thread pool.
#pragma once

#include <algorithm>

namespace nn::ops {

template <class Body> void parallel_for(int count, int num_threads, const Body& body)
{
    const int threads = std::min(num_threads, count);
    if (threads <= 1) {
        for (int i = 0; i < count; i++)
            body(i);
        return;
    }
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int i = 0; i < count; i++)
        body(i);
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
