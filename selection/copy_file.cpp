// The ranking and copy pass.
#include "selection/copy_file.h"

#include "files/file_path.h"
#include "files/native_name.h"
#include "selection/atomic_copy.h"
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
    register_copy_types();
}

CopyFile::CopyFile(QString source_folder, QString output_folder, Selection chosen, QObject* parent)
    : QObject(parent), dir(std::move(source_folder)), dst(std::move(output_folder)), copy_num(chosen.picks),
      selection(std::move(chosen)), selected(true)
{
    register_copy_types();
}

void CopyFile::run()
{
    if (!selected) {
        SelectionRequest request;
        request.count = copy_num;
        selection = select_photos(result_dict, request);
        selected = true;
    }
    const RankedList& ranked = selection.ranked;
    const int count = std::min(std::max(selection.picks, 0), static_cast<int>(ranked.size()));
    if (count > 0) {
        const QString problem = output_folder_problem(dir, dst);
        if (!problem.isEmpty()) {
            if (stop_requested_.load()) {
                return;
            }
            CopyOutcome outcome;
            outcome.kind = CopyOutcome::Kind::folder_unusable;
            outcome.detail = problem;
            report(outcome);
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
                const CopyOutcome outcome = copy_one(ranked[i], i + 1);
                if (stop_requested_.load()) {
                    return;
                }
                report(outcome);
            }
        }
    }
    if (stop_requested_.load()) {
        return;
    }
    emit done_signal(ranked);
}

void CopyFile::report(const CopyOutcome& outcome)
{
    emit outcome_signal(outcome);
    emit result_signal(copy_outcome_line(outcome, dir, dst));
}

CopyOutcome CopyFile::copy_one(const ScoreEntry& entry, int rank) const
{
    CopyOutcome outcome;
    outcome.entry = entry;
    outcome.rank = rank;
    const QString source = join_path(dir, entry.name);
    const QString target = join_path(dst, entry.name);
    // By the names' own bytes: a name need not be valid UTF-8.
    std::error_code error;
    const fs::file_status source_status = fs::status(native_path(source), error);
    if (!fs::exists(source_status)) {
        outcome.kind = CopyOutcome::Kind::source_missing;
        return outcome;
    }
    // The target already is this photo (the image folder itself, or a link to it): replacing
    // the only copy with a copy of itself gains nothing and risks the photo.
    if (fs::exists(native_path(target), error) && same_file(source, target)) {
        outcome.kind = CopyOutcome::Kind::already_there;
        return outcome;
    }
    if (!fs::is_regular_file(source_status)) {
        outcome.kind = CopyOutcome::Kind::failed;
        outcome.detail = QStringLiteral("%1不是普通文件").arg(display_name(source));
        return outcome;
    }
    QString reason;
    if (!atomic_copy(source, dst, entry.name, reason)) {
        outcome.kind = CopyOutcome::Kind::failed;
        outcome.detail = reason;
        return outcome;
    }
    outcome.kind = CopyOutcome::Kind::copied;
    return outcome;
}
