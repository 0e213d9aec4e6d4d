// The step between scoring and copying: rank the scored photos, group them into moments when
// asked, and choose the photos to keep.
//
// Without distinct moments this is the stable ranking, and the picks are its first N. With
// them, each moment (a burst of near-identical frames, see moments.h) is represented by one
// frame, and the ranking lists every moment's frame first (best moment first), then the frames
// that lost to a better frame of their moment, each part by score; the picks are the first N,
// so N different moments (fewer only when the folder has fewer).
//
// Within a moment the highest score wins, except that a frame whose eyes are clearly less open
// than the moment's most open frame ("term_eyes", when the network reports it) gives way to
// the best frame with open eyes that scores within a few points of it. Equal scores go to the
// sharper frame ("term_sharpness"), then to the one listed first.
#pragma once

#include "selection/score_table.h"

#include <QMetaType>
#include <QStringList>
#include <QVector>

struct SelectionRequest
{
    int count = 0;         // photos to keep (negative counts as 0)
    bool distinct = false; // one frame per moment
};

struct Selection
{
    RankedList ranked;      // best first, as described above
    QVector<int> moment;    // with distinct moments: each ranked entry's moment, 1 = the best
    int moments = 0;        // with distinct moments: how many the photos made
    int picks = 0;          // the first `picks` entries of `ranked` are to be kept
    QStringList term_names; // what each entry's `terms` holds
};

Selection select_photos(const ScoreTable& table, const SelectionRequest& request);

namespace moments {
// Eyes "clearly less open" than the moment's most open frame: further below it than this, on
// the 0 .. 1 scale of "term_eyes".
constexpr double eyes_gap = 0.15;
// An open-eyed frame takes the moment from a better-scoring frame with closed eyes when it
// scores at most this much lower (the default model's scores run from 0 to 100).
constexpr double eyes_score_margin = 5.0;
} // namespace moments

Q_DECLARE_METATYPE(Selection)
