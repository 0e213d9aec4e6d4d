// The window's run control: starts the scoring pass, shows its results, starts the copy pass
// when scoring is done, and stops both when the window closes.
//
// Each pass's notifications are tied to the run that started it: a Start during a run, or a
// close, moves on to a new run number, so whatever the earlier passes still send is dropped.
#include "window/my_main_form.h"

#include "scoring/inference.h"
#include "selection/copy_file.h"
#include "selection/message_lines.h"
#include "window/message_area.h"

#include <QCloseEvent>
#include <QListWidget>
#include <QProgressBar>
#include <QSettings>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTextEdit>
#include <QThread>

void MyMainForm::start()
{
    const QString dir_path = inputtextEdit->toPlainText();
    const QString param_path = settings_keys::model_param.read(*settings);
    const QString bin_path = settings_keys::model_bin.read(*settings);

    listWidget->clear();
    listWidget->addItem(ranking_header());

    result_dict.clear();

    // Replaces the handles of an earlier run that may still be going.
    stop_passes();
    const quint64 run = run_generation;

    infer_thread = new QThread(this);
    infer = new Inference(dir_path, param_path, bin_path);
    retire_when_finished(infer_thread, infer);
    infer->moveToThread(infer_thread);
    connect(infer_thread, &QThread::started, infer, &Inference::run);
    connect(infer, &Inference::result_signal, this, [this, run](const QString& img_name, double out) {
        if (run == run_generation) {
            update_result(img_name, out);
        }
    });
    connect(infer, &Inference::percent_signal, this, [this, run](int percent) {
        if (run == run_generation) {
            update_pbar(percent);
        }
    });
    connect(infer, &Inference::done_signal, this, [this, run] {
        if (run == run_generation) {
            after_infer();
        }
    });
    connect(infer, &Inference::done_signal, infer_thread, &QThread::quit);
    infer_thread->start();
}

void MyMainForm::update_result(const QString& img_name, double out)
{
    append_plain_line(textBrowser, result_line(img_name, out));
    // A negative score marks a message-only result; anything else, even a score the network
    // got wrong, is shown and ranked (the ranking puts a NaN last).
    if (!(out < 0)) {
        result_dict.record(img_name, out);
    }
}

void MyMainForm::update_pbar(int percent)
{
    progressBar->setValue(percent);
}

void MyMainForm::after_infer()
{
    append_plain_line(textBrowser, copying_line());

    // The fields and the count as they are now, not as they were at Start.
    copy_file =
        new CopyFile(inputtextEdit->toPlainText(), outputtextEdit->toPlainText(), result_dict, spinBox->value());
    const quint64 run = run_generation;

    copy_file_thread = new QThread(this);
    retire_when_finished(copy_file_thread, copy_file);
    copy_file->moveToThread(copy_file_thread);
    connect(copy_file_thread, &QThread::started, copy_file, &CopyFile::run);
    connect(copy_file, &CopyFile::result_signal, this, [this, run](const QString& logstr) {
        if (run == run_generation) {
            update_file_log(logstr);
        }
    });
    connect(copy_file, &CopyFile::done_signal, this, [this, run](const RankedList& new_dict_list) {
        if (run == run_generation) {
            all_done(new_dict_list);
        }
    });
    connect(copy_file, &CopyFile::done_signal, copy_file_thread, &QThread::quit);
    copy_file_thread->start();
}

void MyMainForm::update_file_log(const QString& logstr)
{
    append_plain_line(textBrowser, logstr);
}

void MyMainForm::closeEvent(QCloseEvent* event)
{
    // No waiting here: the passes end after the photo in hand, and the destructor waits for
    // their threads.
    stop_passes();
    QWidget::closeEvent(event);
}

void MyMainForm::stop_passes()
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

void MyMainForm::retire_when_finished(QThread* thread, QObject* worker)
{
    workers.emplace_back(worker);
    // Queued to this thread behind everything the worker sent, so nothing of it is pending
    // when it goes.
    connect(thread, &QThread::finished, this, [this, thread, worker] {
        for (auto it = workers.begin(); it != workers.end(); ++it) {
            if (it->get() == worker) {
                workers.erase(it);
                break;
            }
        }
        thread->deleteLater();
    });
}
