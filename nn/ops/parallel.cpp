// The worker pool behind parallel_run.
//
// A caller publishes its job in one of a fixed set of slots and bumps a generation counter;
// workers that spin on the counter find the job without taking any lock, claim pieces from
// per-participant ranges (see Job), and the caller claims pieces too. Only a worker that has
// found nothing to do for a while goes to sleep, on its own condition variable, and a caller
// takes a worker's mutex only to wake that worker, one the job asks for. A mutex on the common
// path would make every job a lock convoy of all workers, and on a machine whose CPUs are
// shared with other programs the holder is sometimes descheduled while the others wait.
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
#include <memory>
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

// Every participant of a job has an index: the caller 0, each helper one of 1 .. max_helpers.
// The pieces are cut into one contiguous range per participant, and each takes its own range
// from the front before it takes pieces from the back of the others'. A worker keeps the same
// index from job to job (see Pool::help_once), so where consecutive layers split their tensors
// alike it works on the same part again, still in its core's cache, and the threads claim
// pieces on cache lines of their own. With one shared counter handed out in arrival order, the
// parts moved between cores from layer to layer and every claim was a transfer of one line:
// efficientnet_b0 at 4 threads ran a quarter faster with the ranges, resnet18 6 %.
constexpr int max_ranges = 64;

struct alignas(64) Range
{
    // The next piece from the front (low half) and the end of what is left (high half).
    std::atomic<uint64_t> bounds{0};

    void set(int begin, int end) { bounds.store(uint64_t(uint32_t(begin)) | uint64_t(uint32_t(end)) << 32); }

    // The first piece left for the owner, the last one for a thief; -1 when none is left.
    int take(bool from_front)
    {
        uint64_t b = bounds.load(std::memory_order_relaxed);
        for (;;) {
            const uint32_t lo = uint32_t(b);
            const uint32_t hi = uint32_t(b >> 32);
            if (lo >= hi)
                return -1;
            const uint64_t next = from_front ? b + 1 : (b & 0xffffffffu) | uint64_t(hi - 1) << 32;
            if (bounds.compare_exchange_weak(b, next, std::memory_order_relaxed))
                return int(from_front ? lo : hi - 1);
        }
    }

    bool left() const
    {
        const uint64_t b = bounds.load(std::memory_order_relaxed);
        return uint32_t(b) < uint32_t(b >> 32);
    }
};

struct Job
{
    const std::function<void(int)>* body = nullptr;
    int count = 0;
    int max_helpers = 0;
    int ranges = 0;
    std::atomic<uint64_t> members{1}; // bit p: index p taken (bit 0, the caller, from the start)
    // Pieces finished, each participant adding its own once it finds none left to take.
    alignas(64) std::atomic<int> done{0};
    // Set once, by the first piece that throws; `error` is written before `done` counts that
    // piece, so the caller reads it after its acquire of `done`.
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    Range range[max_ranges];

    void cut()
    {
        for (int r = 0; r < ranges; r++) {
            int begin, end;
            split_range(count, ranges, r, begin, end);
            range[r].set(begin, end);
        }
    }

    bool pieces_left() const
    {
        for (int r = 0; r < ranges; r++)
            if (range[r].left())
                return true;
        return false;
    }

    // A free index for a helper, `preferred` when it is free, and marks it taken; -1 when the
    // job has all the helpers it asked for.
    int join(int preferred)
    {
        uint64_t m = members.load(std::memory_order_relaxed);
        for (;;) {
            int index = -1;
            if (preferred >= 1 && preferred <= max_helpers && !(m >> preferred & 1))
                index = preferred;
            else
                for (int p = 1; p <= max_helpers && index < 0; p++)
                    if (!(m >> p & 1))
                        index = p;
            if (index < 0)
                return -1;
            if (members.compare_exchange_weak(m, m | uint64_t(1) << index, std::memory_order_relaxed))
                return index;
        }
    }
};

// Runs pieces as participant `index` until none is left to take: its own range first, then
// the others' from their ends; once a piece has thrown, the rest are counted without running.
void work_on(Job& job, int index)
{
    int finished = 0;
    auto run = [&](int i) {
        if (!job.failed.load(std::memory_order_relaxed)) {
            try {
                (*job.body)(i);
            } catch (...) {
                bool expected = false;
                if (job.failed.compare_exchange_strong(expected, true, std::memory_order_relaxed))
                    job.error = std::current_exception();
            }
        }
        finished++;
    };
    const int own = index % job.ranges;
    for (int i; (i = job.range[own].take(index < job.ranges)) >= 0;)
        run(i);
    for (int k = 1; k < job.ranges; k++) {
        Range& other = job.range[(own + k) % job.ranges];
        for (int i; (i = other.take(false)) >= 0;)
            run(i);
    }
    if (finished > 0)
        job.done.fetch_add(finished, std::memory_order_release);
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
            workers_.push_back(std::make_unique<Worker>());
        for (unsigned i = 0; i + 1 < n; i++)
            workers_[i]->thread = std::thread([this, i] { worker_loop(int(i)); });
    }

    ~Pool()
    {
        stopping_.store(true, std::memory_order_seq_cst);
        for (auto& w : workers_) {
            {
                std::lock_guard<std::mutex> lock(w->mutex);
            }
            w->wake.notify_one();
        }
        for (auto& w : workers_)
            w->thread.join();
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
        // The first workers are the ones the job asks for by index: those spinning or looking
        // for work find it by themselves, those asleep are woken, those busy with another
        // caller's job are replaced by the next ones. Each wake is a system call on this
        // thread's path (some 10 us here), and a woken worker the job has no use for burns a
        // processor for nothing, or takes the index of one that was on its way.
        int needed = job.max_helpers;
        for (size_t i = 0; i < workers_.size() && needed > 0; i++) {
            Worker& w = *workers_[i];
            const int state = w.state.load(std::memory_order_seq_cst);
            if (state == Worker::spinning || state == Worker::looking) {
                needed--;
            } else if (state == Worker::sleeping) {
                // Taking the mutex orders this notification after the sleeper's check of the
                // generation, so it cannot be lost.
                {
                    std::lock_guard<std::mutex> lock(w.mutex);
                }
                w.wake.notify_one();
                needed--;
            }
        }

        work_on(job, 0);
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
    struct alignas(64) Worker
    {
        // A worker `looking` has read the generation and will see any job published after
        // that before it sleeps; one `busy` runs pieces of a job, not this caller's (the
        // caller's last job released its slot only once every worker had left it).
        enum State
        {
            looking,
            busy,
            spinning,
            sleeping
        };
        std::atomic<int> state{looking};
        std::mutex mutex;
        std::condition_variable wake;
        std::thread thread;
    };

    // Joins one job with pieces left and room for a helper; false when there is none. Worker
    // `id` asks for index id + 1, so the same workers take the same parts of every job.
    bool help_once(int id)
    {
        for (Slot& s : slots_) {
            if (s.job.load(std::memory_order_relaxed) == nullptr)
                continue;
            s.users.fetch_add(1, std::memory_order_seq_cst);
            Job* job = s.job.load(std::memory_order_seq_cst);
            bool worked = false;
            if (job && job->pieces_left()) {
                const int index = job->join(id + 1);
                if (index > 0) {
                    std::atomic<int>& state = workers_[size_t(id)]->state;
                    state.store(Worker::busy, std::memory_order_relaxed);
                    work_on(*job, index);
                    state.store(Worker::looking, std::memory_order_seq_cst);
                    worked = true;
                }
            }
            s.users.fetch_sub(1, std::memory_order_seq_cst);
            if (worked)
                return true;
        }
        return false;
    }

    void worker_loop(int id)
    {
        using Clock = std::chrono::steady_clock;
        Worker& me = *workers_[size_t(id)];
        for (;;) {
            const uint64_t seen = generation_.load(std::memory_order_seq_cst);
            if (help_once(id))
                continue;
            // Nothing to do: watch the generation for a while, then sleep until it changes. Only
            // as many workers spin as a job has ever asked for, the first ones, which are those
            // the jobs ask for by index: the others would find nothing when the next one comes,
            // and spinning they take processors from the threads that do the work (and from
            // other programs). A caller that reads `spinning` counts on this worker, which then
            // sees the new generation here or in the sleep's check.
            bool changed = false;
            if (id < wanted_.load(std::memory_order_relaxed)) {
                me.state.store(Worker::spinning, std::memory_order_seq_cst);
                const auto until = Clock::now() + spin_time;
                while (!changed) {
                    for (int k = 0; k < 16 && !changed; k++) {
                        NN_PAUSE();
                        changed = generation_.load(std::memory_order_seq_cst) != seen;
                    }
                    if (!changed && Clock::now() >= until)
                        break;
                }
            }
            if (!changed) {
                std::unique_lock<std::mutex> lock(me.mutex);
                me.state.store(Worker::sleeping, std::memory_order_seq_cst);
                me.wake.wait(lock, [&] {
                    return stopping_.load(std::memory_order_seq_cst) ||
                           generation_.load(std::memory_order_seq_cst) != seen;
                });
            }
            me.state.store(Worker::looking, std::memory_order_seq_cst);
            if (stopping_.load(std::memory_order_seq_cst))
                return;
        }
    }

    Slot slots_[slot_count];
    std::atomic<uint64_t> generation_{0};
    std::atomic<int> wanted_{0}; // the most helpers a job has asked for
    std::atomic<bool> stopping_{false};
    std::vector<std::unique_ptr<Worker>> workers_;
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
    job.max_helpers = std::min({num_threads, count, max_ranges}) - 1;
    job.ranges = job.max_helpers + 1;
    job.cut();
    if (!pool().run(job)) {
        for (int i = 0; i < count; i++)
            body(i);
        return;
    }
    if (job.error)
        std::rethrow_exception(job.error);
}

} // namespace nn::ops
