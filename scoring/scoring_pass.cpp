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
// The models are first loaded on a thread of their own while the entries are probed and the
// first photo is decoded (the network's load takes less time than decoding a large photo). Photos probed before the
// models are in reserve their own memory at once and the network's working memory when it is known, and whatever the
// loaded models make of them (models that cannot serve, a photo too large beside the network) is what the one-at-a-time
// pass would report.
#include "scoring/scoring_pass.h"

#include "files/file_path.h"
#include "platform/memory_release.h"
#include "scoring/folder_listing.h"
#include "scoring/image_codecs.h"
#include "scoring/image_decoding.h"
#include "scoring/memory_budget.h"
#include "scoring/messages.h"
#include "scoring/model_cache.h"
#include "scoring/photo_scoring.h"
#include "scoring/raw_pairs.h"
#include "scoring/task_pool.h"

#include <QSet>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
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
    std::shared_ptr<const Models> models; // written by the reporting thread only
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

    // Adds `bytes` to what a job in flight holds (the network's share, once it is known).
    void grow(PhotoJob& job, int64_t bytes)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!job.done) {
            job.reserved += bytes;
            in_flight_ += bytes;
        }
    }

    // Wakes a wait() as a finished job would: something the pass waits for besides the jobs
    // (the models) is ready.
    void poke()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++finished_count_;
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

// Photos started while the models load. The load runs on every photo's path and is one thread's
// work; one photo decoding beside it slows it little, while a photo per processor slowed it two to
// three times on a machine busy with other work, more than their head start won (25 photos, 15
// processors). A folder of one large photo gains the most: its decoding takes longer than the
// load.
constexpr int photos_while_loading = 1;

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
    bool rejected = false;    // a name the pass does not read
    bool paired = false;      // a RAW scored through its JPEG
    bool provisional = false; // probed before the models were known: not checked against them yet
    Prediction prediction;    // when known
    PhotoProbe probe;         // when waiting
    std::shared_ptr<PhotoJob> job;
};

// One pass over a listing, step by step as it reads: each entry in turn is looked at (with a
// few after it, so the pool has work), scored when it is a photo that fits the budget, waited
// for, reported, and the models looked at again before the next.
class OrderedPass
{
public:
    OrderedPass(const QStringList& names, const PassSettings& settings, const std::atomic<bool>& stop)
        : names_(names), settings_(settings), stop_(stop), workers_(std::max(1, settings.workers)),
          // Photos waiting for their turn to be reported hold only their result; the pixels in
          // hand are bounded by the budget, and at most `workers` photos are in hand at once.
          lookahead_(2 * workers_ + 2),
          budget_(settings.memory_budget > 0 ? settings.memory_budget : static_cast<int64_t>(memory_budget_bytes())),
          cache_(
              settings.param_path, settings.bin_path, settings.cascade_path,
              [this](const QString& line) { held_notices_ << line; }, settings.checked_models),
          // As many kept frames as workers: one for each photo the pool may start next.
          completion_(budget_, workers_), pool_(workers_), entries_(size_t(names.size())),
          // The window reads no RAW, so only the camera formats pair them.
          pairs_(settings.camera_formats ? pair_raws_with_jpegs(names)
                                         : RawPairs{std::vector<QStringList>(size_t(names.size())),
                                                    std::vector<int>(size_t(names.size()), -1)})
    {
        start_loading();
    }

    ~OrderedPass()
    {
        if (loader_.joinable()) {
            loader_.join();
        }
        // A short pass (one small photo, or a run that fails at once) can end before the codecs
        // are open; the process may exit right after it.
        if (codecs_opening_.valid()) {
            codecs_opening_.wait();
        }
    }

    OrderedPass(const OrderedPass&) = delete;
    OrderedPass& operator=(const OrderedPass&) = delete;

    // Reports every entry in listing order; false when stopped (nothing more is reported).
    bool run(const EntryReport& report)
    {
        const int count = names_.size();
        for (int index = 0; index < count; ++index) {
            const int window_end = std::min(count, index + lookahead_ + 1);
            look_ahead(index, window_end);
            Prediction prediction;
            if (!wait_for(index, window_end, prediction)) {
                abandon();
                return false;
            }
            // The detector's note, if it has one, comes before the first report.
            take_models(true);
            const PhotoResult result = result_of(index, prediction);
            entries_[size_t(index)] = Entry();
            entries_[size_t(index)].state = Entry::State::known;
            if (stop_.load()) {
                abandon();
                return false;
            }
            report(result, percent_done(index, count));
            if (index + 1 < count) {
                refresh_models(index + 1, window_end);
            }
        }
        return true;
    }

private:
    // The first load, on a thread of its own: the pass starts on the photos meanwhile.
    void start_loading()
    {
        // The first photo's decode needs the image codecs; they open beside the load.
        codecs_opening_ = open_image_codecs_ahead();
        auto models = std::make_shared<std::promise<std::shared_ptr<const Models>>>();
        loading_ = models->get_future().share();
        loader_ = std::thread([this, models] {
            try {
                models->set_value(cache_.refresh());
            } catch (...) {
                // Rethrown wherever the models are waited for: in the photo and in the pass.
                models->set_exception(std::current_exception());
            }
            completion_.poke();
        });
    }

    // Takes the first load's models once they are in (waiting for them when `wait`), and settles
    // the entries looked at without them. False while they are still loading.
    bool take_models(bool wait)
    {
        if (models_) {
            return true;
        }
        if (!wait && loading_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            return false;
        }
        models_ = loading_.get();
        tell_notices();
        for (Entry& entry : entries_) {
            if (entry.provisional) {
                settle(entry);
            }
        }
        return true;
    }

    // What probe() would have made of an entry had the models been there: their own problem,
    // the probe's, or a photo too large beside the network; otherwise the network's working
    // memory joins its cost (and its job's reservation).
    void settle(Entry& entry)
    {
        entry.provisional = false;
        auto give_up = [&entry](Prediction prediction) {
            if (entry.job) {
                entry.job->cancel.store(true);
            }
            entry.state = Entry::State::known;
            entry.prediction = std::move(prediction);
        };
        Prediction refused = models_problem(*models_);
        if (refused.problem != Problem::none) {
            give_up(std::move(refused));
            return;
        }
        const int64_t network_bytes = static_cast<int64_t>(models_->network.working_bytes);
        entry.probe.working_bytes += network_bytes;
        if (entry.probe.error.isEmpty() && entry.probe.working_bytes > budget_) {
            entry.probe.error = decode_failure_too_many_pixels(entry.probe.header.width, entry.probe.header.height,
                                                               entry.probe.working_bytes, budget_);
        }
        if (!entry.probe.error.isEmpty()) {
            Prediction failed;
            failed.problem = Problem::decode;
            failed.detail = entry.probe.error;
            give_up(std::move(failed));
            return;
        }
        if (entry.job) {
            entry.job->models = models_;
            completion_.grow(*entry.job, network_bytes);
        }
    }

    void tell_notices()
    {
        for (const QString& line : held_notices_) {
            if (settings_.notice_report) {
                settings_.notice_report(line);
            }
        }
        held_notices_.clear();
    }

    // Looks at the entries from `from` to `to` not looked at yet.
    void look_ahead(int from, int to)
    {
        for (int later = from; later < to; ++later) {
            if (entries_[size_t(later)].state == Entry::State::untouched) {
                probe(later);
            }
        }
    }

    // Looks at an entry without decoding it: the suffix, the models, the file and its header.
    void probe(int index)
    {
        Entry& entry = entries_[size_t(index)];
        entry.state = Entry::State::known;
        if (!is_photo_name(names_[index], settings_.camera_formats)) {
            entry.rejected = true;
            return;
        }
        if (pairs_.jpeg_of[size_t(index)] >= 0) {
            entry.paired = true;
            return;
        }
        if (models_) {
            entry.prediction = models_problem(*models_);
            if (entry.prediction.problem != Problem::none) {
                return;
            }
        }
        entry.probe = probe_photo(join_path(settings_.dir_path, names_[index]), budget_,
                                  DecodeOptions{settings_.camera_formats, settings_.raw_full});
        if (!models_) {
            // Settled when the models are in (take_models); it may start before then.
            entry.provisional = true;
            entry.state = Entry::State::waiting;
            return;
        }
        // The one place where a photo's cost is made: its own pixels and file, and the
        // network's working memory for its run.
        entry.probe.working_bytes += static_cast<int64_t>(models_->network.working_bytes);
        if (entry.probe.error.isEmpty() && entry.probe.working_bytes > budget_) {
            entry.probe.error = decode_failure_too_many_pixels(entry.probe.header.width, entry.probe.header.height,
                                                               entry.probe.working_bytes, budget_);
        }
        if (!entry.probe.error.isEmpty()) {
            entry.prediction.problem = Problem::decode;
            entry.prediction.detail = entry.probe.error;
            return;
        }
        entry.state = Entry::State::waiting;
    }

    // Hands waiting entries to the pool, in listing order, while they fit; a photo too large
    // for the room left waits, and smaller ones after it may go first.
    void admit(int from, int to)
    {
        for (int index = from; index < to; ++index) {
            Entry& entry = entries_[size_t(index)];
            if (entry.state != Entry::State::waiting) {
                continue;
            }
            // Before the models are in, only photos that will be scored start, and no raw file
            // (its decoder's memory bound is the whole estimate, the network's share included).
            if (entry.provisional && (!entry.probe.error.isEmpty() || entry.probe.header.format == PhotoFormat::raw)) {
                continue;
            }
            auto job = std::make_shared<PhotoJob>();
            if (!completion_.try_reserve(entry.probe.working_bytes,
                                         entry.probe.header.width * entry.probe.header.height,
                                         models_ ? workers_ : photos_while_loading, job->frames)) {
                continue;
            }
            job->models = models_;
            job->probe = entry.probe;
            job->reserved = entry.probe.working_bytes;
            entry.job = job;
            entry.state = Entry::State::running;
            const QString path = join_path(settings_.dir_path, names_[index]);
            pool_.submit([job, path, completion = &completion_, pool = &pool_, thumbnail = settings_.thumbnails,
                          models = models_, loading = loading_, faces = settings_.checked_faces] {
                Prediction prediction;
                if (job->cancel.load()) {
                    prediction.problem = Problem::cancelled;
                } else if (models) {
                    prediction =
                        predict_probed(path, job->probe, *models, pool, &job->cancel, &job->frames, thumbnail, pool);
                } else {
                    prediction = predict_probed(path, job->probe, loading, faces, pool, &job->cancel, &job->frames,
                                                thumbnail, pool);
                }
                completion->finish(*job, std::move(prediction));
            });
        }
    }

    // Waits until the entry's result is known, starting what fits meanwhile; false when stopped.
    bool wait_for(int index, int window_end, Prediction& prediction)
    {
        Entry& entry = entries_[size_t(index)];
        for (;;) {
            take_models(false);
            if (entry.state != Entry::State::waiting && entry.state != Entry::State::running) {
                prediction = entry.prediction;
                return true;
            }
            admit(index, window_end);
            const Completion::Wait waited = completion_.wait(entry.job.get(), seen_finishes_, stop_, prediction);
            if (waited == Completion::Wait::stopped) {
                return false;
            }
            if (waited == Completion::Wait::done) {
                // A photo that started before the models were in is settled before its result
                // counts (it may turn out too large beside the network).
                take_models(true);
                if (entry.state == Entry::State::known) {
                    prediction = entry.prediction;
                }
                return true;
            }
        }
    }

    PhotoResult result_of(int index, Prediction& prediction)
    {
        const Entry& entry = entries_[size_t(index)];
        PhotoResult result;
        result.name = names_[index];
        result.listed = names_.size();
        if (entry.rejected) {
            result.kind = PhotoResult::Kind::rejected_suffix;
        } else if (entry.paired) {
            result.kind = PhotoResult::Kind::paired;
            result.detail = names_[pairs_.jpeg_of[size_t(index)]];
        } else if (prediction.problem != Problem::none) {
            result.kind = PhotoResult::Kind::unscored;
            result.problem = prediction.problem;
            result.detail = prediction.detail;
            if (is_model_problem(prediction.problem)) {
                result.told_before = told_in_full_.contains(prediction.detail);
                told_in_full_.insert(prediction.detail);
            }
        } else {
            result.kind = PhotoResult::Kind::scored;
            result.score = prediction.score;
            result.look = std::move(prediction.look);
            result.capture_time = prediction.capture_time;
            result.thumbnail = std::move(prediction.thumbnail);
            result.companions = pairs_.raws_of[size_t(index)];
            // Only a scored photo has terms, and it was scored by its job's models.
            if (entry.job) {
                for (const std::string& term : entry.job->models->network.term_blobs) {
                    result.term_names << QString::fromStdString(term);
                }
                result.terms = QVector<double>(prediction.terms.begin(), prediction.terms.end());
            }
        }
        return result;
    }

    // Looks at the model files again; when they changed, everything from `from` on that was
    // looked at with the old models is looked at again, and photos in the pool are abandoned
    // (they give their memory back when they stop).
    void refresh_models(int from, int window_end)
    {
        std::shared_ptr<const Models> latest = cache_.refresh();
        tell_notices();
        if (latest == models_) {
            return;
        }
        models_ = std::move(latest);
        for (int later = from; later < window_end; ++later) {
            if (entries_[size_t(later)].job) {
                entries_[size_t(later)].job->cancel.store(true);
            }
            entries_[size_t(later)] = Entry();
        }
    }

    void abandon()
    {
        for (const Entry& entry : entries_) {
            if (entry.job) {
                entry.job->cancel.store(true);
            }
        }
    }

    const QStringList& names_;
    const PassSettings& settings_;
    const std::atomic<bool>& stop_;
    const int workers_;
    const int lookahead_;
    const int64_t budget_;
    ModelCache cache_;
    QStringList held_notices_; // the cache's notes, told on this thread after its load
    // Null until the first load is taken (take_models); until then photos use `loading_`.
    std::shared_ptr<const Models> models_;
    PendingModels loading_;
    std::thread loader_; // uses cache_ and completion_ until it has set `loading_`
    std::shared_future<void> codecs_opening_;
    // Declared before the pool, so it outlives the jobs that report to it.
    Completion completion_;
    TaskPool pool_;
    std::vector<Entry> entries_;
    const RawPairs pairs_;
    QSet<QString> told_in_full_;
    int64_t seen_finishes_ = 0;
};

} // namespace

bool run_scoring_pass(const QStringList& names, const PassSettings& settings, const std::atomic<bool>& stop,
                      const EntryReport& report)
{
    platform::keep_memory_returnable();
    // The pool, the models and every photo's buffers are gone once the entries are done.
    const bool finished = OrderedPass(names, settings, stop).run(report);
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
