// One run, for the window and the batch tool alike: the scoring pass in a thread of its own,
// then the selection of the photos to keep, then the copy pass in another thread, with the
// results recorded in between. The owners only show what the run reports.
//
// Lives in the thread that created it (the interface thread of the window, the main thread of
// the batch tool); every method runs there, and every signal is emitted there, in the order the
// workers sent their notifications. Each pass belongs to the run that started it: a new start or
// stop() moves on to a new run, and whatever the earlier passes still send is dropped, so the
// owner never sees a line of a run it has left.
#pragma once

#include "scoring/pass_options.h"
#include "scoring/photo_result.h"
#include "selection/copy_outcome.h"
#include "selection/photo_selection.h"
#include "selection/score_table.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>
#include <vector>

class CopyFile;
class Inference;
class QThread;

// What the copy pass is to do, asked of the owner when the scoring pass is done (the window
// takes its fields as they are then, not as they were at Start).
struct CopyRequest
{
    QString dir;           // the image folder
    QString dst;           // the output folder
    int count = 0;         // photos to keep
    bool distinct = false; // one frame per moment (photo_selection.h)
};

class RunControl : public QObject
{
    Q_OBJECT
public:
    // The pass threads are children of `parent_of_threads` (the window owns its threads), which
    // must outlive this object. `copy_request` is asked once per run, when its scoring is done.
    RunControl(QObject* parent_of_threads, std::function<CopyRequest()> copy_request);
    // Tells the passes to stop and waits for their threads, so no worker outlives this object.
    ~RunControl() override;
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // Leaves any run in progress, empties the score table and starts the scoring pass over
    // `dir_path` with the network files `param_path` and `bin_path`.
    void start_scoring(const QString& dir_path, const QString& param_path, const QString& bin_path,
                       const scoring::PassOptions& options = scoring::PassOptions());
    // Leaves the current run: its passes are told to stop and nothing more of them arrives.
    // Returns at once; the threads end after the photo or file in hand.
    void stop();

    // The scores of the current run, in arrival order.
    const ScoreTable& score_table() const { return result_dict; }
    // Photos of the current run left unscored because of the network or the face detector.
    int model_failures() const { return model_failure_count; }
    // The current run's selection, once its scoring is done.
    const Selection& selection() const { return chosen; }
    // What became of each pick of the current run, in pick order.
    const QVector<CopyOutcome>& copy_outcomes() const { return outcomes; }
    // Whether every pick of the finished run is in the output folder.
    bool every_pick_copied() const { return every_pick_in_output(outcomes, chosen.picks); }

signals:
    // Notifications of the current run's scoring pass (see Inference): each result as the
    // design's text and score, and, just before it, as a value.
    void listed_signal(int entries);
    void photo_signal(scoring::PhotoResult result);
    void result_signal(QString img_name, double out);
    void percent_signal(int percent);
    // The scoring pass is done; the selection and the copy pass follow at once.
    void scoring_done_signal();
    // Lines of the selection (how many moments the photos made) and of the copy pass, each
    // copy line just after its outcome.
    void outcome_signal(CopyOutcome outcome);
    void log_signal(QString logstr);
    void done_signal(RankedList new_dict_list);

private:
    void record(const scoring::PhotoResult& result);
    void select_and_copy();
    // Deletes the worker and its thread once the thread has ended, here, after everything the
    // worker sent has been delivered.
    void retire_when_finished(QThread* thread, QObject* worker);

    struct Pass
    {
        QPointer<QThread> thread;
        std::unique_ptr<QObject> worker;
    };

    QObject* const thread_parent;
    const std::function<CopyRequest()> copy_request;
    ScoreTable result_dict;
    int model_failure_count = 0;
    Selection chosen;
    QVector<CopyOutcome> outcomes;
    QPointer<QThread> infer_thread;
    QPointer<Inference> infer;
    QPointer<QThread> copy_file_thread;
    QPointer<CopyFile> copy_file;
    quint64 run_generation = 0;
    // Every pass not yet retired, of the current run and of runs left while still going.
    std::vector<Pass> passes;
};
