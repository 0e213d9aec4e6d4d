// The thread runner of the command-line tool and the tests: a small fixed pool.
//
// A task that throws (the detector allocates per band, so bad_alloc is possible) is caught
// where it ran: an exception leaving a worker's thread function would end the process, and one
// leaving the caller's share would skip the wait for the workers, which still hold the task.
// The first exception is kept, the tasks not yet claimed are given up, and run() rethrows it
// once every worker has let go of the task.
#include "haar/detector.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace haar {

struct ThreadRunner::Pool
{
    std::mutex turn; // one run() at a time
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    // Guarded by `mutex`: the current run (task is null between runs, so a worker that wakes
    // late cannot join a finished one), how many workers are inside it, and shutdown.
    const std::function<void(int)>* task = nullptr;
    int count = 0;
    std::uint64_t generation = 0;
    int busy = 0;
    bool stop = false;
    // Tasks are claimed in index order, which keeps the detector's largest-first order.
    std::atomic<int> next{0};
    // Guarded by `mutex`: the first exception of the current run.
    std::exception_ptr error;
    std::vector<std::thread> workers;

    void claim(const std::function<void(int)>& run_task, int n)
    {
        for (int i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
            try {
                run_task(i);
            } catch (...) {
                next.store(n); // nobody starts another task of this run
                std::lock_guard<std::mutex> lock(mutex);
                if (!error) {
                    error = std::current_exception();
                }
            }
        }
    }

    void work()
    {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stop || generation != seen; });
            if (stop) {
                return;
            }
            seen = generation;
            if (task == nullptr) {
                continue;
            }
            const std::function<void(int)>& current = *task;
            const int n = count;
            ++busy;
            lock.unlock();
            claim(current, n);
            lock.lock();
            if (--busy == 0) {
                idle.notify_all();
            }
        }
    }
};

ThreadRunner::ThreadRunner(int threads) : threads_(std::max(1, threads)), pool_(std::make_unique<Pool>())
{
    for (int i = 1; i < threads_; ++i) {
        pool_->workers.emplace_back([pool = pool_.get()] { pool->work(); });
    }
}

ThreadRunner::~ThreadRunner()
{
    {
        std::lock_guard<std::mutex> lock(pool_->mutex);
        pool_->stop = true;
    }
    pool_->wake.notify_all();
    for (std::thread& t : pool_->workers) {
        t.join();
    }
}

void ThreadRunner::run(int count, const std::function<void(int)>& task)
{
    std::lock_guard<std::mutex> turn(pool_->turn);
    if (pool_->workers.empty() || count <= 1) {
        for (int i = 0; i < count; ++i) {
            task(i);
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(pool_->mutex);
        pool_->task = &task;
        pool_->count = count;
        pool_->next.store(0);
        pool_->error = nullptr;
        ++pool_->generation;
    }
    pool_->wake.notify_all();
    pool_->claim(task, count);
    std::unique_lock<std::mutex> lock(pool_->mutex);
    pool_->task = nullptr;
    pool_->idle.wait(lock, [&] { return pool_->busy == 0; });
    if (pool_->error) {
        std::rethrow_exception(std::exchange(pool_->error, nullptr));
    }
}

} // namespace haar
