// The run control shared by the window and the batch tool.
#include "run/run_control.h"

#include "platform/memory_release.h"
#include "scoring/inference.h"
#include "selection/copy_file.h"

#include <QThread>

RunControl::RunControl(QObject* parent_of_threads) : thread_parent(parent_of_threads)
{
    register_score_types();
}

RunControl::~RunControl()
{
    stop();
    for (const Pass& pass : passes) {
        if (pass.thread) {
            pass.thread->quit();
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
    result_dict.clear();
    const quint64 run = run_generation;

    infer_thread = new QThread(thread_parent);
    infer = new Inference(dir_path, param_path, bin_path, options);
    retire_when_finished(infer_thread, infer);
    infer->moveToThread(infer_thread);
    connect(infer_thread, &QThread::started, infer, &Inference::run);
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
        }
    });
    connect(infer, &Inference::model_failure_signal, this, [this, run] {
        if (run == run_generation) {
            emit model_failure_signal();
        }
    });
    connect(infer, &Inference::terms_signal, this,
            [this, run](const QString& img_name, const QStringList& term_names, const QVector<double>& terms) {
                if (run == run_generation) {
                    emit terms_signal(img_name, term_names, terms);
                }
            });
    connect(infer, &Inference::done_signal, infer_thread, &QThread::quit);
    infer_thread->start();
}

void RunControl::start_copy(const QString& dir, const QString& dst, int copy_num)
{
    const quint64 run = run_generation;

    copy_file_thread = new QThread(thread_parent);
    copy_file = new CopyFile(dir, dst, result_dict, copy_num);
    retire_when_finished(copy_file_thread, copy_file);
    copy_file->moveToThread(copy_file_thread);
    connect(copy_file_thread, &QThread::started, copy_file, &CopyFile::run);
    connect(copy_file, &CopyFile::result_signal, this, [this, run](const QString& logstr) {
        if (run == run_generation) {
            emit log_signal(logstr);
        }
    });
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

void RunControl::record_result(const QString& img_name, double out)
{
    if (carries_score(out)) {
        result_dict.record(img_name, out);
    }
}

void RunControl::stop()
{
    ++run_generation;
    if (infer_thread) {
        if (infer) {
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
                passes.erase(it);
                break;
            }
        }
        thread->deleteLater();
    });
}
