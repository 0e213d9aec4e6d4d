// The ranking and copy pass.
#include "selection/copy_file.h"

#include "files/file_path.h"
#include "files/native_name.h"
#include "selection/atomic_copy.h"
#include "selection/copy_place.h"
#include "selection/message_lines.h"
#include "selection/score_text.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path native_path(const QString& path)
{
    return fs::path(native_bytes(path).toStdString());
}

// Same file through any spelling: a link, "..", a second slash, the same folder named twice.
bool same_file(const QString& a, const QString& b)
{
    std::error_code error;
    return fs::equivalent(native_path(a), native_path(b), error) && !error;
}

// Why the output folder cannot take copies, or an empty text when it can.
QString output_folder_problem(const QString& dir, const QString& dst)
{
    if (dst.isEmpty()) {
        return output_not_chosen_line();
    }
    const QFileInfo info(dst);
    if (!info.exists()) {
        return output_missing_line(dst);
    }
    if (!info.isDir()) {
        return output_not_a_folder_line(dst);
    }
    // Into the image folder itself nothing is written at all: each photo is already there.
    if (same_file(dir, dst)) {
        return QString();
    }
    if (!info.isWritable() || !info.isExecutable()) {
        return output_not_writable_line(dst);
    }
    return QString();
}

} // namespace

CopyFile::CopyFile(QString source_folder, QString output_folder, ScoreTable table, int count, QObject* parent)
    : QObject(parent), dir(std::move(source_folder)), dst(std::move(output_folder)), result_dict(std::move(table)),
      copy_num(count)
{
}

void CopyFile::run()
{
    const RankedList ranked = rank_scores(result_dict);
    const int count = std::min(std::max(copy_num, 0), static_cast<int>(ranked.size()));
    if (count > 0) {
        const QString problem = output_folder_problem(dir, dst);
        if (!problem.isEmpty()) {
            if (stop_requested_.load()) {
                return;
            }
            emit result_signal(problem);
        } else {
            // What an earlier pass killed in the middle of a copy left behind (only where the
            // folder's filesystem has no unnamed temporaries).
            if (!same_file(dir, dst)) {
                remove_stale_copies(dst);
            }
            for (int i = 0; i < count; ++i) {
                if (stop_requested_.load()) {
                    return;
                }
                const QString line = copy_one(ranked[i], i + 1);
                if (stop_requested_.load()) {
                    return;
                }
                emit result_signal(line);
            }
        }
    }
    if (stop_requested_.load()) {
        return;
    }
    emit done_signal(ranked);
}

QString CopyFile::copy_one(const ScoreEntry& entry, int rank) const
{
    const QString source = join_path(dir, entry.name);
    // A name with subfolders (a recursive listing) keeps them under the output folder.
    CopyPlace place = copy_place(dst, entry.name);
    const QString target = join_path(place.folder, place.file_name);
    // By the names' own bytes: a name need not be valid UTF-8.
    std::error_code error;
    const fs::file_status source_status = fs::status(native_path(source), error);
    if (!fs::exists(source_status)) {
        return source_missing_line(entry, rank, dir);
    }
    // The target already is this photo (the image folder itself, or a link to it): replacing
    // the only copy with a copy of itself gains nothing and risks the photo.
    if (fs::exists(native_path(target), error) && same_file(source, target)) {
        return already_there_line(entry, rank, dst);
    }
    if (!fs::is_regular_file(source_status)) {
        return copy_failed_line(entry, rank, dst, QStringLiteral("%1不是普通文件").arg(display_name(source)));
    }
    if (!make_copy_folder(dst, entry.name, place)) {
        return copy_failed_line(entry, rank, dst, place.error);
    }
    QString reason;
    if (!atomic_copy(source, place.folder, place.file_name, reason)) {
        return copy_failed_line(entry, rank, dst, reason);
    }
    return copied_line(entry, rank, dst);
}
