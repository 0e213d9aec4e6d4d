// One run of tarnovel-batch: the scoring pass, then the copy pass, each in a thread of its own
// as in the window, with every line the window's message area would show printed on stdout in
// the same order.
//
// Lives in the main thread; the workers report to it through queued signals.
#pragma once

#include "batch/batch_options.h"
#include "batch/progress_bar.h"
#include "batch/report_page.h"
#include "run/run_control.h"
#include "scoring/model_cache.h"
#include "selection/score_table.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVector>

class BatchRun : public QObject
{
    Q_OBJECT
public:
    explicit BatchRun(BatchOptions options, QObject* parent = nullptr);
    // Stops a pass still running (it finishes at most the photo in hand) and waits for its
    // thread (through the run control).
    ~BatchRun() override;

    // Starts the scoring pass with the network and the detector the checks are reading.
    void start(const scoring::ModelCheck& checked_models);

    // How far the run came, for the line an interrupted run ends with.
    int photos_scored() const { return scored; }
    bool copying_started() const { return copying; }
    bool finished() const { return done; }
    void erase_progress() { bar.erase(); }

signals:
    // Once, after the last line: 0 when every photo asked for is in the output folder,
    // 3 when some could not be copied, 4 when not one photo was scored and some could not be
    // because of the network or the face detector, 1 when the CSV file or an XMP sidecar could
    // not be written.
    void finished_signal(int exit_code);

private:
    void count_result(const scoring::PhotoResult& result);
    void update_result(const QString& img_name, double out);
    // Whether a folder entry is an editor's XMP sidecar of another entry of its folder.
    bool is_photo_sidecar(const QString& name);
    void update_pbar(int percent);
    void after_infer();
    void update_file_log(const QString& logstr);
    void all_done(const RankedList& new_dict_list);
    void print(const QString& line);

    CopyRequest copy_request() const;

    const BatchOptions options;
    // For the report: each scored photo's thumbnail, the files that failed, the copy lines.
    QHash<QString, ReportThumbnail> thumbnails;
    QVector<ReportFailure> failures;
    QStringList copy_lines;
    // The entries of each folder asked about, and whether the next result line is a sidecar's.
    QHash<QString, QSet<QString>> folder_entries;
    bool hide_next_line = false;
    int handled = 0; // result lines so far
    int total = 0;   // entries of the image folder
    int scored = 0;  // photos with a score so far
    bool copying = false;
    bool done = false;
    ProgressBar bar;
    // Declared last, so it goes first: it stops the passes and waits for their threads while
    // the rest of this object is still whole.
    RunControl run_control{this, [this] { return copy_request(); }};
};
