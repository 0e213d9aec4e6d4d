// The scoring pass's pool: what a piece or a job throws, on a pool thread or on the caller,
// reaches the caller, and the pool goes on working.
#include "scoring/task_pool.h"

#include "tests/support/pool_throws.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class TaskPoolThrow : public ::testing::TestWithParam<pool_test::Thrower>
{
};

TEST_P(TaskPoolThrow, PieceExceptionReachesTheCallerAndThePoolStillWorks)
{
    scoring::TaskPool pool(4);
    ASSERT_NO_FATAL_FAILURE(
        pool_test::expect_exception_reaches_caller(GetParam(), 20, [&pool](auto piece) { pool.run(64, piece); }));
    std::vector<std::atomic<int>> runs(64);
    pool.run(64, [&runs](int i) { runs[size_t(i)].fetch_add(1); });
    for (const auto& count : runs) {
        EXPECT_EQ(count.load(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Where, TaskPoolThrow,
                         ::testing::Values(pool_test::Thrower::worker, pool_test::Thrower::caller),
                         pool_test::thrower_name);

// A job has no caller waiting inside the pool: its exception travels in its future, and the
// pool thread that ran it takes the next job.
TEST(TaskPoolJobs, JobExceptionIsKeptForTheSubmitterAndTheNextJobRuns)
{
    scoring::TaskPool pool(1);
    std::future<void> failed = pool.submit([] { throw std::runtime_error("job"); });
    std::atomic<bool> ran{false};
    std::future<void> next = pool.submit([&ran] { ran = true; });
    ASSERT_EQ(next.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    next.get();
    EXPECT_TRUE(ran.load());
    try {
        failed.get();
        ADD_FAILURE() << "the job's exception was lost";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "job");
    }
}

// Only threads that wait for work are lent, each to one borrower at a time, and only while at most
// one job runs; a lent thread still takes the next job, so a loan never holds up the pool.
TEST(TaskPoolLoans, LendsIdleThreadsOnceAndStillRunsJobs)
{
    scoring::TaskPool pool(3);
    // The threads start waiting soon after the pool is made; until then fewer are idle.
    int lent = 0;
    for (int tries = 0; tries < 60000 && lent < 3; ++tries) {
        pool.give_back(lent);
        lent = pool.borrow(8);
        if (lent < 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_EQ(lent, 3);
    EXPECT_EQ(pool.borrow(8), 0);

    std::future<void> job = pool.submit([] {});
    ASSERT_EQ(job.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    job.get();
    pool.give_back(lent);

    // A thread busy with a job is not idle.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> started{false};
    std::future<void> busy = pool.submit([&started, released] {
        started = true;
        released.wait();
    });
    while (!started.load()) {
        std::this_thread::yield();
    }
    const int idle = pool.borrow(8);
    EXPECT_LE(idle, 2);
    pool.give_back(idle);

    // With a second photo running, nothing is lent.
    std::atomic<bool> second_started{false};
    std::future<void> second = pool.submit([&second_started, released] {
        second_started = true;
        released.wait();
    });
    while (!second_started.load()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(pool.borrow(8), 0);
    release.set_value();
    ASSERT_EQ(busy.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

} // namespace
