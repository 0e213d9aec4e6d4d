// One XMP sidecar beside a photo: its name as each photo editor looks for it, and merging a
// rating and a colour label into it without touching anything else it holds. The photo itself
// is never opened.
//
// Runs in any one thread at a time: the XMP toolkit under Exiv2 keeps global state, so callers
// keep to one thread (the batch tool's main thread).
#pragma once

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

// What to put into a sidecar.
struct SidecarMark
{
    int rating = 0;    // xmp:Rating, 1 to 4
    bool pick = false; // true: xmp:Label becomes pick_label; false: a pick_label is removed
};

struct SidecarResult
{
    enum class Outcome
    {
        written,    // created, or merged into the existing file
        unchanged,  // the file already said so; left byte for byte as it was
        unreadable, // the existing file is not XMP that can be parsed; left alone
        failed      // could not be written
    };
    Outcome outcome = Outcome::failed;
    QString error; // why, for unreadable and failed
};

// Merges `mark` into the sidecar at `path`, creating it when missing. Only xmp:Rating and
// xmp:Label change; every other property stays. A rating of 5 (the user's favourite) or -1
// (rejected) already in the file is the user's and is kept. The new text is written to a
// temporary file beside it and renamed over it, so a crash leaves the old or the new file.
SidecarResult merge_sidecar(const QString& path, const SidecarMark& mark);
