// The ranking as star ratings in XMP sidecars, the way culling tools hand their picks to photo
// editors: the photos that are copied are the picks, everything else is graded below them, and
// the top of the scale stays free for the photographer's own choice.
#pragma once

#include "selection/score_table.h"
#include "selection/xmp_sidecar.h"

#include <QSet>
#include <QStringList>

// The mark for the photo at `place` (0 = best) of a ranking of `ranked` photos of which the
// first `picked` are copied: 4 stars and the pick label for those; 3, 2 or 1 star for the
// first, second and last third of the rest.
SidecarMark ranking_mark(int place, int picked, int ranked);

// The sidecar a photo's mark goes into: the one of `naming` when it exists or when neither does;
// the other naming's when only that exists (an editor keeps it) and no better photo has it
// (`taken`), so a photo never gets a second sidecar beside its own.
QString sidecar_to_update(const QString& photo_path, SidecarNaming naming, const QSet<QString>& taken);

struct SidecarReport
{
    QStringList lines;    // one per sidecar left alone or not written, then a summary
    bool complete = true; // every ranked photo's sidecar says what the ranking says
};

// Writes the mark of every ranked photo of `images` into its sidecar. Photos without a score
// are not in the ranking and get nothing.
SidecarReport write_ranking_sidecars(const QString& images, const RankedList& ranked, int count, SidecarNaming naming);
