// The temporary file, the checked writes, the rename and the syncs of one file replaced whole.
#include "selection/replacing_file.h"

#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const replacing_temporary_prefix = ".tarnovel-copy-";

namespace {

QByteArray temporary_name()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name = replacing_temporary_prefix + QByteArray::number(::getpid()) + '-';
    for (int i = 0; i < 6; ++i) {
        name += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
    }
    return name;
}

// A fresh name of the program's pattern, created exclusively in the folder.
int create_named_temporary(int folder, QByteArray& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temporary_name();
        const int fd = ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

} // namespace

ReplacingFile::ReplacingFile(const QByteArray& folder, TemporaryKind kind)
{
    folder_ = ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        fail(WriteFailure::Step::open_folder);
        return;
    }
    if (kind == TemporaryKind::unnamed_if_possible) {
        file_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    }
    if (file_ < 0) {
        file_ = create_named_temporary(folder_, temporary_);
        if (file_ < 0) {
            temporary_.clear();
            fail(WriteFailure::Step::create_temporary);
        }
    }
}

ReplacingFile::~ReplacingFile()
{
    if (file_ >= 0) {
        ::close(file_);
    }
    if (!temporary_.isEmpty()) {
        ::unlinkat(folder_, temporary_.constData(), 0);
    }
    if (folder_ >= 0) {
        ::close(folder_);
    }
}

bool ReplacingFile::fail(WriteFailure::Step step)
{
    failure_.step = step;
    failure_.error = errno;
    return false;
}

bool ReplacingFile::write(const char* data, size_t size)
{
    if (!ok()) {
        return false;
    }
    while (size > 0) {
        const ssize_t done = ::write(file_, data, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            if (done == 0) {
                errno = EIO;
            }
            return fail(WriteFailure::Step::write);
        }
        data += done;
        size -= size_t(done);
    }
    return true;
}

bool ReplacingFile::commit(const QByteArray& name, mode_t mode)
{
    if (!ok()) {
        return false;
    }
    if (::fchmod(file_, mode & 07777) != 0) {
        return fail(WriteFailure::Step::set_mode);
    }
    // A delayed write error (a full disk on a filesystem that allocates late, NFS) shows here.
    if (::fsync(file_) != 0) {
        return fail(WriteFailure::Step::write);
    }
    if (temporary_.isEmpty()) {
        // An unnamed file gets a name only by a link; a rename cannot replace a target with it
        // directly. The name lives from this link to the rename below.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(file_);
        for (int attempt = 0; attempt < 100 && temporary_.isEmpty(); ++attempt) {
            const QByteArray linked = temporary_name();
            if (::linkat(AT_FDCWD, self.constData(), folder_, linked.constData(), AT_SYMLINK_FOLLOW) == 0) {
                temporary_ = linked;
            } else if (errno != EEXIST) {
                return fail(WriteFailure::Step::create_temporary);
            }
        }
        if (temporary_.isEmpty()) {
            return fail(WriteFailure::Step::create_temporary);
        }
    }
    if (::renameat(folder_, temporary_.constData(), folder_, name.constData()) != 0) {
        return fail(WriteFailure::Step::replace);
    }
    temporary_.clear();
    // The rename is in the folder's own data: synced, it outlasts a crash or a power cut. Some
    // filesystems cannot sync a folder (EINVAL) or are read-only for it (EROFS), which is no error.
    if (::fsync(folder_) != 0 && errno != EINVAL && errno != EROFS) {
        return fail(WriteFailure::Step::write);
    }
    return true;
}

mode_t new_file_mode()
{
    // Read from the process's status, not by setting the umask and back, which would race with
    // another thread creating a file meanwhile.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) {
                    return mode_t(0666 & ~mask);
                }
            }
        }
    }
    return 0644;
}
