// The scoring pass: lists the image folder once and scores every accepted photo, reporting
// each entry's result and the progress in listing order.
//
// Created in the interface thread with all its inputs, moved to its own QThread and started
// from the thread's started signal; run() executes in that thread (and spreads the work of a
// folder over a pool of its own). stop() may be called from any thread: the pass then sends
// nothing more and returns soon (the photos in flight are abandoned at their next step).
//
// The network and the face detector ("data/haarcascade_frontalface_alt.xml", relative to the
// working directory) are loaded once and reloaded when one of their files changes; the files
// are looked at before each photo. Several photos are scored at once (TARNOVEL_SCORING_THREADS,
// or as many as there are processors), with results identical to scoring one after the other,
// while the photos in flight fit the memory budget (TARNOVEL_MEMORY_BUDGET_MB, see
// memory_budget.h).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>

class Inference : public QObject
{
    Q_OBJECT
public:
    Inference(QString dir_path, QString param_path, QString bin_path, QObject* parent = nullptr);
    ~Inference() override;

    void run();
    void stop() { stop_requested_.store(true); }

signals:
    // Once per folder entry, in listing order. A negative score marks a message-only result:
    // `text` is then a message for the user, not a file name.
    void result_signal(QString text, double score);
    // Once per entry, after its result_signal: whole percent of entries done.
    void percent_signal(int percent);
    // Once, at the end (also after a failure that ends the pass early), unless stopped.
    void done_signal();
    // Just before the result_signal of a photo that could not be scored because of the network
    // or the face detector (not because of the photo). The window does not need it; tarnovel-batch
    // tells from it that a run scored nothing because of the model.
    void model_failure_signal();
    // Just before the result_signal of a scored photo, when the network has term blobs
    // ("term_..."): the file name, the blobs' names and their values. The window ignores it;
    // the batch tool lists the terms in its CSV.
    void terms_signal(QString img_name, QStringList term_names, QVector<double> terms);

private:
    const QString dir_path;
    const QString PARAM_PATH;
    const QString BIN_PATH;
    std::atomic<bool> stop_requested_{false};
};
