// The temporary file, the rename and the syncs of one copy.
#include "selection/atomic_copy.h"

#include "files/native_name.h"
#include "files/system_error_text.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// is_copy_temporary_name() spells this prefix out again in its pattern, so the two must change
// together or leftovers are no longer recognised.
const QString temporary_prefix = QStringLiteral(".tarnovel-copy-");

// Owns one file descriptor and closes it on scope exit, so the early returns below need no cleanup
// of their own. A negative value means it holds nothing; copying is deleted because two owners
// would close the same number twice.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd)
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

// Six characters drawn from 62; the length and the alphabet must stay within what
// is_copy_temporary_name() accepts.
QString random_suffix()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 6; ++i) {
        // The size of the array counts its terminating null, hence the - 1: bounded(62) gives 0 to
        // 61.
        suffix += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
    }
    return suffix;
}

// A fresh name of the program's pattern, created exclusively in the folder.
int create_named_temporary(int folder, QByteArray& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = QFile::encodeName(temporary_prefix + QString::number(::getpid()) + QLatin1Char('-') + random_suffix());
        // O_EXCL makes an existing name fail with EEXIST instead of opening somebody else's file.
        // Mode 0600 keeps the unfinished copy private until the source's permissions are set.
        const int fd = ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Only a name collision is worth another try; any other error goes to the caller with
        // errno intact.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Writes the whole block or returns false with errno set. write() may take only part: if 300000 of
// 1048576 bytes go out, the next round starts 300000 further on with 748576 left.
bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += done;
        size -= size_t(done);
    }
    return true;
}

QString error_text()
{
    return system_error_text(errno);
}

} // namespace

// Fills a temporary in the target folder, syncs it and renames it over `name`, so a reader sees
// the old file or the complete new one. Temporary and target share the folder because a rename
// cannot cross file systems.
bool atomic_copy(const QString& source, const QString& folder_path, const QString& name, QString& reason,
                 TemporaryKind kind)
{
    // The source is a regular file (checked by the caller); O_NONBLOCK still keeps a FIFO that
    // took its place meanwhile from blocking the open.
    // By the names' own bytes: a name need not be valid UTF-8 (native_name.h).
    const Descriptor in(::open(native_bytes(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0) {
        reason = QStringLiteral("无法读取%1（%2）").arg(display_name(source), error_text());
        return false;
    }
    // Asked of the open descriptor, not the path, so the answer holds for the very file that is
    // read below.
    if (!S_ISREG(info.st_mode)) {
        reason = QStringLiteral("%1不是普通文件").arg(display_name(source));
        return false;
    }
    const Descriptor folder(::open(native_bytes(folder_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        reason = QStringLiteral("无法打开文件夹%1（%2）").arg(folder_path, error_text());
        return false;
    }

    Descriptor out;
    QByteArray temporary; // empty while the temporary has no name
    if (kind == TemporaryKind::unnamed_if_possible) {
        out.reset(::openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    }
    // Reached with no descriptor either because a named temporary was asked for or because
    // O_TMPFILE failed, for instance on a file system without it.
    if (out.get() < 0) {
        out.reset(create_named_temporary(folder.get(), temporary));
        if (out.get() < 0) {
            reason = QStringLiteral("无法创建临时文件（%1）").arg(error_text());
            return false;
        }
    }
    // From here every failure removes the named temporary, so nothing is left behind.
    auto fail = [&](const QString& why) {
        // unlinkat() may overwrite errno, so the caller gets back the value of the original
        // failure.
        const int saved = errno;
        if (!temporary.isEmpty()) {
            ::unlinkat(folder.get(), temporary.constData(), 0);
        }
        errno = saved;
        reason = why;
        return false;
    };

    constexpr size_t chunk_size = size_t(1) << 20;
    const std::unique_ptr<char[]> chunk(new char[chunk_size]);
    for (;;) {
        const ssize_t got = ::read(in.get(), chunk.get(), chunk_size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return fail(QStringLiteral("读取%1出错（%2）").arg(display_name(source), error_text()));
        }
        if (got == 0) {
            break;
        }
        if (!write_all(out.get(), chunk.get(), size_t(got))) {
            return fail(QStringLiteral("写入出错（%1）").arg(error_text()));
        }
    }
    // Comes after the writes, since writing can clear set-user-ID bits. The mask drops the file
    // type: 0100644 becomes 0644. Unlike the mode given at creation, fchmod() is not subject to
    // the umask.
    if (::fchmod(out.get(), info.st_mode & 07777) != 0) {
        return fail(QStringLiteral("无法设置权限（%1）").arg(error_text()));
    }
    // The content must be on disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(out.get()) != 0) {
        return fail(QStringLiteral("写入出错（%1）").arg(error_text()));
    }
    if (temporary.isEmpty()) {
        // An unnamed file gets a name only by a link; a rename cannot replace a target with it
        // directly. The name lives from this link to the rename below.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(out.get());
        QByteArray linked;
        // linkat() never replaces an existing name, so a collision gives EEXIST and a new suffix
        // is drawn; `temporary` is set only once the link exists, which also tells fail() what to
        // remove.
        for (int attempt = 0; attempt < 100 && temporary.isEmpty(); ++attempt) {
            linked =
                QFile::encodeName(temporary_prefix + QString::number(::getpid()) + QLatin1Char('-') + random_suffix());
            if (::linkat(AT_FDCWD, self.constData(), folder.get(), linked.constData(), AT_SYMLINK_FOLLOW) == 0) {
                temporary = linked;
            } else if (errno != EEXIST) {
                return fail(QStringLiteral("无法创建临时文件（%1）").arg(error_text()));
            }
        }
        if (temporary.isEmpty()) {
            return fail(QStringLiteral("无法创建临时文件（%1）").arg(error_text()));
        }
    }
    const QByteArray target = native_bytes(name);
    if (::renameat(folder.get(), temporary.constData(), folder.get(), target.constData()) != 0) {
        return fail(QStringLiteral("无法替换%1（%2）").arg(display_name(name), error_text()));
    }
    // The rename is in the folder's own data: synced, it outlasts a crash or a power cut.
    if (::fsync(folder.get()) != 0 && errno != EINVAL && errno != EROFS) {
        // Does not go through fail(): the temporary's name is already gone, and the target holds
        // the new content even though false is returned.
        reason = QStringLiteral("写入出错（%1）").arg(error_text());
        return false;
    }
    return true;
}

// Accepts only the full shape, such as .tarnovel-copy-4321-aB3xY9, and then stores 4321 in `pid`
// if one is given. Ten digits at most always fit a long long; on a mismatch `pid` is left
// untouched.
bool is_copy_temporary_name(const QString& name, long long* pid)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.tarnovel-copy-([0-9]{1,10})-[A-Za-z0-9]{6}$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch()) {
        return false;
    }
    if (pid != nullptr) {
        *pid = match.captured(1).toLongLong();
    }
    return true;
}

// Removes temporaries whose creating process no longer exists and returns how many went. Only
// ESRCH from the signal-0 probe counts as gone; EPERM means the process lives under another user.
// A folder that cannot be opened or listed gives 0.
int remove_stale_copies(const QString& folder_path)
{
    const Descriptor folder(::open(QFile::encodeName(folder_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return 0;
    }
    // closedir() closes the descriptor the listing was made from, so it gets a duplicate and
    // `folder` stays usable for the calls relative to it.
    const int listing_fd = ::dup(folder.get());
    DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
    if (listing == nullptr) {
        if (listing_fd >= 0) {
            ::close(listing_fd);
        }
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        long long pid = 0;
        if (!is_copy_temporary_name(QFile::decodeName(entry->d_name), &pid)) {
            continue;
        }
        // A copy still running (here, or another instance's) keeps its temporary.
        if (pid <= 0 || pid > 0x7fffffff || (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)) {
            continue;
        }
        struct stat info;
        // Symbolic links are not followed, so a link with a matching name is skipped, as are files
        // of other users.
        if (::fstatat(folder.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::getuid()) {
            continue;
        }
        if (::unlinkat(folder.get(), entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    ::closedir(listing);
    return removed;
}
