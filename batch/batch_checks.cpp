// The checks tarnovel-batch makes before a run.
#include "batch/batch_checks.h"

#include "batch/batch_options.h"
#include "files/native_name.h"
#include "files/system_error_text.h"
#include "scoring/face_finder.h"
#include "scoring/file_check.h"
#include "scoring/messages.h"
#include "scoring/model_cache.h"
#include "scoring/network_scorer.h"
#include "selection/output_file.h"
#include "selection/photo_sidecars.h"
#include "selection/ranking_csv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <dirent.h>
#include <unistd.h>

// Looks at what a command line names and tells in one Chinese message what would stop the run. A
// check returns an empty text when it finds nothing wrong, so run_problem can go from one to the
// next and return the first message it meets. It tries to list the image folder, then looks at the
// output folder, then asks csv_file_problem whether the CSV has a place to go, and last
// csv_replacement_problem whether writing it would cost a file. The checks only read, so an answer
// holds just as long as the file system stays the same.
QString images_folder_problem(const QString& images)
{
    const QFileInfo info(images);
    if (images.isEmpty()) {
        return QStringLiteral("未给出图片文件夹");
    }
    if (!info.exists()) {
        return QStringLiteral("图片文件夹%1不存在").arg(images);
    }
    if (!info.isDir()) {
        return QStringLiteral("%1不是文件夹").arg(images);
    }
    if (!info.isReadable() || !info.isExecutable()) {
        return QStringLiteral("图片文件夹%1不可读取").arg(images);
    }
    return QString();
}

QString models_problem(const scoring::CheckedModels& models)
{
    if (!models.network.error.isEmpty()) {
        return models.network.error;
    }
    // The finder pointer decides whether the detector loaded; its error text is read only when
    // that pointer is null.
    return models.faces.finder ? QString() : models.faces.error;
}

QString face_detector_problem()
{
    // Loads the cascade under its fixed name and drops it on return. A path given with --cascade
    // plays no part here.
    const scoring::LoadedFaceFinder loaded = scoring::load_face_finder(QString::fromLatin1(scoring::cascade_file));
    return loaded.finder ? QString() : loaded.error;
}

QString csv_file_problem(const QString& csv_path)
{
    if (csv_path.isEmpty()) {
        return QString();
    }
    const QFileInfo info(csv_path);
    if (info.isDir()) {
        return QStringLiteral("CSV文件%1是一个文件夹").arg(csv_path);
    }
    // A bare name such as out.csv gets the working directory as its folder.
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir()) {
        return QStringLiteral("CSV文件%1所在的文件夹不存在").arg(csv_path);
    }
    if (!folder.isWritable()) {
        return QStringLiteral("CSV文件%1所在的文件夹不可写入").arg(csv_path);
    }
    return QString();
}

namespace {

QString canonical_folder(const QString& path)
{
    // Resolves links and "..", so two spellings of one folder compare equal. A path that does not
    // exist gives an empty text.
    return QFileInfo(path).canonicalFilePath();
}

// Whether the file begins as every ranking this tool writes.
bool is_ranking_csv(const QString& path)
{
    QFile file(path);
    // A file that cannot be read counts as no ranking, so it is kept unless --force is given.
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray start(ranking_csv_header_start);
    return file.read(start.size()) == start;
}

// The names files of the image folder (and its subfolders, when they are scored) have: what the
// copies in the output folder may be called.
bool names_a_photo(const QString& images, const QString& name, bool recursive)
{
    if (QFileInfo::exists(QDir(images).filePath(name))) {
        return true;
    }
    if (recursive) {
        QDirIterator walk(images, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            walk.next();
            if (walk.fileName() == name) {
                return true;
            }
        }
    }
    return false;
}

QString csv_replacement_problem(const BatchOptions& options)
{
    if (options.csv_path.isEmpty()) {
        return QString();
    }
    QString link_problem;
    const QString csv = followed_output_path(options.csv_path, &link_problem);
    if (csv.isEmpty()) {
        return QStringLiteral("CSV文件%1%2").arg(options.csv_path, link_problem);
    }
    // --force skips the two tests below, but not the link test above.
    if (options.force) {
        return QString();
    }
    const QFileInfo info(csv);
    // A device or a pipe (/dev/stdout) is written as it is; only a file can be lost.
    if (info.isFile() && !is_ranking_csv(csv)) {
        return QStringLiteral("CSV文件%1已存在且不是排名文件，未作改动（确要覆盖请加--force）").arg(options.csv_path);
    }
    // Only a CSV that lands in the output folder can meet a copy; elsewhere a shared name does no
    // harm.
    if (canonical_folder(info.absolutePath()) == canonical_folder(options.output) &&
        names_a_photo(options.images, info.fileName(), options.pass.recursive)) {
        return QStringLiteral(
                   "CSV文件%1与图片文件夹中的文件同名，会与复制到输出文件夹的图片冲突（确要如此请加--force）")
            .arg(options.csv_path);
    }
    return QString();
}

} // namespace

QString run_problem(const BatchOptions& options)
{
    const QByteArray images = QFile::encodeName(options.images);
    // Opening the folder is the real test of listing it, and it leaves the system's reason in
    // errno for the message.
    if (DIR* listing = ::opendir(images.constData())) {
        ::closedir(listing);
    } else {
        return QStringLiteral("图片文件夹%1无法列出（%2）").arg(options.images, system_error_text(errno));
    }
    const QFileInfo output(options.output);
    if (!output.exists()) {
        return QStringLiteral("输出文件夹%1不存在").arg(options.output);
    }
    if (!output.isDir()) {
        return QStringLiteral("输出文件夹%1不是文件夹").arg(options.output);
    }
    // Creating a file in a folder needs both write and search permission, hence the two flags.
    if (::access(QFile::encodeName(options.output).constData(), W_OK | X_OK) != 0) {
        return QStringLiteral("输出文件夹%1不可写入（%2）").arg(options.output, system_error_text(errno));
    }
    const QString csv = csv_file_problem(options.csv_path);
    return csv.isEmpty() ? csv_replacement_problem(options) : csv;
}
