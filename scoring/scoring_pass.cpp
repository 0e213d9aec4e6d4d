// The ordered parallel pass over a folder listing.
//
// Photos are handed to a pool in listing order, a bounded number ahead of the one being
// reported, and their results are reported strictly in listing order from the calling thread.
// A pass that scores one photo at a time looks at the model files just before each photo,
// that is, just after the previous entry was reported. This pass looks at them at the same
// moment; photos already started with models that have since changed are started again, so
// every photo is scored with the models the one-at-a-time pass would have used.
#include "scoring/scoring_pass.h"

#include "scoring/folder_listing.h"
#include "scoring/messages.h"
#include "scoring/model_cache.h"
#include "scoring/photo_scoring.h"
#include "scoring/task_pool.h"
#include "selection/file_path.h"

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
    std::atomic<bool> cancel{false};
    bool done = false;
    Prediction prediction;
};

class Completion
{
public:
    void finish(PhotoJob& job, Prediction prediction)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job.prediction = std::move(prediction);
            job.done = true;
        }
        finished_.notify_all();
    }

    // Waits for `job`; gives up, returning false, once `stop` is set. stop() of the worker
    // only sets the flag, so the wait looks at it a few times a second.
    bool wait(PhotoJob& job, const std::atomic<bool>& stop, Prediction& prediction)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!job.done) {
            if (stop.load()) {
                return false;
            }
            finished_.wait_for(lock, std::chrono::milliseconds(20));
        }
        prediction = job.prediction;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
};

} // namespace

bool run_scoring_pass(const QStringList& names, const PassSettings& settings, const std::atomic<bool>& stop,
                      const EntryReport& report)
{
    const int count = names.size();
    const int workers = std::max(1, settings.workers);
    // Photos waiting for their turn to be reported hold only their result; the pixels in hand
    // are bounded by the pool's threads, each working on one photo at a time.
    const int lookahead = 2 * workers + 2;

    ModelCache cache(settings.param_path, settings.bin_path, settings.cascade_path);
    std::shared_ptr<const Models> models = cache.refresh();
    Completion completion; // outlives the pool, whose jobs report to it
    TaskPool pool(workers);
    std::vector<std::shared_ptr<PhotoJob>> jobs(count);

    auto start = [&](int index) {
        auto job = std::make_shared<PhotoJob>();
        job->models = models;
        jobs[index] = job;
        const QString path = join_path(settings.dir_path, names[index]);
        pool.submit([job, path, &completion, &pool] {
            Prediction prediction;
            if (job->cancel.load()) {
                prediction.problem = Problem::cancelled;
            } else {
                prediction = predict(path, *job->models, &pool, &job->cancel);
            }
            completion.finish(*job, std::move(prediction));
        });
    };
    auto abandon = [&] {
        for (const std::shared_ptr<PhotoJob>& job : jobs) {
            if (job) {
                job->cancel.store(true);
            }
        }
    };

    QSet<QString> told_in_full;
    int started = 0;
    for (int index = 0; index < count; ++index) {
        for (; started < count && started <= index + lookahead; ++started) {
            if (has_supported_suffix(names[started])) {
                start(started);
            }
        }
        QString text;
        double score = -1.0;
        bool model_failure = false;
        if (!jobs[index]) {
            text = rejected_suffix_message(names[index]);
        } else {
            Prediction prediction;
            if (!completion.wait(*jobs[index], stop, prediction)) {
                abandon();
                return false;
            }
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
            const std::vector<std::string>& term_names = jobs[index]->models->network.term_blobs;
            if (score >= 0 && settings.terms_report && !term_names.empty()) {
                settings.terms_report(names[index], term_names, prediction.terms);
            }
            jobs[index].reset();
        }
        if (stop.load()) {
            abandon();
            return false;
        }
        report(text, score, percent_done(index, count), model_failure);

        if (index + 1 < count) {
            std::shared_ptr<const Models> latest = cache.refresh();
            if (latest != models) {
                models = std::move(latest);
                for (int later = index + 1; later < started; ++later) {
                    if (jobs[later]) {
                        jobs[later]->cancel.store(true);
                        start(later);
                    }
                }
            }
        }
    }
    return true;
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
