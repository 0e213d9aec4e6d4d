// The ranking and copy pass: ranks a score table, copies the best photos into the output
// folder with a log line each, and hands back the whole ranking.
//
// Created in the interface thread with all its inputs, moved to its own QThread and started
// from the thread's started signal; run() executes in that thread. stop() may be called from
// any thread: the pass then finishes the file in hand and sends nothing more.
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
