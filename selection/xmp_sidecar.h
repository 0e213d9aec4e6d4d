// One XMP sidecar beside a photo: its name as each photo editor looks for it, and merging a
// rating and a colour label into it without touching anything else it holds. The photo itself
// is never opened.
//
// Runs in any one thread at a time: the XMP toolkit under Exiv2 keeps global state (among it the
// namespace registry, reset for each sidecar), so callers keep to one thread (the batch tool's
// main thread).
#pragma once

#include <QByteArray>
#include <QString>

// How a sidecar is named after its photo.
enum class SidecarNaming
{
    full, // photo.jpg.xmp: darktable, digiKam (and never shared by photo.jpg and photo.png)
    stem  // photo.xmp: Lightroom Classic, Capture One
};

QString sidecar_path(const QString& photo_path, SidecarNaming naming);

// The colour label a pick gets ("Green", as Lightroom, darktable and digiKam spell it).
extern const char* const pick_label;

// The largest sidecar that is read (8 MiB: darktable's longest histories are a few hundred kB);
// a larger file is left alone with a line.
constexpr qint64 sidecar_size_limit = qint64(8) << 20;

// What to put into a sidecar.
struct SidecarMark
{
    int rating = 0;    // xmp:Rating, 1 to 4
    bool pick = false; // true: the pick label, unless the user set a label; false: a pick label is removed
};

struct SidecarResult
{
    enum class Outcome
    {
        written,    // created, or merged into the existing file
        unchanged,  // the file already said so; left byte for byte as it was
        unreadable, // the existing file is not XMP that can be parsed; left alone
        refused,    // not a regular file, too large, or its namespaces clash with the standard ones; left alone
        failed      // could not be written
    };
    Outcome outcome = Outcome::failed;
    QString error; // why, for unreadable, refused and failed
};

// Merges `mark` into the packet `existing` (empty with `exists` false: a new sidecar) and gives the
// new packet in `merged` when the outcome is `written`. Only these change: xmp:Rating, xmp:Label,
// and where present MicrosoftPhoto:Rating, digiKam:ColorLabel and darktable:colorlabels, so that
// every editor shows the same answer. A rating of 5 (the user's favourite) or -1 (rejected) already
// there, in any of XMP's spellings of a real number ("5.0", " 5"), is the user's and is kept, and
// so is a colour label the user set (any but the pick's).
SidecarResult merge_packet(const QByteArray& existing, bool exists, const SidecarMark& mark, QByteArray& merged);

// Merges `mark` into the sidecar at `path`, creating it when missing. The file is opened without
// following a link and only when it is a regular file of at most sidecar_size_limit bytes; a link
// (dangling or not), a FIFO, a device or a socket is refused. The new text replaces the file whole
// (output_file.h), keeping its permission bits, so a crash or a full disk leaves the old file.
SidecarResult merge_sidecar(const QString& path, const SidecarMark& mark);
