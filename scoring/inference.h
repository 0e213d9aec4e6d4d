// The scoring pass as a worker: one result per folder entry, in listing order, then done.
//
// Thread contract: created in the interface thread with all its inputs (it reads no widget and
// no setting later, so a change in the window cannot reach a pass under way), moved to its own
// QThread and started from the thread's started signal; run() executes there. stop() may be
// called from any thread: nothing more is sent, and the photos in flight are abandoned at their
// next step rather than finished, so a close does not wait for a large photo.
//
// The network and the face detector ("data/haarcascade_frontalface_alt.xml") are loaded once,
// not per photo, but their files are looked at before each photo and reloaded when changed, so
// a model replaced during a run takes effect at the next photo as it would in a pass that loads
// per photo. Photos are scored several at once (TARNOVEL_SCORING_THREADS, else one per
// processor) and reported in order, so the results never depend on the thread count; how many
// are in flight is bounded by the memory budget (TARNOVEL_MEMORY_BUDGET_MB, see
// memory_budget.h), so a folder of huge photos cannot exhaust the machine.
#pragma once

#include "scoring/pass_options.h"
#include "scoring/photo_result.h"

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
    Inference(QString dir_path, QString param_path, QString bin_path, scoring::PassOptions options,
              QObject* parent = nullptr);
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
    // Once, when the folder has been listed and before its first result: how many entries it has.
    void listed_signal(int entries);
    // Just before each result_signal, the same result as a value (also for a folder that cannot
    // be listed): what the run control records, ranks and groups.
    void photo_signal(scoring::PhotoResult result);

private:
    const QString dir_path;
    const QString PARAM_PATH;
    const QString BIN_PATH;
    const scoring::PassOptions options;
    std::atomic<bool> stop_requested_{false};
};
