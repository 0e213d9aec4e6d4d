// The worker pool behind parallel_run.
//
// A caller publishes its job in one of a fixed set of slots and bumps a generation counter;
// workers that spin on the counter find the job without taking any lock, claim pieces with an
// atomic counter, and the caller claims pieces too. Only a worker that has found nothing to do
// for a while goes to sleep on a condition variable, and a caller takes the mutex only when some
// worker sleeps. A mutex on the common path would make every job a lock convoy of all workers,
// and on a machine whose CPUs are shared with other programs the holder is sometimes descheduled
// while the others wait.
//
// The job itself lives on the caller's stack. A worker announces itself in the slot's user
// count before it reads the slot's job pointer, and the caller clears the pointer and waits for
// the count to drop to zero before it returns, so no worker touches a job that is gone.
//
// A piece that throws (the bodies allocate, so bad_alloc can happen on any of them) is caught
// where it ran, worker or caller alike: the first exception is kept in the job, the pieces not
// yet started are skipped, the slot is released as after any job, and the caller rethrows. An
// exception must never leave a worker (std::terminate) nor skip the slot's release (workers
// would later read a job that is gone).
#include "nn/ops/parallel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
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
    std::atomic<int> helpers{0}; // workers that asked to join (only grows)
    // Set once, by the first piece that throws; `error` is written before `done` counts that
    // piece, so the caller reads it after its acquire of `done`.
    std::atomic<bool> failed{false};
    std::exception_ptr error;
};

// Claims and runs pieces until none are left; once a piece has thrown, the rest are counted
// without running.
void work_on(Job& job)
{
    for (;;) {
        const int i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.count)
            return;
        if (!job.failed.load(std::memory_order_relaxed)) {
            try {
                (*job.body)(i);
            } catch (...) {
                bool expected = false;
                if (job.failed.compare_exchange_strong(expected, true, std::memory_order_relaxed))
                    job.error = std::current_exception();
            }
        }
        job.done.fetch_add(1, std::memory_order_release);
    }
}

struct alignas(64) Slot
{
    std::atomic<bool> taken{false}; // owned by a caller
    std::atomic<Job*> job{nullptr};
    std::atomic<int> users{0}; // workers that may be reading `job`
};

class Pool
{
public:
    // More callers at once than slots run their jobs on their own threads.
    static constexpr int slot_count = 32;
    // How long an idle worker keeps looking for work before it sleeps: long enough to bridge
    // the gap between the layers of one run (and layers too small to share out), short enough
    // not to burn a processor between runs. 30 and 100 us cost less CPU time but let workers
    // fall asleep within a run, and waking them made efficientnet_b0 10-20 % slower.
    static constexpr auto spin_time = std::chrono::microseconds(300);
    // Pauses a caller spends waiting for the last pieces before it yields (some tens of
    // microseconds).
    static constexpr int caller_spins = 2048;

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

    // Runs the job with the pool's help; false when every slot is in use (the caller then runs
    // the job alone). The first exception of a piece is left in job.error.
    bool run(Job& job)
    {
        Slot* slot = nullptr;
        for (Slot& s : slots_) {
            bool expected = false;
            if (!s.taken.load(std::memory_order_relaxed) &&
                s.taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
                slot = &s;
                break;
            }
        }
        if (!slot)
            return false;

        // The most helpers any job has asked for: a small layer between two large ones must
        // not send the workers the next one needs to sleep.
        for (int w = wanted_.load(std::memory_order_relaxed);
             w < job.max_helpers && !wanted_.compare_exchange_weak(w, job.max_helpers, std::memory_order_relaxed);) {
        }
        slot->job.store(&job, std::memory_order_seq_cst);
        generation_.fetch_add(1, std::memory_order_seq_cst);
        const int sleeping = sleepers_.load(std::memory_order_seq_cst);
        // Workers that are spinning find the job by themselves; wake only as many sleepers as
        // the job still lacks. Each wake is a system call on this thread's path, and a woken
        // worker the job has no use for burns a processor for nothing.
        const int missing = job.max_helpers - spinning_.load(std::memory_order_seq_cst);
        if (sleeping > 0 && missing > 0) {
            // Taking the mutex orders this notification after the sleeper's check of the
            // generation, so it cannot be lost.
            std::lock_guard<std::mutex> lock(mutex_);
            if (missing >= sleeping)
                wake_.notify_all();
            else
                for (int i = 0; i < missing; i++)
                    wake_.notify_one();
        }

        work_on(job);
        // Every piece has been claimed; wait for those still running elsewhere. A piece that
        // takes long is most often one whose thread the system has descheduled (the machine
        // is busy with other work): after a short spin, give the processor away, perhaps to
        // that very thread, rather than burn it.
        for (int spins = 0; job.done.load(std::memory_order_acquire) < job.count; spins++) {
            if (spins < caller_spins)
                NN_PAUSE();
            else
                std::this_thread::yield();
        }
        slot->job.store(nullptr, std::memory_order_seq_cst);
        // A worker may have read the pointer just before it was cleared: wait until it let go.
        while (slot->users.load(std::memory_order_seq_cst) != 0)
            NN_PAUSE();
        slot->taken.store(false, std::memory_order_release);
        return true;
    }

private:
    // Joins one job with unclaimed pieces and room for a helper; false when there is none.
    bool help_once()
    {
        for (Slot& s : slots_) {
            if (s.job.load(std::memory_order_relaxed) == nullptr)
                continue;
            s.users.fetch_add(1, std::memory_order_seq_cst);
            Job* job = s.job.load(std::memory_order_seq_cst);
            bool worked = false;
            if (job && job->next.load(std::memory_order_relaxed) < job->count &&
                job->helpers.fetch_add(1, std::memory_order_relaxed) < job->max_helpers) {
                work_on(*job);
                worked = true;
            }
            s.users.fetch_sub(1, std::memory_order_seq_cst);
            if (worked)
                return true;
        }
        return false;
    }

    void worker_loop()
    {
        using Clock = std::chrono::steady_clock;
        for (;;) {
            const uint64_t seen = generation_.load(std::memory_order_seq_cst);
            if (help_once())
                continue;
            // Nothing to do: watch the generation for a while, then sleep until it changes. Only
            // as many workers spin as a job has ever asked for: the others would find nothing
            // when the next one comes, and spinning they take processors from the threads that
            // do the work (and from other programs).
            bool changed = false;
            if (spinning_.fetch_add(1, std::memory_order_seq_cst) < wanted_.load(std::memory_order_relaxed)) {
                const auto until = Clock::now() + spin_time;
                while (!changed) {
                    for (int k = 0; k < 16 && !changed; k++) {
                        NN_PAUSE();
                        changed = generation_.load(std::memory_order_relaxed) != seen;
                    }
                    if (!changed && Clock::now() >= until)
                        break;
                }
            }
            spinning_.fetch_sub(1, std::memory_order_seq_cst);
            if (changed)
                continue;
            std::unique_lock<std::mutex> lock(mutex_);
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            wake_.wait(lock, [&] { return stopping_ || generation_.load(std::memory_order_seq_cst) != seen; });
            sleepers_.fetch_sub(1, std::memory_order_seq_cst);
            if (stopping_)
                return;
        }
    }

    Slot slots_[slot_count];
    std::atomic<uint64_t> generation_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<int> spinning_{0}; // workers watching the generation
    std::atomic<int> wanted_{0};   // the most helpers a job has asked for
    std::mutex mutex_;
    std::condition_variable wake_;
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
        // Restored also when the body throws: the thread may go on to other jobs.
        struct Mark
        {
            const bool outer = inside_job;
            Mark() { inside_job = true; }
            ~Mark() { inside_job = outer; }
        } mark;
        body(i);
    };
    Job job;
    job.body = &marked;
    job.count = count;
    job.max_helpers = std::min(num_threads, count) - 1;
    if (!pool().run(job)) {
        for (int i = 0; i < count; i++)
            body(i);
        return;
    }
    if (job.error)
        std::rethrow_exception(job.error);
}

} // namespace nn::ops
