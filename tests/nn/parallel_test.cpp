// Tests of the layers' thread pool: every piece runs exactly once, also with several callers
// at once and with calls nested inside a piece.
#include "nn/ops/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(ParallelFor, RunsEveryPieceOnce)
{
    for (int threads : {1, 2, 4, 16, 64})
        for (int count : {0, 1, 2, 7, 100, 1000}) {
            std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
            nn::ops::parallel_for(count, threads, [&](int i) { hits[size_t(i)]++; });
            for (int i = 0; i < count; i++)
                EXPECT_EQ(hits[size_t(i)].load(), 1) << "threads " << threads << " count " << count << " piece " << i;
        }
}

TEST(ParallelFor, ConcurrentAndNestedCallsComplete)
{
    std::atomic<int> errors{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; c++)
        callers.emplace_back([&, c] {
            for (int iter = 0; iter < 500; iter++) {
                const int n = 1 + (iter * 7 + c) % 50;
                std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
                nn::ops::parallel_for(n, 1 + iter % 8, [&](int i) {
                    hits[size_t(i)]++;
                    if (i == 0) {
                        std::atomic<int> inner{0};
                        nn::ops::parallel_for(3, 4, [&](int) { inner++; });
                        if (inner != 3)
                            errors++;
                    }
                });
                for (const auto& h : hits)
                    if (h != 1)
                        errors++;
            }
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(errors.load(), 0);
}

// More callers at once than the pool has job slots: the extra ones run their pieces alone,
// and every call still completes with each piece run once.
TEST(ParallelFor, ManyMoreCallersThanSlotsComplete)
{
    std::atomic<int> errors{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 48; c++)
        callers.emplace_back([&] {
            for (int iter = 0; iter < 200; iter++) {
                std::vector<std::atomic<int>> hits(64);
                nn::ops::parallel_for(64, 16, [&](int i) { hits[size_t(i)]++; });
                for (const auto& h : hits)
                    if (h != 1)
                        errors++;
            }
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(errors.load(), 0);
}

TEST(ThreadsFor, SmallWorkStaysOnOneThread)
{
    EXPECT_EQ(nn::ops::threads_for(1000, 16), 1);
    EXPECT_EQ(nn::ops::threads_for(1e9, 16), 16);
    EXPECT_EQ(nn::ops::threads_for(1e9, 1), 1);
}

} // namespace
