// What became of one photo the copy pass was asked to keep, as a value; the log line is made
// from it at the edge (copy_outcome_line), and the batch tool's exit status from the values.
#pragma once

#include "selection/score_table.h"

#include <QMetaType>
#include <QString>
#include <QVector>

struct CopyOutcome
{
    enum class Kind
    {
        copied,          // the photo is now in the output folder
        already_there,   // the target is this very photo: nothing was written
        source_missing,  // the photo has gone from the image folder since it was scored
        failed,          // it could not be copied: `detail` says why
        folder_unusable, // the output folder cannot take copies: `detail` is the whole line
    };
    Kind kind = Kind::failed;
    ScoreEntry entry; // the photo (not set for an unusable folder)
    int rank = 0;     // its place among the picks, from 1
    QString detail;
};

// The log line of an outcome; `dir` and `dst` are the folder texts as the pass received them.
QString copy_outcome_line(const CopyOutcome& outcome, const QString& dir, const QString& dst);

// Whether every one of the `picks` photos asked for is in the output folder.
bool every_pick_in_output(const QVector<CopyOutcome>& outcomes, int picks);

Q_DECLARE_METATYPE(CopyOutcome)
