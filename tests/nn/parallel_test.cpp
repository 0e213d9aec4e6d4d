// Tests of the layers' thread pool: every piece runs exactly once, also with several callers
// at once and with calls nested inside a piece; a thread stalled in a piece holds up no other
// piece; a piece that throws, on a worker or on the caller, reaches the caller and leaves the
// pool whole.
#include "nn/ops/parallel.h"

#include "tests/support/pool_throws.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ParallelFor, RunsEveryPieceOnce)
{
    for (int threads : {1, 2, 4, 16, 64, 100})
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

// Each thread starts on a range of its own; one that stalls in a piece must hold up nothing but
// that piece: the others take the rest of its range.
TEST(ParallelFor, OthersFinishTheRangeOfAStalledThread)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one processor: the pool has no workers to stall";
    constexpr int count = 64;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::atomic<int>> hits(count);
    std::atomic<int> finished{0};
    std::atomic<bool> stalled{false};
    std::atomic<bool> others_finished{false};
    nn::ops::parallel_for(count, 4, [&](int i) {
        bool first = false;
        if (std::this_thread::get_id() == caller) {
            // Until a worker holds a piece (or a few seconds passed on a machine too busy to
            // schedule one), so that the caller does not run every piece before any worker starts.
            pool_test::wait_for(stalled);
        } else if (stalled.compare_exchange_strong(first, true)) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (finished.load() < count - 1 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            others_finished = finished.load() == count - 1;
        }
        hits[size_t(i)]++;
        finished++;
    });
    EXPECT_TRUE(stalled.load()) << "no worker ran a piece";
    EXPECT_TRUE(others_finished.load()) << "the pieces left in the stalled worker's range waited for it";
    for (const auto& h : hits)
        EXPECT_EQ(h.load(), 1);
}

TEST(ThreadsFor, SmallWorkStaysOnOneThread)
{
    EXPECT_EQ(nn::ops::threads_for(1000, 16), 1);
    EXPECT_EQ(nn::ops::threads_for(1e9, 16), 16);
    EXPECT_EQ(nn::ops::threads_for(1e9, 1), 1);
}

class ParallelThrow : public ::testing::TestWithParam<pool_test::Thrower>
{
};

// More rounds than the pool has job slots: a slot kept by a failed job would leave the last
// calls without helpers, and a job left in a slot would be read by a worker after it is gone.
TEST_P(ParallelThrow, FirstExceptionReachesTheCallerAndThePoolStillHelps)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one processor: the pool has no workers to throw on";
    ASSERT_NO_FATAL_FAILURE(pool_test::expect_exception_reaches_caller(
        GetParam(), 100, [](auto piece) { nn::ops::parallel_for(64, 4, piece); }));
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> worker_ran{false};
    std::vector<std::atomic<int>> hits(64);
    nn::ops::parallel_for(64, 4, [&](int i) {
        if (std::this_thread::get_id() != caller)
            worker_ran = true;
        else
            pool_test::wait_for(worker_ran);
        hits[size_t(i)]++;
    });
    EXPECT_TRUE(worker_ran.load()) << "no worker helped after the failed jobs";
    for (const auto& h : hits)
        EXPECT_EQ(h.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Where, ParallelThrow,
                         ::testing::Values(pool_test::Thrower::worker, pool_test::Thrower::caller),
                         pool_test::thrower_name);

} // namespace
