// The ranking and copy pass.
#include "selection/copy_file.h"

#include "selection/file_path.h"
#include "selection/message_lines.h"
#include "selection/score_text.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path native_path(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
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

// Writes the content into a temporary file beside the target and renames it over the target,
// so that a failed or interrupted copy leaves the earlier file of that name as it was and never
// a half-written photo. The copy takes the source's permission bits; its times are its own.
bool copy_into(const QString& source, const QString& dst, const QString& target, QString& reason)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("无法读取%1（%2）").arg(source, in.errorString());
        return false;
    }
    QTemporaryFile out(join_path(dst, QStringLiteral(".tarnovel-copy-XXXXXX")));
    if (!out.open()) {
        reason = QStringLiteral("无法创建临时文件（%1）").arg(out.errorString());
        return false;
    }
    constexpr qint64 chunk_size = 1 << 20;
    QByteArray chunk(chunk_size, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(chunk.data(), chunk_size);
        if (got < 0) {
            reason = QStringLiteral("读取%1出错（%2）").arg(source, in.errorString());
            return false;
        }
        if (got == 0) {
            break;
        }
        if (out.write(chunk.constData(), got) != got) {
            reason = QStringLiteral("写入出错（%1）").arg(out.errorString());
            return false;
        }
    }
    if (!out.flush() || ::fsync(out.handle()) != 0) {
        reason = QStringLiteral("写入出错（%1）").arg(out.errorString());
        return false;
    }
    std::error_code error;
    const fs::perms mode = fs::status(native_path(source), error).permissions();
    if (!error) {
        fs::permissions(native_path(out.fileName()), mode, fs::perm_options::replace, error);
    }
    if (error) {
        reason = QStringLiteral("无法设置权限（%1）").arg(QString::fromStdString(error.message()));
        return false;
    }
    out.close();
    fs::rename(native_path(out.fileName()), native_path(target), error);
    if (error) {
        reason = QStringLiteral("无法替换%1（%2）").arg(target, QString::fromStdString(error.message()));
        return false;
    }
    out.setAutoRemove(false); // the temporary name no longer exists: it became the target
    return true;
}

} // namespace

CopyFile::CopyFile(QString dir, QString dst, ScoreTable result_dict, int copy_num, QObject* parent)
    : QObject(parent), dir(std::move(dir)), dst(std::move(dst)), result_dict(std::move(result_dict)), copy_num(copy_num)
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
    const QString target = join_path(dst, entry.name);
    const QFileInfo source_info(source);
    if (!source_info.exists()) {
        return source_missing_line(entry, rank, dir);
    }
    // The target already is this photo (the image folder itself, or a link to it): replacing
    // the only copy with a copy of itself gains nothing and risks the photo.
    if (QFileInfo::exists(target) && same_file(source, target)) {
        return already_there_line(entry, rank, dst);
    }
    if (!source_info.isFile()) {
        return copy_failed_line(entry, rank, dst, QStringLiteral("%1不是普通文件").arg(source));
    }
    QString reason;
    if (!copy_into(source, dst, target, reason)) {
        return copy_failed_line(entry, rank, dst, reason);
    }
    return copied_line(entry, rank, dst);
}
