// The image folder as the scoring pass sees it.
//
// Listed once and left in the system's order, not sorted: the results, and with them the order
// of equal scores in the ranking, follow the listing, and a second look at the folder during the
// pass could disagree with the first. A folder that cannot be listed is an error with a message,
// never an empty listing, or the user would see a run that silently scored nothing.
#pragma once

#include <QString>
#include <QStringList>

namespace scoring {

// Entries of a folder, or why it could not be listed.
struct FolderListing
{
    QStringList names; // files and sub-folders alike, hidden ones included, unsorted
    QString error;     // a message for the user; empty when the folder was listed
};

// Lists `dir_path` once, as the operating system returns the entries ("." and ".." left out).
// Empty text, a missing path, a path that is not a folder and a folder that cannot be read
// give an error instead of an empty listing, so the user learns why nothing was scored.
FolderListing list_folder(const QString& dir_path);

// With `recursive`, the subfolders too, walked in the system's order where they are met: their
// entries are named by their path relative to `dir_path` ("2024/card1/a.jpg", "/" between the
// parts) and the subfolders themselves are not listed. A symbolic link is listed as an entry and
// never followed, so the walk stays inside the folder and cannot loop (a folder met twice, as
// through a bind mount, is walked once). A subfolder that cannot be listed fails the listing,
// naming it.
FolderListing list_folder(const QString& dir_path, bool recursive);

// The accepted suffixes, in the order the rejection message lists them.
const QStringList& support_suffix();

// The text after the last "."; a name without "." is its own suffix, one ending in "." has none.
QString suffix_of(const QString& name);

// Whether the suffix, in lower case, is one of support_suffix().
bool has_supported_suffix(const QString& name);

// The suffixes the batch tool reads besides support_suffix(): TIFF, WebP, HEIF and AVIF, and
// those of the raw formats (photo_header.h).
const QStringList& camera_suffixes();

// Whether the pass reads the file: has_supported_suffix, and with `camera_formats`
// camera_suffixes() too.
bool is_photo_name(const QString& name, bool camera_formats);

// Whole percent of `count` entries done after the entry at `index` (from 0): the integer part
// of ((index + 1) / count) * 100 in double precision, division first. 0.29 * 100 is just below
// 29 in doubles, so the 29th of 100 shows 28: the bar may lag by one, but never runs ahead of
// the results shown.
int percent_done(int index, int count);

} // namespace scoring
