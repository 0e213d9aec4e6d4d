// The checks tarnovel-batch makes before a run.
#include "tools/batch/batch_checks.h"

#include "scoring/face_finder.h"
#include "scoring/file_check.h"
#include "scoring/messages.h"
#include "scoring/network_scorer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// The tests go from general to specific and the first that fails decides the message, so a missing
// folder is not reported as "not a folder".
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
    // Listing a folder needs read permission, but opening the files in it needs execute permission
    // too, so both are required.
    if (!info.isReadable() || !info.isExecutable()) {
        return QStringLiteral("图片文件夹%1不可读取").arg(images);
    }
    return QString();
}

QString model_problem(const QString& param_path, const QString& bin_path)
{
    // The very check the scoring pass makes when it loads the network, in its words, so that a
    // model refused here would have been refused for every photo.
    return scoring::load_network(param_path, bin_path).error;
}

// Loads the detector for real instead of only looking for its file. A null finder means failure,
// and its error text becomes the result.
QString face_detector_problem()
{
    const scoring::LoadedFaceFinder loaded = scoring::load_face_finder(QString::fromLatin1(scoring::cascade_file));
    return loaded.finder ? QString() : loaded.error;
}

QString csv_file_problem(const QString& csv_path)
{
    // An empty path means no CSV was asked for, which is not a problem.
    if (csv_path.isEmpty()) {
        return QString();
    }
    const QFileInfo info(csv_path);
    if (info.isDir()) {
        return QStringLiteral("CSV文件%1是一个文件夹").arg(csv_path);
    }
    // The CSV itself need not exist yet, so its folder is examined. For a bare "rank.csv"
    // absolutePath() gives the working directory.
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir()) {
        return QStringLiteral("CSV文件%1所在的文件夹不存在").arg(csv_path);
    }
    if (!folder.isWritable()) {
        return QStringLiteral("CSV文件%1所在的文件夹不可写入").arg(csv_path);
    }
    return QString();
}
