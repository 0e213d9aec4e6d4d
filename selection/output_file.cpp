// Writing an output file whole.
#include "selection/output_file.h"

#include "files/native_name.h"
#include "files/system_error_text.h"
#include "selection/replacing_file.h"

#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ReplacingFile reports a failed step and its errno; this joins the two into one message, the
// system's reason in brackets.
QString failure_text(const WriteFailure& failure)
{
    QString reason = system_error_text(failure.error);
    switch (failure.step) {
    case WriteFailure::Step::open_folder:
        return QStringLiteral("无法打开所在的文件夹（%1）").arg(reason);
    case WriteFailure::Step::create_temporary:
        return QStringLiteral("无法创建临时文件（%1）").arg(reason);
    case WriteFailure::Step::set_mode:
        return QStringLiteral("无法设置权限（%1）").arg(reason);
    case WriteFailure::Step::replace:
        return QStringLiteral("无法替换原文件（%1）").arg(reason);
    // A failed write or sync gives the system's reason alone, so a full disk reads the same here
    // as it does from write_directly.
    case WriteFailure::Step::write:
    case WriteFailure::Step::none:
        break;
    }
    return reason;
}

// A device or a pipe, written as it is: every byte checked.
QString write_directly(const QByteArray& path, const QByteArray& bytes)
{
    // Without O_CREAT this open only reaches something that already exists. O_NOCTTY keeps a
    // terminal named as the output from becoming the process's controlling terminal. Opening a
    // FIFO waits here until a reader has it open.
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return system_error_text(errno);
    }
    const char* data = bytes.constData();
    size_t size = size_t(bytes.size());
    // One write may take fewer bytes than it was offered, so the loop moves on by what was taken;
    // a call interrupted by a signal is simply repeated.
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in. The code is saved first
            // because close may overwrite errno.
            const int error = done == 0 ? EIO : errno;
            ::close(fd);
            return system_error_text(error);
        }
        data += done;
        size -= size_t(done);
    }
    return ::close(fd) == 0 || errno == EINTR ? QString() : system_error_text(errno);
}

} // namespace

QString file_kind_text(unsigned mode)
{
    switch (mode & S_IFMT) {
    case S_IFLNK:
        return QStringLiteral("符号链接");
    case S_IFIFO:
        return QStringLiteral("命名管道");
    case S_IFCHR:
        return QStringLiteral("字符设备");
    case S_IFBLK:
        return QStringLiteral("块设备");
    case S_IFSOCK:
        return QStringLiteral("套接字");
    case S_IFDIR:
        return QStringLiteral("文件夹");
    default:
        break;
    }
    return QStringLiteral("特殊文件");
}

QString followed_output_path(const QString& path, QString* problem)
{
    const QByteArray bytes = native_bytes(path);
    struct stat link_info;
    // lstat looks at the link itself. A name that doesn't exist yet takes this exit too and comes
    // back unchanged, so a new file can be created under it.
    if (::lstat(bytes.constData(), &link_info) != 0 || !S_ISLNK(link_info.st_mode)) {
        return path;
    }
    struct stat info;
    if (::stat(bytes.constData(), &info) != 0) {
        if (problem != nullptr) {
            *problem = QStringLiteral("是指向不存在的文件的符号链接");
        }
        // The empty path is what tells write_output_file to stop, so it is returned even when the
        // caller passed no `problem`.
        return QString();
    }
    char resolved[PATH_MAX];
    // /dev/stdout on a pipe leads to an object without a path: written through the link.
    if (!S_ISREG(info.st_mode) || ::realpath(bytes.constData(), resolved) == nullptr) {
        return path;
    }
    // With the whole chain resolved, the later rename lands on the final file and leaves the link
    // in place.
    return name_from_native(QByteArray(resolved));
}

QString write_output_file(const QString& path, const QByteArray& bytes, OutputLinks links)
{
    QString target = path;
    struct stat info;
    if (links == OutputLinks::follow) {
        QString problem;
        target = followed_output_path(path, &problem);
        if (target.isEmpty()) {
            return problem;
        }
        // isFile follows links, so /dev/stdout (a link to the process's descriptor) is a device.
        const QByteArray followed = native_bytes(target);
        // A missing target and a folder both fall through: the first is created below, the second
        // is reported as EISDIR.
        if (::stat(followed.constData(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            return write_directly(followed, bytes);
        }
    }
    const QByteArray target_bytes = native_bytes(target);
    // lstat, not stat: under `refuse` the target is still the caller's own path, and a link there
    // must show up as a link to be turned down below.
    const bool exists = ::lstat(target_bytes.constData(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        return system_error_text(EISDIR);
    }
    if (exists && !S_ISREG(info.st_mode)) {
        return QStringLiteral("不是普通文件（是%1）").arg(file_kind_text(info.st_mode));
    }
    const QFileInfo where(target);
    const QString name = where.fileName();
    // The folder part keeps its slash: "out/rank.csv" splits into "out/" and "rank.csv". A bare
    // name leaves it empty, which ReplacingFile opens as ".".
    ReplacingFile file(native_bytes(target.left(target.size() - name.size())));
    // commit runs only after every byte was written, so a failed write leaves the old file
    // untouched. 07777 drops the file type bits from st_mode and keeps the permissions.
    if (!file.write(bytes.constData(), size_t(bytes.size())) ||
        !file.commit(native_bytes(name), exists ? mode_t(info.st_mode & 07777) : new_file_mode())) {
        return failure_text(file.failure());
    }
    return QString();
}
