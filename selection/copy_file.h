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

#include "selection/score_table.h"

#include <QObject>
#include <QString>
#include <atomic>

class CopyFile : public QObject
{
    Q_OBJECT
public:
    CopyFile(QString dir, QString dst, ScoreTable result_dict, int copy_num, QObject* parent = nullptr);

    void run();
    void stop() { stop_requested_.store(true); }

signals:
    void result_signal(QString logstr);
    void done_signal(RankedList new_dict_list);

private:
    // Copies one ranked photo and gives the log line that tells what became of it.
    QString copy_one(const ScoreEntry& entry, int rank) const;

    const QString dir;
    const QString dst;
    const ScoreTable result_dict;
    const int copy_num;
    std::atomic<bool> stop_requested_{false};
};
