// OpenBLAS's own threads end when the program asks at its start, and the products still work
// afterwards, with one thread or several asking at once.
#include "nn/ops/blas.h"

#include <chrono>
#include <dirent.h>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Threads of this process, from /proc/self/task.
int thread_count()
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(tasks)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(tasks);
    return count;
}

// Whether this thread is soon the process's only one (within a few seconds).
bool only_this_thread_soon()
{
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (thread_count() == 1) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(BlasThreads, StoppedAtStartAndProductsStillRight)
{
    const int before = thread_count();
    ASSERT_GE(before, 1);
    if (std::thread::hardware_concurrency() > 1 && before == 1) {
        // OPENBLAS_NUM_THREADS=1, or a build of the library without threads.
        std::printf("OpenBLAS started no threads in this process; only the products are checked\n");
    }
    nn::ops::stop_blas_threads();
    // A joined thread can stay listed for a moment while the system tears it down.
    EXPECT_TRUE(only_this_thread_soon()) << before << " threads before, " << thread_count() << " now";

    // [1 2 3; 4 5 6] . [7 8; 9 10; 11 12] = [58 64; 139 154], by hand.
    const float a[] = {1, 2, 3, 4, 5, 6};
    const float b[] = {7, 8, 9, 10, 11, 12};
    const float expected[] = {58, 64, 139, 154};
    std::vector<std::thread> callers;
    std::vector<std::vector<float>> results(4, std::vector<float>(4, -1.f));
    for (std::vector<float>& c : results) {
        callers.emplace_back([&a, &b, &c] { nn::ops::sgemm(false, false, 2, 2, 3, a, 3, b, 2, c.data(), 2); });
    }
    for (std::thread& t : callers) {
        t.join();
    }
    for (const std::vector<float>& c : results) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(c[size_t(i)], expected[i]) << "element " << i;
        }
    }
    EXPECT_TRUE(only_this_thread_soon()) << "a product started OpenBLAS's threads again: " << thread_count();
}

} // namespace
