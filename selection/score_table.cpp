// The score table and its stable ranking.
#include "selection/score_table.h"

#include <algorithm>
#include <cmath>

void ScoreTable::record(const QString& name, double score)
{
    const auto found = index_.constFind(name);
    if (found != index_.constEnd()) {
        entries_[found.value()].score = score;
        return;
    }
    index_.insert(name, entries_.size());
    entries_.append(ScoreEntry{name, score});
}

bool carries_score(double out)
{
    return !(out < 0);
}

RankedList rank_scores(const ScoreTable& table)
{
    RankedList ranked = table.entries();
    // A NaN compares false with everything, which would break the ordering the sort relies on;
    // ranking it below every number keeps the sort well defined.
    std::stable_sort(ranked.begin(), ranked.end(), [](const ScoreEntry& a, const ScoreEntry& b) {
        return !std::isnan(a.score) && (std::isnan(b.score) || a.score > b.score);
    });
    return ranked;
}

void register_score_types()
{
    qRegisterMetaType<ScoreEntry>("ScoreEntry");
    qRegisterMetaType<RankedList>("RankedList");
}
