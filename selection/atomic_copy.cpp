// The temporary file, the rename and the syncs of one copy.
#include "selection/atomic_copy.h"

#include "files/native_name.h"
#include "files/system_error_text.h"

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies one regular file into a folder through ReplacingFile, and clears away named temporaries
// whose process is gone. The source is opened and checked before the output is begun, its bytes
// pass through one buffer, and commit comes last, after the read that reports end of file.
// Failures become a text in reason: on the source side from errno, on the output side from the
// step and error that ReplacingFile keeps. Descriptor closes what it holds on each return path.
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
    // A copy would hold the same number, and the second destructor would close a descriptor that
    // may by then belong to another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The default argument is evaluated at each call, so a caller that passes nothing gets errno as it
// stands at that moment.
QString error_text(int error = errno)
{
    return system_error_text(error);
}

// The copy's own words for what failed.
QString failure_text(const WriteFailure& failure, const QString& folder, const QString& name)
{
    switch (failure.step) {
    case WriteFailure::Step::open_folder:
        return QStringLiteral("无法打开文件夹%1（%2）").arg(folder, error_text(failure.error));
    case WriteFailure::Step::create_temporary:
        return QStringLiteral("无法创建临时文件（%1）").arg(error_text(failure.error));
    case WriteFailure::Step::set_mode:
        return QStringLiteral("无法设置权限（%1）").arg(error_text(failure.error));
    case WriteFailure::Step::replace:
        return QStringLiteral("无法替换%1（%2）").arg(display_name(name), error_text(failure.error));
    // A write failure and a step without wording of its own share the general text after the
    // switch.
    case WriteFailure::Step::write:
    case WriteFailure::Step::none:
        break;
    }
    return QStringLiteral("写入出错（%1）").arg(error_text(failure.error));
}

} // namespace

bool atomic_copy(const QString& source, const QString& folder_path, const QString& name, QString& reason,
                 TemporaryKind kind)
{
    // The source is a regular file (checked by the caller); O_NONBLOCK still keeps a FIFO that
    // took its place meanwhile from blocking the open.
    // By the names' own bytes: a name need not be valid UTF-8 (native_name.h).
    const Descriptor in(::open(native_bytes(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    // fstat asks about the descriptor already open, so the type and mode checked are those of the
    // very file that is read, even if the path is given to another file meanwhile.
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0) {
        reason = QStringLiteral("无法读取%1（%2）").arg(display_name(source), error_text());
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = QStringLiteral("%1不是普通文件").arg(display_name(source));
        return false;
    }
    ReplacingFile out(native_bytes(folder_path), kind);
    if (!out.ok()) {
        reason = failure_text(out.failure(), folder_path, name);
        return false;
    }

    constexpr size_t chunk_size = size_t(1) << 20;
    const std::unique_ptr<char[]> chunk(new char[chunk_size]);
    for (;;) {
        const ssize_t got = ::read(in.get(), chunk.get(), chunk_size);
        // A signal that interrupts the read before it delivers anything is no error: the same read
        // is tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            reason = QStringLiteral("读取%1出错（%2）").arg(display_name(source), error_text());
            return false;
        }
        if (got == 0) {
            break;
        }
        // Only the got bytes just read are passed on, since read may return less than a full
        // chunk.
        if (!out.write(chunk.get(), size_t(got))) {
            reason = failure_text(out.failure(), folder_path, name);
            return false;
        }
    }
    // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits:
    // 0100644 becomes 0644.
    if (!out.commit(native_bytes(name), info.st_mode & 07777)) {
        reason = failure_text(out.failure(), folder_path, name);
        return false;
    }
    return true;
}

// Matches the whole name and takes the digits between the two dashes as the process id:
// ".tarnovel-copy-4711-aB3xY9" gives 4711. On no match *pid is left untouched.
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

// Signal 0 only probes the process named in the file: success, or any error but ESRCH, counts as
// still running. Numbers that cannot be asked about leave the file alone too: 0 would mean the
// caller's own process group, and the pattern's ten digits allow 9999999999, which is above
// 0x7fffffff.
int remove_stale_copies(const QString& folder_path)
{
    const Descriptor folder(::open(QFile::encodeName(folder_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return 0;
    }
    // fdopendir takes over the descriptor it is given and closedir closes it, so the listing gets
    // a duplicate and folder stays open for fstatat and unlinkat.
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
        // Looked up relative to the open folder and without following links, so a symbolic link
        // with a matching name fails the regular file test and stays.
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
