// The scoring pass's pool: what a piece or a job throws, on a pool thread or on the caller,
// reaches the caller, and the pool goes on working.
#include "scoring/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Thrower
{
    worker,
    caller,
};

// Holds a piece on the side that does not throw until the other side has run one (or a few
// seconds passed, on a machine too busy to schedule it), so that both sides take part.
void wait_for(const std::atomic<bool>& flag)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
}

class TaskPoolThrow : public ::testing::TestWithParam<Thrower>
{
};

TEST_P(TaskPoolThrow, PieceExceptionReachesTheCallerAndThePoolStillWorks)
{
    scoring::TaskPool pool(4);
    const std::thread::id caller = std::this_thread::get_id();
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> thrower_ran{false};
        std::string caught;
        try {
            pool.run(64, [&](int) {
                const bool on_caller = std::this_thread::get_id() == caller;
                if ((GetParam() == Thrower::caller) != on_caller) {
                    wait_for(thrower_ran);
                    return;
                }
                thrower_ran = true;
                throw std::runtime_error(on_caller ? "caller" : "worker");
            });
        } catch (const std::runtime_error& error) {
            caught = error.what();
        }
        ASSERT_EQ(caught, GetParam() == Thrower::caller ? "caller" : "worker") << "round " << round;
    }
    std::vector<std::atomic<int>> runs(64);
    pool.run(64, [&runs](int i) { runs[size_t(i)].fetch_add(1); });
    for (const auto& count : runs) {
        EXPECT_EQ(count.load(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Where, TaskPoolThrow, ::testing::Values(Thrower::worker, Thrower::caller),
                         [](const ::testing::TestParamInfo<Thrower>& param_info) {
                             return std::string(param_info.param == Thrower::worker ? "on_a_worker" : "on_the_caller");
                         });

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

} // namespace
