// The simple thread runner for the command-line tool and the tests.
#include "haar/detector.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace haar {

ThreadRunner::ThreadRunner(int threads) : threads_(std::max(1, threads)) {}

void ThreadRunner::run(int count, const std::function<void(int)>& task)
{
    // Tasks are claimed in index order, so the detector's largest-first order is kept.
    std::atomic<int> next{0};
    auto work = [&next, count, &task] {
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            task(i);
        }
    };
    const int helpers = std::min(threads_, count) - 1;
    std::vector<std::thread> threads;
    threads.reserve(size_t(std::max(helpers, 0)));
    for (int i = 0; i < helpers; ++i) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& t : threads) {
        t.join();
    }
}

} // namespace haar
