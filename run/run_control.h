// One run of the two passes, for the window and the batch tool alike: the scoring pass in a
// thread of its own, then, when its owner asks, the copy pass in another, with the score table
// between them.
//
// Lives in the thread that created it (the interface thread of the window, the main thread of
// the batch tool); every method runs there, and every signal is emitted there, in the order the
// workers sent their notifications. Each pass belongs to the run that started it: a new start or
// stop() moves on to a new run, and whatever the earlier passes still send is dropped, so the
// owner never sees a line of a run it has left.
#pragma once

#include "scoring/pass_options.h"
#include "selection/score_table.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>
#include <vector>

class CopyFile;
class Inference;
class QThread;

class RunControl : public QObject
{
    Q_OBJECT
public:
    // The pass threads are children of `parent_of_threads` (the window owns its threads), which
    // must outlive this object.
    explicit RunControl(QObject* parent_of_threads);
    // Tells the passes to stop and waits for their threads, so no worker outlives this object.
    ~RunControl() override;
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // Leaves any run in progress, empties the score table and starts the scoring pass over
    // `dir_path` with the network files `param_path` and `bin_path`.
    void start_scoring(const QString& dir_path, const QString& param_path, const QString& bin_path,
                       const scoring::PassOptions& options = scoring::PassOptions());
    // Starts the copy pass of the current run with a copy of the score table as it is now.
    void start_copy(const QString& dir, const QString& dst, int copy_num);
    // Records a scoring result in the score table when it carries a score (the one rule, see
    // carries_score), and drops a message-only result.
    void record_result(const QString& img_name, double out);
    // Leaves the current run: its passes are told to stop and nothing more of them arrives.
    // Returns at once; the threads end after the photo or file in hand.
    void stop();

    // The scores of the current run, in arrival order.
    const ScoreTable& score_table() const { return result_dict; }

signals:
    // Notifications of the current run's scoring pass (see Inference). record_result is the
    // receiver's to call: the line shown and the score recorded belong together.
    void result_signal(QString img_name, double out);
    void percent_signal(int percent);
    void scoring_done_signal();
    // Just before the result_signal of a photo the network or the face detector left unscored.
    void model_failure_signal();
    // Just before the result_signal of a scored photo whose network names its terms (see
    // Inference).
    void terms_signal(QString img_name, QStringList term_names, QVector<double> terms);
    // Notifications of the current run's copy pass (see CopyFile).
    void log_signal(QString logstr);
    void done_signal(RankedList new_dict_list);

private:
    // Deletes the worker and its thread once the thread has ended, here, after everything the
    // worker sent has been delivered.
    void retire_when_finished(QThread* thread, QObject* worker);

    struct Pass
    {
        QPointer<QThread> thread;
        std::unique_ptr<QObject> worker;
    };

    QObject* const thread_parent;
    ScoreTable result_dict;
    QPointer<QThread> infer_thread;
    QPointer<Inference> infer;
    QPointer<QThread> copy_file_thread;
    QPointer<CopyFile> copy_file;
    quint64 run_generation = 0;
    // Every pass not yet retired, of the current run and of runs left while still going.
    std::vector<Pass> passes;
};
