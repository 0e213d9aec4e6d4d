// Copying one photo into a folder so that the target is, at every moment, either the earlier
// file of that name or the whole new copy, never half a photo, even if the process is killed.
//
// The content goes through ReplacingFile (replacing_file.h), the program's one way of writing a
// file: a temporary file in the target folder, synced, then renamed over the target; the folder is
// synced after the rename so the new name survives a crash. The
// temporary is unnamed (O_TMPFILE) where the filesystem allows, so a killed copy leaves nothing
// behind. Where it does not (NFS, vfat, many FUSE filesystems) it is named
// ".tarnovel-copy-<pid>-XXXXXX"; a copy killed then leaves that file, and the next copy pass
// into the folder removes it (remove_stale_copies).
#pragma once

#include "selection/replacing_file.h"

#include <QString>

// Copies `source` to `name` inside `folder`, content and permission bits (not the times).
// False with `reason` (in the interface's language) when it could not; the target is then as
// it was and no temporary is left.
bool atomic_copy(const QString& source, const QString& folder, const QString& name, QString& reason,
                 TemporaryKind kind = TemporaryKind::unnamed_if_possible);

// Whether `name` is a temporary of this program's copies, and which process made it.
bool is_copy_temporary_name(const QString& name, long long* pid = nullptr);

// Removes from `folder` the temporaries of copies whose process no longer runs: regular files
// of this user whose names match the program's own pattern, nothing else. Returns how many.
int remove_stale_copies(const QString& folder);
