// The run control shared by the window and the batch tool.
#include "run/run_control.h"

#include "platform/memory_release.h"
#include "scoring/inference.h"
#include "selection/copy_file.h"
#include "selection/message_lines.h"

#include <QThread>

// Runs a scoring pass and then a copy pass, each as a worker object moved to its own QThread, and
// relays their signals to the owner. start_scoring wires up the first worker; its done signal
// leads to select_and_copy, which selects from what record stored and starts the second.
// run_generation ties the two together: the handlers capture the number current when their pass
// began and forward nothing once stop has raised it. Workers stay in passes until their thread has
// finished, or until the destructor has waited for it.
RunControl::RunControl(QObject* parent_of_threads, std::function<CopyRequest()> request)
    : thread_parent(parent_of_threads), copy_request(std::move(request))
{
    register_copy_types();
    // PhotoResult crosses threads in a queued signal, which copies it into an event, so Qt has to
    // know the type beforehand.
    qRegisterMetaType<scoring::PhotoResult>("scoring::PhotoResult");
}

RunControl::~RunControl()
{
    stop();
    for (const Pass& pass : passes) {
        if (pass.thread) {
            pass.thread->quit();
            // Blocks until the worker's run has returned. The handler of finished no longer gets
            // its turn here, so the thread objects are left to their parent.
            pass.thread->wait();
        }
    }
    // Every pass thread has ended, so no worker is in use any more.
    passes.clear();
}

void RunControl::start_scoring(const QString& dir_path, const QString& param_path, const QString& bin_path,
                               const scoring::PassOptions& options)
{
    // Replaces the handles of an earlier run that may still be going.
    stop();
    // Earlier workers may still be going, but they reach these members only through handlers that
    // now fail the run check.
    result_dict.clear();
    model_failure_count = 0;
    chosen = Selection();
    outcomes.clear();
    // Read after stop() has raised the number: a first start goes from 0 to 1 and its handlers
    // keep 1; the next stop makes it 2 and they fall silent.
    const quint64 run = run_generation;

    infer_thread = new QThread(thread_parent);
    // Created without a QObject parent, since moveToThread refuses an object that has one; passes
    // owns it instead.
    infer = new Inference(dir_path, param_path, bin_path, options);
    retire_when_finished(infer_thread, infer);
    infer->moveToThread(infer_thread);
    connect(infer_thread, &QThread::started, infer, &Inference::run);
    connect(infer, &Inference::listed_signal, this, [this, run](int entries) {
        if (run == run_generation) {
            emit listed_signal(entries);
        }
    });
    connect(infer, &Inference::photo_signal, this, [this, run](const scoring::PhotoResult& result) {
        if (run == run_generation) {
            // Recorded before the signal goes out, so an owner reading score_table() in its slot
            // already finds this photo.
            record(result);
            emit photo_signal(result);
        }
    });
    connect(infer, &Inference::result_signal, this, [this, run](const QString& img_name, double out) {
        if (run == run_generation) {
            emit result_signal(img_name, out);
        }
    });
    connect(infer, &Inference::percent_signal, this, [this, run](int percent) {
        if (run == run_generation) {
            emit percent_signal(percent);
        }
    });
    connect(infer, &Inference::done_signal, this, [this, run] {
        if (run == run_generation) {
            emit scoring_done_signal();
            // An owner may have left the run while told of the end.
            if (run == run_generation) {
                select_and_copy();
            }
        }
    });
    // The worker's event loop would idle on after run returns; quit ends it, which brings on
    // finished and the clean-up.
    connect(infer, &Inference::done_signal, infer_thread, &QThread::quit);
    infer_thread->start();
}

void RunControl::record(const scoring::PhotoResult& result)
{
    // Counted ahead of the filter below, which returns early for a photo without a usable score.
    if (scoring::is_model_failure(result)) {
        ++model_failure_count;
    }
    if (result.kind != scoring::PhotoResult::Kind::scored || !carries_score(result.score)) {
        return;
    }
    ScoreEntry entry;
    entry.name = result.name;
    entry.score = result.score;
    entry.terms = result.terms;
    entry.look = result.look;
    entry.capture_time = result.capture_time;
    entry.companions = result.companions;
    result_dict.record(entry, result.term_names);
}

void RunControl::select_and_copy()
{
    const quint64 run = run_generation;
    // Calling an empty std::function would throw, so without one the default request stands, with
    // a count of 0.
    const CopyRequest request = copy_request ? copy_request() : CopyRequest();
    SelectionRequest wanted;
    wanted.count = request.count;
    wanted.distinct = request.distinct;
    chosen = select_photos(result_dict, wanted);
    if (request.distinct) {
        emit log_signal(moments_line(chosen.ranked.size(), chosen.moments));
    }

    copy_file_thread = new QThread(thread_parent);
    copy_file = new CopyFile(request.dir, request.dst, chosen);
    retire_when_finished(copy_file_thread, copy_file);
    copy_file->moveToThread(copy_file_thread);
    connect(copy_file_thread, &QThread::started, copy_file, &CopyFile::run);
    connect(copy_file, &CopyFile::outcome_signal, this, [this, run](const CopyOutcome& outcome) {
        if (run == run_generation) {
            outcomes.append(outcome);
            emit outcome_signal(outcome);
        }
    });
    connect(copy_file, &CopyFile::result_signal, this, [this, run](const QString& logstr) {
        if (run == run_generation) {
            emit log_signal(logstr);
        }
    });
    // The memory is given back outside the run check, so a copy pass of a run already left does it
    // too.
    connect(copy_file, &CopyFile::done_signal, this, [this, run](const RankedList& new_dict_list) {
        // The run is over: what its copies read and buffered goes back to the system.
        platform::return_freed_memory();
        if (run == run_generation) {
            emit done_signal(new_dict_list);
        }
    });
    connect(copy_file, &CopyFile::done_signal, copy_file_thread, &QThread::quit);
    copy_file_thread->start();
}

void RunControl::stop()
{
    ++run_generation;
    if (infer_thread) {
        // The worker is deleted at once on retirement but its thread through deleteLater, so the
        // thread can still be there when the worker is gone.
        if (infer) {
            // A direct call from this thread: a queued one would wait until run had returned to
            // the worker's event loop.
            infer->stop();
        }
        infer_thread->quit();
    }
    if (copy_file_thread) {
        if (copy_file) {
            copy_file->stop();
        }
        copy_file_thread->quit();
    }
}

void RunControl::retire_when_finished(QThread* thread, QObject* worker)
{
    passes.push_back(Pass{thread, std::unique_ptr<QObject>(worker)});
    // Queued to this thread behind everything the worker sent, so nothing of it is pending
    // when it goes.
    connect(thread, &QThread::finished, this, [this, thread, worker] {
        for (auto it = passes.begin(); it != passes.end(); ++it) {
            if (it->worker.get() == worker) {
                // Destroys the worker, which is allowed from here because its thread has ended.
                // The iterator is invalid afterwards, hence the break.
                passes.erase(it);
                break;
            }
        }
        thread->deleteLater();
    });
}
