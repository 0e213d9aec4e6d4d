// The score table and its stable ranking.
#include "selection/score_table.h"

#include "selection/copy_outcome.h"
#include "selection/photo_selection.h"

#include <algorithm>
#include <cmath>

void ScoreTable::record(const QString& name, double score)
{
    ScoreEntry entry;
    entry.name = name;
    entry.score = score;
    record(entry, QStringList());
}

void ScoreTable::record(const ScoreEntry& given, const QStringList& entry_term_names)
{
    ScoreEntry entry = given;
    if (term_names_.isEmpty() && !entry_term_names.isEmpty()) {
        term_names_ = entry_term_names;
    }
    if (entry_term_names != term_names_ || entry.terms.size() != term_names_.size()) {
        entry.terms.clear();
    }
    const auto found = index_.constFind(entry.name);
    if (found != index_.constEnd()) {
        entries_[found.value()] = entry;
        return;
    }
    index_.insert(entry.name, entries_.size());
    entries_.append(entry);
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

void register_copy_types()
{
    register_score_types();
    qRegisterMetaType<CopyOutcome>("CopyOutcome");
    qRegisterMetaType<Selection>("Selection");
}
