// The ordered parallel pass over a folder listing.
//
// Entries a bounded number ahead of the one being reported are probed (file and header, no
// pixels) on the calling thread and handed to a pool in listing order while the memory they
// will take fits the budget beside the photos in flight; a photo too large for the room left
// waits, and smaller ones behind it may go first. Results are reported strictly in listing
// order from the calling thread.
// A pass that scores one photo at a time looks at the model files just before each photo,
// that is, just after the previous entry was reported. This pass looks at them at the same
// moment; photos already started with models that have since changed are started again, so
// every photo is scored with the models the one-at-a-time pass would have used.
#include "scoring/scoring_pass.h"

#include "files/file_path.h"
#include "platform/memory_release.h"
#include "scoring/folder_listing.h"
#include "scoring/image_decoding.h"
#include "scoring/memory_budget.h"
#include "scoring/messages.h"
#include "scoring/model_cache.h"
#include "scoring/photo_scoring.h"
#include "scoring/task_pool.h"

#include <QSet>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

namespace scoring {

namespace {

// One photo handed to the pool. `done` and `prediction` are written by the pool thread under
// the pass's mutex and read by the reporting thread under it.
struct PhotoJob
{
    std::shared_ptr<const Models> models;
    PhotoProbe probe;
    int64_t reserved = 0; // bytes of the budget this job holds until it finishes
    Frames frames;        // memory for its full-size pictures, left by an earlier photo or empty
    std::atomic<bool> cancel{false};
    bool done = false;
    Prediction prediction;
};

// The results of the pool's jobs and the memory they hold, under one mutex: the jobs in flight,
// each at its estimate, and the frames finished photos left for later ones (frames.h), at their
// size. The two together stay within the budget; kept frames give way first.
class Completion
{
public:
    Completion(int64_t budget, int most_kept) : budget_(budget), most_kept_(most_kept) {}

    // Records the job's result; its frames are kept when they fit the budget beside the jobs
    // still in flight, and freed otherwise.
    void finish(PhotoJob& job, Prediction prediction)
    {
        Frames frames = std::move(job.frames);
        Frames unwanted;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job.prediction = std::move(prediction);
            job.done = true;
            in_flight_ -= job.reserved;
            --jobs_in_flight_;
            ++finished_count_;
            if (!frames.empty() && int(kept_.size()) < most_kept_ &&
                in_flight_ + kept_bytes_ + frames.bytes() <= budget_) {
                kept_bytes_ += frames.bytes();
                kept_.push_back(std::move(frames));
            } else {
                unwanted = std::move(frames);
            }
        }
        finished_.notify_all();
    }

    // Takes `bytes` of the budget for a new job of `pixels` pixels when they fit beside the jobs
    // in flight and fewer than `most_jobs` are in flight. The job gets the kept frames that suit
    // it (the smallest that do), which its estimate covers; other kept frames are freed, the
    // oldest first, to make room.
    bool try_reserve(int64_t bytes, int64_t pixels, int most_jobs, Frames& frames)
    {
        std::vector<Frames> unwanted;
        std::lock_guard<std::mutex> lock(mutex_);
        if (jobs_in_flight_ >= most_jobs || in_flight_ + bytes > budget_) {
            return false;
        }
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->suits(pixels) && (best == kept_.end() || it->bytes() < best->bytes())) {
                best = it;
            }
        }
        if (best != kept_.end()) {
            kept_bytes_ -= best->bytes();
            frames = std::move(*best);
            kept_.erase(best);
        }
        while (in_flight_ + kept_bytes_ + bytes > budget_) {
            kept_bytes_ -= kept_.front().bytes();
            unwanted.push_back(std::move(kept_.front()));
            kept_.erase(kept_.begin());
        }
        in_flight_ += bytes;
        ++jobs_in_flight_;
        return true;
    }

    enum class Wait
    {
        done,    // `job` is done; `prediction` holds its result
        freed,   // another job finished since `seen`: budget may have come free
        stopped, // `stop` was set
    };

    // Waits for `job`, or for any job to finish after the `seen`-th. stop() of the worker only
    // sets the flag, so the wait looks at it a few times a second.
    Wait wait(const PhotoJob* job, int64_t& seen, const std::atomic<bool>& stop, Prediction& prediction)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (job != nullptr && job->done) {
                prediction = job->prediction;
                return Wait::done;
            }
            if (finished_count_ != seen) {
                seen = finished_count_;
                return Wait::freed;
            }
            if (stop.load()) {
                return Wait::stopped;
            }
            finished_.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

private:
    const int64_t budget_;
    const int most_kept_;
    std::mutex mutex_;
    std::vector<Frames> kept_;
    int64_t kept_bytes_ = 0;
    std::condition_variable finished_;
    int64_t in_flight_ = 0;
    int jobs_in_flight_ = 0;
    int64_t finished_count_ = 0;
};

// Where one listing entry stands.
struct Entry
{
    enum class State
    {
        untouched, // not looked at yet
        known,     // its result is known without the pool (rejected suffix, probe failure, ...)
        waiting,   // probed, waiting for room in the budget
        running,   // handed to the pool
    };
    State state = State::untouched;
    QString rejected;      // the message for a rejected suffix
    Prediction prediction; // when known
    PhotoProbe probe;      // when waiting
    std::shared_ptr<PhotoJob> job;
};

bool score_entries(const QStringList& names, const PassSettings& settings, const std::atomic<bool>& stop,
                   const EntryReport& report)
{
    const int count = names.size();
    const int workers = std::max(1, settings.workers);
    // Photos waiting for their turn to be reported hold only their result; the pixels in hand
    // are bounded by the budget, and at most `workers` photos are in hand at once.
    const int lookahead = 2 * workers + 2;
    const int64_t budget =
        settings.memory_budget > 0 ? settings.memory_budget : static_cast<int64_t>(memory_budget_bytes());

    ModelCache cache(settings.param_path, settings.bin_path, settings.cascade_path, settings.notice_report);
    std::shared_ptr<const Models> models = cache.refresh();
    // As many kept frames as workers: one for each photo the pool may start next.
    Completion completion(budget, workers); // outlives the pool, whose jobs report to it
    TaskPool pool(workers);
    std::vector<Entry> entries(count);

    // Looks at an entry without decoding it: the suffix, the models, the file and its header.
    auto prepare = [&](int index) {
        Entry& entry = entries[index];
        entry.state = Entry::State::known;
        if (!has_supported_suffix(names[index])) {
            entry.rejected = rejected_suffix_message(names[index]);
            return;
        }
        entry.prediction = models_problem(*models);
        if (entry.prediction.problem != Problem::none) {
            return;
        }
        entry.probe = probe_photo(join_path(settings.dir_path, names[index]), budget);
        // The one place where a photo's cost is made: its own pixels and file, and the
        // network's working memory for its run.
        entry.probe.working_bytes += static_cast<int64_t>(models->network.working_bytes);
        if (entry.probe.error.isEmpty() && entry.probe.working_bytes > budget) {
            entry.probe.error = decode_failure_too_many_pixels(entry.probe.header.width, entry.probe.header.height,
                                                               entry.probe.working_bytes, budget);
        }
        if (!entry.probe.error.isEmpty()) {
            entry.prediction.problem = Problem::decode;
            entry.prediction.detail = entry.probe.error;
            return;
        }
        entry.state = Entry::State::waiting;
    };
    // Hands waiting entries to the pool, in listing order, while they fit; a photo too large
    // for the room left waits, and smaller ones after it may go first.
    auto admit = [&](int from, int to) {
        for (int index = from; index < to; ++index) {
            Entry& entry = entries[index];
            if (entry.state != Entry::State::waiting) {
                continue;
            }
            auto job = std::make_shared<PhotoJob>();
            if (!completion.try_reserve(entry.probe.working_bytes, entry.probe.header.width * entry.probe.header.height,
                                        workers, job->frames)) {
                continue;
            }
            job->models = models;
            job->probe = entry.probe;
            job->reserved = entry.probe.working_bytes;
            entry.job = job;
            entry.state = Entry::State::running;
            const QString path = join_path(settings.dir_path, names[index]);
            pool.submit([job, path, &completion, &pool] {
                Prediction prediction;
                if (job->cancel.load()) {
                    prediction.problem = Problem::cancelled;
                } else {
                    prediction = predict_probed(path, job->probe, *job->models, &pool, &job->cancel, &job->frames);
                }
                completion.finish(*job, std::move(prediction));
            });
        }
    };
    auto abandon = [&] {
        for (const Entry& entry : entries) {
            if (entry.job) {
                entry.job->cancel.store(true);
            }
        }
    };

    QSet<QString> told_in_full;
    int64_t seen_finishes = 0;
    for (int index = 0; index < count; ++index) {
        const int window_end = std::min(count, index + lookahead + 1);
        for (int later = index; later < window_end; ++later) {
            if (entries[later].state == Entry::State::untouched) {
                prepare(later);
            }
        }
        Entry& entry = entries[index];
        Prediction prediction = entry.prediction;
        while (entry.state == Entry::State::waiting || entry.state == Entry::State::running) {
            admit(index, window_end);
            const Completion::Wait waited = completion.wait(entry.job.get(), seen_finishes, stop, prediction);
            if (waited == Completion::Wait::stopped) {
                abandon();
                return false;
            }
            if (waited == Completion::Wait::done) {
                break;
            }
        }
        QString text;
        double score = -1.0;
        bool model_failure = false;
        if (!entry.rejected.isEmpty()) {
            text = entry.rejected;
        } else {
            bool in_full = true;
            if (is_model_problem(prediction.problem)) {
                in_full = !told_in_full.contains(prediction.detail);
                told_in_full.insert(prediction.detail);
            }
            text = result_text(names[index], prediction, in_full);
            score = prediction.problem == Problem::none ? prediction.score : -1.0;
            model_failure = is_model_failure(prediction.problem);
            if (stop.load()) {
                abandon();
                return false;
            }
            // Only a scored photo has terms, and it was scored by its job's models.
            if (score >= 0 && entry.job && settings.terms_report && !entry.job->models->network.term_blobs.empty()) {
                settings.terms_report(names[index], entry.job->models->network.term_blobs, prediction.terms);
            }
        }
        entry = Entry();
        entry.state = Entry::State::known;
        if (stop.load()) {
            abandon();
            return false;
        }
        report(text, score, percent_done(index, count), model_failure);

        if (index + 1 < count) {
            std::shared_ptr<const Models> latest = cache.refresh();
            if (latest != models) {
                models = std::move(latest);
                // Everything looked at with the old models is looked at again; photos in the
                // pool are abandoned (they give their memory back when they stop).
                for (int later = index + 1; later < window_end; ++later) {
                    if (entries[later].job) {
                        entries[later].job->cancel.store(true);
                    }
                    entries[later] = Entry();
                }
            }
        }
    }
    return true;
}

} // namespace

bool run_scoring_pass(const QStringList& names, const PassSettings& settings, const std::atomic<bool>& stop,
                      const EntryReport& report)
{
    platform::keep_memory_returnable();
    // The pool, the models and every photo's buffers are gone once the entries are done.
    const bool finished = score_entries(names, settings, stop, report);
    platform::return_freed_memory();
    return finished;
}

int scoring_threads()
{
    bool ok = false;
    const int configured = qEnvironmentVariableIntValue("TARNOVEL_SCORING_THREADS", &ok);
    if (ok && configured > 0) {
        return configured;
    }
#ifdef Q_OS_LINUX
    // The processors this process may run on (taskset, containers), not all of the machine's.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return CPU_COUNT(&allowed);
    }
#endif
    return std::max(1, QThread::idealThreadCount());
}

} // namespace scoring
