// The thread runner: every task exactly once per run, from one caller or several at once; a task
// that throws, on a worker or on the caller, reaches the caller and leaves the runner whole.
#include "haar/detector.h"

#include "tests/support/pool_throws.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Puts haar::ThreadRunner under load and counts what its tasks did. Each task adds to an atomic,
// and the counts are read right after run() returns, so the tests also require that run() waits
// for its last task. Runners are reused, after ordinary runs and after an exception, to show that
// nothing is left over from the run before.
struct Case
{
    int threads;
    int count;
};

// Test names and failure messages show the case, not the struct's bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.threads << " threads, " << c.count << " tasks";
}

class Runner : public ::testing::TestWithParam<Case>
{
};

TEST_P(Runner, RunsEveryTaskExactlyOnce)
{
    haar::ThreadRunner runner(GetParam().threads);
    // Many short runs on one runner would show a task lost or repeated between one run and the
    // next.
    for (int round = 0; round < 50; ++round) {
        std::vector<std::atomic<int>> runs(size_t(GetParam().count));
        runner.run(GetParam().count, [&runs](int i) { runs[size_t(i)].fetch_add(1); });
        for (int i = 0; i < GetParam().count; ++i) {
            ASSERT_EQ(runs[size_t(i)].load(), 1) << "task " << i << " in round " << round;
        }
    }
}

// Covers no tasks at all, a single thread, fewer tasks than threads, and many more tasks than
// threads.
INSTANTIATE_TEST_SUITE_P(Sizes, Runner,
                         ::testing::Values(Case{1, 0}, Case{1, 7}, Case{4, 1}, Case{4, 3}, Case{4, 100},
                                           Case{16, 1000}),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                             return std::to_string(param_info.param.threads) + "_threads_" +
                                    std::to_string(param_info.param.count) + "_tasks";
                         });

TEST(RunnerShared, CallsFromSeveralThreadsTakeTurns)
{
    haar::ThreadRunner runner(4);
    std::atomic<long> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; ++c) {
        callers.emplace_back([&runner, &total] {
            for (int round = 0; round < 100; ++round) {
                // Adds i + 1 so that task 0 counts too; one run adds 1 + 2 + ... + 10 = 55.
                runner.run(10, [&total](int i) { total.fetch_add(i + 1); });
            }
        });
    }
    for (std::thread& t : callers) {
        t.join();
    }
    // Three callers with 100 runs each make 16500; a lost or doubled task would change the sum.
    EXPECT_EQ(total.load(), 3L * 100 * 55);
}

class RunnerThrow : public ::testing::TestWithParam<pool_test::Thrower>
{
};

TEST_P(RunnerThrow, FirstExceptionReachesTheCallerAndTheRunnerStillWorks)
{
    haar::ThreadRunner runner(4);
    // A fatal failure inside the helper returns only from the helper, so this macro is what stops
    // the test.
    ASSERT_NO_FATAL_FAILURE(
        pool_test::expect_exception_reaches_caller(GetParam(), 20, [&runner](auto piece) { runner.run(64, piece); }));
    // The same runner, not a new one, must now do a complete run.
    std::vector<std::atomic<int>> runs(64);
    runner.run(64, [&runs](int i) { runs[size_t(i)].fetch_add(1); });
    for (const auto& count : runs) {
        EXPECT_EQ(count.load(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Where, RunnerThrow, ::testing::Values(pool_test::Thrower::worker, pool_test::Thrower::caller),
                         pool_test::thrower_name);

} // namespace
