// The lines of the message area and the rows of the ranked list, in one place, so that the window
// and the batch tool print the same words.
#pragma once

#include "selection/score_table.h"

#include <QString>

// A result of the scoring pass: a negative score marks a message-only result, shown alone;
// otherwise "{img_name}: {score}分".
QString result_line(const QString& img_name, double out);
// Shown when the scoring pass is done and the copy pass starts.
QString copying_line();
// With distinct moments, after the scores: how many moments the scored photos made.
QString moments_line(int photos, int moments);
// Shown when the copy pass is done.
QString finished_line();
// One row of the ranked list: "{score}\t{name}".
QString ranking_row(const ScoreEntry& entry);
// Row 0 of the ranked list.
QString ranking_header();

// Log lines of the copy pass; `rank` counts from 1 and `dst` is the output folder text exactly
// as the pass received it.
QString copied_line(const ScoreEntry& entry, int rank, const QString& dst);
QString already_there_line(const ScoreEntry& entry, int rank, const QString& dst);
QString source_missing_line(const ScoreEntry& entry, int rank, const QString& dir);
QString copy_failed_line(const ScoreEntry& entry, int rank, const QString& dst, const QString& reason);

// The one line the copy pass sends instead of any copy when the output folder cannot be used.
QString output_not_chosen_line();
QString output_missing_line(const QString& dst);
QString output_not_a_folder_line(const QString& dst);
QString output_not_writable_line(const QString& dst);
