// The worker pool behind parallel_run.
//
// Jobs are published in a list; idle workers pick any job that still has unclaimed pieces and
// is below its thread limit, and claim pieces with an atomic counter. The caller claims pieces
// too and then waits until all are done and no worker still holds the job, so the job (on the
// caller's stack) outlives every use. Workers spin briefly for new work before sleeping, so
// back-to-back layers do not pay a wake-up each.
#include "nn/ops/parallel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#define NN_PAUSE() _mm_pause()
#else
#define NN_PAUSE() std::this_thread::yield()
#endif

namespace nn::ops {

namespace {

struct Job
{
    const std::function<void(int)>* body = nullptr;
    int count = 0;
    int max_helpers = 0;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<int> helpers{0}; // workers that joined (only grows)
    std::atomic<int> active{0};  // workers inside the job right now
};

// Claims and runs pieces until none are left.
void work_on(Job& job)
{
    for (;;) {
        const int i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.count)
            return;
        (*job.body)(i);
        job.done.fetch_add(1, std::memory_order_release);
    }
}

class Pool
{
public:
    Pool()
    {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        workers_.reserve(n - 1);
        for (unsigned i = 0; i + 1 < n; i++)
            workers_.emplace_back([this] { worker_loop(); });
    }

    ~Pool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_)
            t.join();
    }

    void run(Job& job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(&job);
            generation_.fetch_add(1, std::memory_order_release);
        }
        if (job.max_helpers >= int(workers_.size()))
            wake_.notify_all();
        else
            for (int i = 0; i < job.max_helpers; i++)
                wake_.notify_one();

        work_on(job);
        // Every piece has been claimed; wait for those still running elsewhere.
        while (job.done.load(std::memory_order_acquire) < job.count)
            NN_PAUSE();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.remove(&job);
        }
        // A worker may have joined just before the removal: wait until it let go.
        while (job.active.load(std::memory_order_acquire) != 0)
            NN_PAUSE();
    }

private:
    // A job with unclaimed pieces and room for one more helper; registers the caller as active.
    Job* take_job()
    {
        for (Job* job : jobs_) {
            if (job->next.load(std::memory_order_relaxed) >= job->count)
                continue;
            if (job->helpers.fetch_add(1, std::memory_order_relaxed) >= job->max_helpers)
                continue;
            job->active.fetch_add(1, std::memory_order_acquire);
            return job;
        }
        return nullptr;
    }

    void worker_loop()
    {
        using Clock = std::chrono::steady_clock;
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || (job = take_job()) != nullptr; });
                if (stopping_ && !job)
                    return;
            }
            for (;;) {
                work_on(*job);
                job->active.fetch_sub(1, std::memory_order_release);
                // Look for the next job for a short while before going back to sleep.
                job = nullptr;
                const uint64_t seen = generation_.load(std::memory_order_acquire);
                const auto until = Clock::now() + std::chrono::microseconds(100);
                while (Clock::now() < until && generation_.load(std::memory_order_acquire) == seen)
                    for (int k = 0; k < 64; k++)
                        NN_PAUSE();
                std::lock_guard<std::mutex> lock(mutex_);
                job = take_job();
                if (!job)
                    break;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::list<Job*> jobs_;
    std::atomic<uint64_t> generation_{0};
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

Pool& pool()
{
    static Pool instance;
    return instance;
}

// Set while a thread runs pieces of a job, so that a nested call stays on that thread.
thread_local bool inside_job = false;

} // namespace

void parallel_run(int count, int num_threads, const std::function<void(int)>& body)
{
    if (count <= 0)
        return;
    if (num_threads <= 1 || count == 1 || inside_job) {
        for (int i = 0; i < count; i++)
            body(i);
        return;
    }
    const std::function<void(int)> marked = [&body](int i) {
        const bool outer = inside_job;
        inside_job = true;
        body(i);
        inside_job = outer;
    };
    Job job;
    job.body = &marked;
    job.count = count;
    job.max_helpers = std::min(num_threads, count) - 1;
    pool().run(job);
}

} // namespace nn::ops
