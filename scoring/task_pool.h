// The pool the scoring pass runs on: whole photos as jobs, and the pieces of one photo's face
// detection spread over whichever threads are idle. It is the detector's TaskRunner, so one
// pool serves both; the runtime's pool (nn/ops/parallel.h) keeps the same contract apart
// because nn/ needs nothing of ours (CONTRIBUTING.md, "Layers"). Threads with nothing to do can
// also be lent to the network of the one photo left in hand (a folder of one photo, the last of a
// folder), which runs on the runtime's pool, so it uses the cores the pool does not.
#pragma once

#include "scoring/task_runner.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace scoring {

// Threads with nothing to do, lent for a while to work that runs on threads of its own. Borrowing
// only counts them: a lent thread still takes a job that comes, so lending never holds up the
// pool's own work; it keeps two borrowers from counting the same idle threads.
class IdleThreads
{
public:
    virtual ~IdleThreads() = default;
    // Up to `most` threads that are idle now and lent to nobody else; 0 when there are none.
    virtual int borrow(int most) = 0;
    // Ends a loan of `count` threads.
    virtual void give_back(int count) = 0;
};

// Borrows idle threads for the length of a scope; none without a lender.
class ThreadLoan
{
public:
    ThreadLoan(IdleThreads* lender, int most) : lender_(lender), count_(lender != nullptr ? lender->borrow(most) : 0) {}
    ~ThreadLoan()
    {
        if (lender_ != nullptr && count_ > 0) {
            lender_->give_back(count_);
        }
    }
    ThreadLoan(const ThreadLoan&) = delete;
    ThreadLoan& operator=(const ThreadLoan&) = delete;

    int count() const { return count_; }

private:
    IdleThreads* lender_;
    int count_;
};

class TaskPool : public TaskRunner, public IdleThreads
{
public:
    explicit TaskPool(int threads);
    // Jobs not yet started are dropped; running ones are finished first (they are expected to
    // have been told to stop by their owner).
    ~TaskPool() override;

    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    int thread_count() const { return static_cast<int>(threads_.size()); }

    // Queues a job; jobs start in the order they were submitted. What the job throws is caught
    // on the pool thread and kept in the returned future, whose get() rethrows it on the
    // caller; the pool thread goes on with the next job. A job dropped by the destructor
    // leaves its future broken (std::future_error).
    std::future<void> submit(std::function<void()> job);

    // Runs task(0) .. task(count - 1) and returns when all are done. The calling thread works
    // on them too, and idle pool threads pick pieces before starting new jobs, so a large
    // photo's detection does not wait behind the rest of the folder. Safe to call from any
    // thread, pool threads included, and from several at once. An exception thrown by a piece
    // is rethrown here after the other pieces finished.
    void run(int count, const std::function<void(int)>& task) override;

    // Idle: waiting for work with no job queued for it and not lent already. Lent only while at
    // most one job runs (the borrower's own): the runtime's helpers spin a while after each
    // layer, which costs the detections of other photos in hand more than the network gains
    // (measured on the 25 shared photos), while the last photo has the machine to itself.
    int borrow(int most) override;
    void give_back(int count) override;

private:
    struct Batch
    {
        const std::function<void(int)>* task = nullptr;
        int count = 0;
        int next = 0;      // first piece nobody has claimed
        int remaining = 0; // pieces not yet finished
        std::exception_ptr error;
    };

    void work();
    // Runs one claimed piece; called with `lock` held, returns with it held.
    void run_piece(Batch& batch, int index, std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable piece_done_;
    std::deque<std::packaged_task<void()>> jobs_;
    std::deque<Batch*> open_batches_; // batches with unclaimed pieces
    bool stopping_ = false;
    int waiting_ = 0; // pool threads waiting for work
    int lent_ = 0;    // idle threads lent (IdleThreads)
    int running_ = 0; // jobs being run
    std::vector<std::thread> threads_;
};

} // namespace scoring
