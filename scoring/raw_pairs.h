// A camera set to RAW + JPEG writes each shot twice, "IMG_0042.CR2" and "IMG_0042.JPG" side by
// side. The pair is one photo: scored once, from the JPEG (the camera's own rendering, and the
// fast path), and kept or left together.
#pragma once

#include <QStringList>
#include <vector>

namespace scoring {

struct RawPairs
{
    // For each entry of the listing: the RAW files that go with it when it is a JPEG (empty
    // otherwise), and, when it is such a RAW, the position of its JPEG (-1 otherwise).
    std::vector<QStringList> raws_of;
    std::vector<int> jpeg_of;
};

// Pairs each RAW (by its suffix, in any case) with the JPEG ("jpg", "jpeg", "jpe") of the same
// folder and the same name before the suffix. A RAW without one stays a photo of its own.
RawPairs pair_raws_with_jpegs(const QStringList& names);

} // namespace scoring
