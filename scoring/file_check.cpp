// Opening without blocking and naming what kind of file it is.
#include "scoring/file_check.h"

#include "files/system_error_text.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scoring {

// Finds out whether a path leads to a regular file that can be opened, and words the obstacle if
// not. The check opens the file and examines the descriptor, turning to the path itself only when
// opening fails. Both routes use special_file_kind, which expects folders and regular files to be
// ruled out beforehand, as it would give them the catch-all name.
QString special_file_kind(mode_t mode)
{
    if (S_ISFIFO(mode)) {
        return QStringLiteral("命名管道");
    }
    if (S_ISCHR(mode)) {
        return QStringLiteral("字符设备");
    }
    if (S_ISBLK(mode)) {
        return QStringLiteral("块设备");
    }
    if (S_ISSOCK(mode)) {
        return QStringLiteral("套接字");
    }
    return QStringLiteral("特殊文件");
}

FileCheckResult check_input_file(const QString& path)
{
    FileCheckResult result;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because later calls may overwrite errno.
        const int error = errno;
        result.check = error == ENOENT ? FileCheck::missing : FileCheck::unusable;
        result.reason = system_error_text(error);
        // A socket cannot be opened at all (ENXIO): say what it is rather than "no such device".
        struct stat info;
        if (error != ENOENT && ::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode) &&
            !S_ISDIR(info.st_mode)) {
            result.reason = QStringLiteral("不是普通文件（是%1）").arg(special_file_kind(info.st_mode));
        }
        return result;
    }
    struct stat info;
    const bool examined = ::fstat(fd, &info) == 0;
    // Taken before close() can change it; it has meaning only if fstat failed.
    const int error = errno;
    ::close(fd);
    if (!examined) {
        result.check = FileCheck::unusable;
        result.reason = system_error_text(error);
    } else if (S_ISDIR(info.st_mode)) {
        result.check = FileCheck::unusable;
        result.reason = QStringLiteral("是一个文件夹，不是文件");
    } else if (!S_ISREG(info.st_mode)) {
        result.check = FileCheck::unusable;
        result.reason = QStringLiteral("不是普通文件（是%1）").arg(special_file_kind(info.st_mode));
    }
    // A regular file matches no branch and keeps the defaults: readable, with an empty reason.
    return result;
}

} // namespace scoring
