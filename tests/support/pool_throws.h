// The exception barrier every thread pool of the program must keep: a piece that throws, on one
// of the pool's threads or on the caller, ends the call with that exception on the caller, and
// the pool goes on working. One check for the layers' pool, the detector's runner and the
// scoring pool, each calling it with its own way of running 64 pieces.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace pool_test {

enum class Thrower
{
    worker,
    caller,
};

inline void PrintTo(Thrower thrower, std::ostream* os)
{
    *os << (thrower == Thrower::worker ? "on_a_worker" : "on_the_caller");
}

inline std::string thrower_name(const ::testing::TestParamInfo<Thrower>& param_info)
{
    return param_info.param == Thrower::worker ? "on_a_worker" : "on_the_caller";
}

// Holds a piece on the side that does not throw until the other side has run one (or a few
// seconds passed, on a machine too busy to schedule it), so that both sides take part.
inline void wait_for(const std::atomic<bool>& flag)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
}

// `run_64(piece)` runs piece(0) ... piece(63) on the pool from this thread. Over `rounds` calls
// (more than the pool has job slots, so a slot kept by a failed call would show), the piece
// throws on the `thrower` side; the exception must reach the caller every time.
template <typename Run64> void expect_exception_reaches_caller(Thrower thrower, int rounds, Run64 run_64)
{
    const std::thread::id caller = std::this_thread::get_id();
    for (int round = 0; round < rounds; ++round) {
        std::atomic<bool> thrower_ran{false};
        std::string caught;
        try {
            run_64([&](int) {
                const bool on_caller = std::this_thread::get_id() == caller;
                if ((thrower == Thrower::caller) != on_caller) {
                    wait_for(thrower_ran);
                    return;
                }
                thrower_ran = true;
                throw std::runtime_error(on_caller ? "caller" : "worker");
            });
        } catch (const std::runtime_error& error) {
            caught = error.what();
        }
        ASSERT_EQ(caught, thrower == Thrower::caller ? "caller" : "worker") << "round " << round;
    }
}

} // namespace pool_test
