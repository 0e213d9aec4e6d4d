// The ranking and copy pass as a worker: a log line per photo asked for, then the whole ranking.
//
// Thread contract: created in the interface thread with a snapshot of the score table and the
// folder texts of that moment, moved to its own QThread and started from the thread's started
// signal; run() executes there, so neither ranking a large table nor copying blocks the window.
// stop() may be called from any thread: the file in hand is finished (one copy is not
// interruptible; it goes through a temporary file and a rename, so it never leaves half a
// photo) and nothing more is sent.
//
// Every failure is told as the log line of that photo, or as one line for an output folder
// that cannot be used; the pass itself always ends with the ranking, since the ranking is
// worth showing whether or not the copies worked.
#pragma once

#include "selection/copy_outcome.h"
#include "selection/photo_selection.h"
#include "selection/score_table.h"

#include <QObject>
#include <QString>
#include <atomic>

class CopyFile : public QObject
{
    Q_OBJECT
public:
    // Ranks the table itself (the stable ranking, its first `copy_num` photos).
    CopyFile(QString dir, QString dst, ScoreTable result_dict, int copy_num, QObject* parent = nullptr);
    // Keeps the picks of a selection made before the pass (see photo_selection.h).
    CopyFile(QString dir, QString dst, Selection selection, QObject* parent = nullptr);

    void run();
    void stop() { stop_requested_.store(true); }

signals:
    // Just before each result_signal of a photo (or of an unusable output folder), what became
    // of it as a value.
    void outcome_signal(CopyOutcome outcome);
    void result_signal(QString logstr);
    void done_signal(RankedList new_dict_list);

private:
    // Copies one ranked photo and tells what became of it.
    CopyOutcome copy_one(const ScoreEntry& entry, int rank) const;
    void report(const CopyOutcome& outcome);

    const QString dir;
    const QString dst;
    const ScoreTable result_dict;
    const int copy_num;
    // Made by the constructor that takes one; otherwise made from the table in run().
    Selection selection;
    bool selected = false;
    std::atomic<bool> stop_requested_{false};
};
