// The checks tarnovel-batch makes before a run.
#include "tools/batch/batch_checks.h"

#include "nn/net.h"
#include "scoring/face_finder.h"
#include "scoring/file_check.h"
#include "scoring/memory_budget.h"
#include "scoring/messages.h"
#include "scoring/preparation.h"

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

// Goes through the files, the structure, the weights, the blob names and the memory need in that
// order, and returns at the first problem. The network loaded here is local and is dropped on
// return.
QString model_problem(const QString& param_path, const QString& bin_path)
{
    // Special files and folders are named in the interface's language before the runtime sees them.
    for (const QString& path : {param_path, bin_path}) {
        const scoring::FileCheckResult check = scoring::check_input_file(path);
        if (check.check != scoring::FileCheck::readable) {
            // A missing file gets a fixed wording here; for other results the reason supplied by
            // check_input_file is passed on.
            const QString reason =
                check.check == scoring::FileCheck::missing ? QStringLiteral("文件不存在") : check.reason;
            return (path == param_path ? QStringLiteral("无法加载网络结构文件%1：%2")
                                       : QStringLiteral("无法加载网络权重文件%1：%2"))
                .arg(path, reason);
        }
    }
    nn::Net net;
    // encodeName turns the path into the bytes the file system expects, so non-ASCII folder names
    // still open.
    const nn::Status param = net.load_param(QFile::encodeName(param_path).toStdString());
    if (!param) {
        return QStringLiteral("无法加载网络结构文件%1：%2").arg(param_path, QString::fromStdString(param.message()));
    }
    const nn::Status weights = net.load_model(QFile::encodeName(bin_path).toStdString());
    if (!weights) {
        return QStringLiteral("无法加载网络权重文件%1：%2").arg(bin_path, QString::fromStdString(weights.message()));
    }
    // Both names must match exactly. They are checked before plan_memory, which is asked about the
    // path from in0 to out0.
    bool has_input = false;
    bool has_output = false;
    for (const nn::Blob& blob : net.blobs()) {
        has_input = has_input || blob.name == "in0";
        has_output = has_output || blob.name == "out0";
    }
    if (!has_input || !has_output) {
        return QStringLiteral("网络%1没有输入\"in0\"或输出\"out0\"").arg(param_path);
    }
    // The plan is made for one square input of input_size by input_size with 3 channels, and the
    // network is refused when that alone exceeds the budget.
    const uint64_t budget = scoring::memory_budget_bytes();
    const nn::Net::MemoryPlan plan =
        net.plan_memory("in0", scoring::input_size, scoring::input_size, 3, "out0", budget);
    if (plan.over_cap) {
        return scoring::network_memory_detail(param_path, plan.bytes, budget);
    }
    return QString();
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
