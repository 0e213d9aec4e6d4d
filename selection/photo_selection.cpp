// Ranking, grouping and picking.
#include "selection/photo_selection.h"

#include "selection/moments.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

// NaN stands for both a column the table lacks (index -1) and an entry with too few terms;
// scores_higher then places it last.
double term_of(const ScoreEntry& entry, int index)
{
    return index >= 0 && index < entry.terms.size() ? entry.terms[index] : std::numeric_limits<double>::quiet_NaN();
}

// The order of the ranking: higher score first, a NaN last; equal scores keep their order.
bool scores_higher(double a, double b)
{
    // Two NaNs are equal and any number beats a NaN, which gives the consistent order stable_sort
    // needs. A plain a > b would make NaN tie with every number.
    return !std::isnan(a) && (std::isnan(b) || a > b);
}

// Of a moment's frames (positions in `ranked`, best score first), the one the photographer
// keeps.
int winning_frame(const RankedList& ranked, const QVector<int>& frames, int eyes, int sharpness)
{
    // Each key is tested in both directions, so only a real tie passes to the next one. Positions
    // differ, so the last key always decides.
    auto better = [&](int a, int b) {
        if (scores_higher(ranked[a].score, ranked[b].score)) {
            return true;
        }
        if (scores_higher(ranked[b].score, ranked[a].score)) {
            return false;
        }
        const double sharp_a = term_of(ranked[a], sharpness);
        const double sharp_b = term_of(ranked[b], sharpness);
        if (scores_higher(sharp_a, sharp_b)) {
            return true;
        }
        if (scores_higher(sharp_b, sharp_a)) {
            return false;
        }
        return a < b;
    };
    int best = frames.first();
    for (int frame : frames) {
        if (better(frame, best)) {
            best = frame;
        }
    }
    if (eyes < 0) {
        return best;
    }
    double most_open = -std::numeric_limits<double>::infinity();
    for (int frame : frames) {
        const double open = term_of(ranked[frame], eyes);
        if (!std::isnan(open)) {
            most_open = std::max(most_open, open);
        }
    }
    const double best_eyes = term_of(ranked[best], eyes);
    // With eyes at 0.9 for the most open frame, a best frame at 0.8 stays (0.75 is the limit),
    // while one at 0.7 goes on to the search below. A best frame without an eyes value also stays.
    if (std::isnan(best_eyes) || best_eyes >= most_open - moments::eyes_gap) {
        return best;
    }
    int open_best = -1;
    for (int frame : frames) {
        const double open = term_of(ranked[frame], eyes);
        // If the best frame scores 80, an open-eyed frame at 76 may replace it and one at 74 may
        // not, the limit being 75.
        if (!std::isnan(open) && open >= most_open - moments::eyes_gap &&
            ranked[frame].score >= ranked[best].score - moments::eyes_score_margin &&
            (open_best < 0 || better(frame, open_best))) {
            open_best = frame;
        }
    }
    // No open-eyed frame may score close enough, and then the best-scoring one is kept after all.
    return open_best >= 0 ? open_best : best;
}

} // namespace

Selection select_photos(const ScoreTable& table, const SelectionRequest& request)
{
    Selection selection;
    selection.term_names = table.term_names();
    const RankedList ranked = rank_scores(table);
    const int wanted = std::max(request.count, 0);
    if (!request.distinct) {
        selection.ranked = ranked;
        // `moment` and `moments` stay empty and 0 here, as no grouping was done.
        selection.picks = std::min(wanted, int(ranked.size()));
        return selection;
    }

    const QVector<int> moment_of = moments::group_moments(ranked);
    int moment_count = 0;
    // Moment numbers run from 0 without gaps, so the highest plus one is their count; an empty
    // ranking gives 0.
    for (int moment : moment_of) {
        moment_count = std::max(moment_count, moment + 1);
    }
    // Moments numbered by their best-scoring frame, since the ranking lists frames best first.
    QVector<QVector<int>> frames(moment_count);
    // Positions are appended in rising order, so each list starts with its best-scoring frame.
    // None is empty, which winning_frame needs for its first().
    for (int i = 0; i < ranked.size(); ++i) {
        frames[moment_of[i]].append(i);
    }
    // indexOf gives -1 for a term the table lacks: that turns the eyes rule off, and makes
    // sharpness a tie throughout.
    const int eyes = selection.term_names.indexOf(QStringLiteral("term_eyes"));
    const int sharpness = selection.term_names.indexOf(QStringLiteral("term_sharpness"));
    QVector<int> winners;
    for (const QVector<int>& moment_frames : frames) {
        winners.append(winning_frame(ranked, moment_frames, eyes, sharpness));
    }
    // A winner chosen for its eyes may score below another moment's winner: moments are
    // ordered by the score of the frame that represents them.
    QVector<int> order(moment_count);
    std::iota(order.begin(), order.end(), 0);
    // The sort is stable, so moments whose winners score the same stay in the order of their first
    // frames.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return scores_higher(ranked[winners[a]].score, ranked[winners[b]].score); });
    QVector<int> number_of(moment_count);
    QVector<bool> is_winner(ranked.size(), false);
    for (int place = 0; place < moment_count; ++place) {
        const int moment = order[place];
        number_of[moment] = place + 1;
        is_winner[winners[moment]] = true;
        selection.ranked.append(ranked[winners[moment]]);
        selection.moment.append(place + 1);
    }
    // The losers follow in ranking order, each with its moment's final number. For A 90 and B 88
    // of one moment and C 70 of another, `ranked` becomes A, C, B and `moment` 1, 2, 1.
    for (int i = 0; i < ranked.size(); ++i) {
        if (!is_winner[i]) {
            selection.ranked.append(ranked[i]);
            selection.moment.append(number_of[moment_of[i]]);
        }
    }
    selection.moments = moment_count;
    // The winners fill the first moment_count places, so this cap keeps losing frames out of the
    // picks.
    selection.picks = std::min(wanted, moment_count);
    return selection;
}
