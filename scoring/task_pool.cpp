// A small work-sharing thread pool.
#include "scoring/task_pool.h"

#include <algorithm>

namespace scoring {

TaskPool::TaskPool(int threads)
{
    const int count = std::max(1, threads);
    threads_.reserve(count);
    for (int i = 0; i < count; ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

TaskPool::~TaskPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    work_ready_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

std::future<void> TaskPool::submit(std::function<void()> job)
{
    // The packaged task is the barrier: it catches what the job throws and keeps it for get().
    std::packaged_task<void()> task(std::move(job));
    std::future<void> result = task.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(task));
    }
    work_ready_.notify_one();
    return result;
}

void TaskPool::run(int count, const std::function<void(int)>& task)
{
    if (count <= 0) {
        return;
    }
    if (count == 1) {
        task(0);
        return;
    }
    Batch batch;
    batch.task = &task;
    batch.count = count;
    batch.remaining = count;
    std::unique_lock<std::mutex> lock(mutex_);
    open_batches_.push_back(&batch);
    work_ready_.notify_all();
    while (batch.next < batch.count) {
        run_piece(batch, batch.next, lock);
    }
    // Its last pieces are in other hands: rather than sit idle, help other photos' detections
    // (pieces are small, so this delays the own photo little).
    while (batch.remaining > 0) {
        if (!open_batches_.empty()) {
            Batch& other = *open_batches_.front();
            run_piece(other, other.next, lock);
        } else {
            piece_done_.wait(lock);
        }
    }
    if (batch.error) {
        std::rethrow_exception(batch.error);
    }
}

void TaskPool::run_piece(Batch& batch, int index, std::unique_lock<std::mutex>& lock)
{
    batch.next = index + 1;
    if (batch.next == batch.count) {
        open_batches_.erase(std::find(open_batches_.begin(), open_batches_.end(), &batch));
    }
    lock.unlock();
    std::exception_ptr error;
    try {
        (*batch.task)(index);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    if (error && !batch.error) {
        batch.error = error;
    }
    if (--batch.remaining == 0) {
        piece_done_.notify_all();
    }
}

int TaskPool::borrow(int most)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Threads about to take a queued job or a detection's pieces are not idle.
    const bool alone = running_ <= 1 && jobs_.empty() && open_batches_.empty();
    const int idle = alone ? waiting_ - lent_ : 0;
    const int count = std::clamp(idle, 0, std::max(0, most));
    lent_ += count;
    return count;
}

void TaskPool::give_back(int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lent_ -= count;
}

void TaskPool::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++waiting_;
        work_ready_.wait(lock, [this] { return stopping_ || !open_batches_.empty() || !jobs_.empty(); });
        --waiting_;
        // Pieces first: they belong to photos already in hand, which the pass is waiting for.
        if (!open_batches_.empty()) {
            Batch& batch = *open_batches_.front();
            run_piece(batch, batch.next, lock);
            continue;
        }
        if (stopping_) {
            return;
        }
        std::packaged_task<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
        lock.unlock();
        job();
        job = {}; // release what the job captured before taking the lock again
        lock.lock();
        --running_;
    }
}

} // namespace scoring
