// Replacing one file of a folder whole, the one way this program writes a file: the content goes
// into a temporary file in the same folder with every write checked, is synced, and is then renamed
// over the target; the folder is synced after the rename so the new name outlasts a crash. On any
// error before the rename the target is exactly as it was and no temporary is left.
//
// The temporary is unnamed (O_TMPFILE) where the filesystem allows, so a killed process leaves
// nothing behind; elsewhere (NFS, vfat, many FUSE filesystems) it is ".tarnovel-copy-<pid>-XXXXXX",
// which the next copy pass into the folder removes (remove_stale_copies in atomic_copy.h).
//
// The rename replaces the name in the folder, never what a link there points to, and never writes
// through a hard link. Not shared between threads; each thread uses its own.
#pragma once

#include <QByteArray>
#include <sys/types.h>

// What failed, and the errno it failed with.
struct WriteFailure
{
    enum class Step
    {
        none,
        open_folder,      // the folder could not be opened
        create_temporary, // no temporary file could be made in it
        write,            // a write, the final sync or the folder's sync failed (a full disk, an I/O error)
        set_mode,         // the permission bits could not be set
        replace           // the rename over the target failed
    };
    Step step = Step::none;
    int error = 0; // errno
};

// How a temporary is made.
enum class TemporaryKind
{
    unnamed_if_possible, // O_TMPFILE, falling back to a named temporary
    named,               // always a named temporary (what filesystems without O_TMPFILE get)
};

// The name prefix of named temporaries.
extern const char* const replacing_temporary_prefix;

class ReplacingFile
{
public:
    // Opens `folder` (bytes as the system has them) and a temporary in it, readable by this user
    // only until commit gives it its mode.
    ReplacingFile(const QByteArray& folder, TemporaryKind kind = TemporaryKind::unnamed_if_possible);
    // Removes a named temporary that was not committed.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // False (see failure) when the folder or the temporary could not be opened.
    bool ok() const { return failure_.step == WriteFailure::Step::none; }
    // Writes all of `size` bytes, retrying short writes; false at the first error.
    bool write(const char* data, size_t size);
    // Gives the temporary the permission bits `mode`, syncs it, renames it over `name` in the folder
    // and syncs the folder. False when any step failed; the target is then as it was, except when
    // only the folder's sync failed (the new file is in place, but may not outlast a power cut).
    bool commit(const QByteArray& name, mode_t mode);
    const WriteFailure& failure() const { return failure_; }

private:
    bool fail(WriteFailure::Step step);

    int folder_ = -1;
    int file_ = -1;
    QByteArray temporary_; // empty while the temporary has no name
    WriteFailure failure_;
};

// The permission bits a new file gets: 0666 less this process's umask.
mode_t new_file_mode();
