// Subfolders of a copy: checked by name first, made level by level, never followed as links.
#include "selection/copy_place.h"

#include "files/file_path.h"
#include "files/native_name.h"
#include "files/system_error_text.h"

#include <QStringList>
#include <cerrno>
#include <sys/stat.h>

namespace {

// Places a photo name with slashes under the output folder in two stages. copy_place works on the
// text alone and touches no disk; make_copy_folder then creates the levels, and gives up at once
// if the place already carries an error. Both take the folder levels from the same split, which
// drops the last part as the file name.
QStringList folder_parts(const QString& name)
{
    QStringList parts = name.split(QLatin1Char('/'));
    parts.removeLast();
    return parts;
}

} // namespace

CopyPlace copy_place(const QString& output, const QString& name)
{
    CopyPlace place;
    place.folder = output;
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    place.file_name = slash < 0 ? name : name.mid(slash + 1);
    if (slash < 0) {
        return place;
    }
    // The file name is checked along with the folders. "/a.jpg" splits into an empty part and
    // "a.jpg" and is refused, while "2024/card1/a.jpg" passes and gives the folder 2024/card1
    // under output.
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
            place.error = QStringLiteral("文件名%1会落到输出目录之外").arg(name);
            return place;
        }
    }
    for (const QString& part : folder_parts(name)) {
        place.folder = join_path(place.folder, part);
    }
    return place;
}

bool make_copy_folder(const QString& output, const QString& name, CopyPlace& place)
{
    if (!place.error.isEmpty()) {
        return false;
    }
    QString folder = output;
    for (const QString& part : folder_parts(name)) {
        folder = join_path(folder, part);
        const QByteArray native = native_bytes(folder);
        // Creating first and accepting EEXIST needs no earlier look at the disk, and copes with
        // another process making the same level. EEXIST does not tell what kind of entry is there,
        // hence the lstat below.
        if (::mkdir(native.constData(), 0777) != 0 && errno != EEXIST) {
            place.error = QStringLiteral("无法创建目录%1（%2）").arg(folder, system_error_text(errno));
            return false;
        }
        // lstat: a link named like the subfolder is not followed out of the output folder.
        struct stat info;
        if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            place.error = QStringLiteral("%1不是一个目录").arg(folder);
            return false;
        }
    }
    return true;
}
