// Carrying one batch run from the scoring pass to the ranking CSV.
#include "tools/batch/batch_run.h"

#include "scoring/inference.h"
#include "selection/copy_file.h"
#include "selection/message_lines.h"
#include "selection/output_file.h"
#include "selection/ranking_csv.h"
#include "selection/ranking_sidecars.h"

#include <algorithm>
#include <cstdio>

BatchRun::BatchRun(BatchOptions options, QObject* parent) : QObject(parent), options(std::move(options)) {}

BatchRun::~BatchRun()
{
    if (infer) {
        infer->stop();
    }
    if (copy_file) {
        copy_file->stop();
    }
    for (QThread* thread : {infer_thread, copy_file_thread}) {
        if (thread) {
            thread->quit();
            thread->wait();
        }
    }
}

void BatchRun::start()
{
    infer_thread = new QThread(this);
    infer = std::make_unique<Inference>(options.images, options.param_path, options.bin_path);
    infer->moveToThread(infer_thread);
    connect(infer_thread, &QThread::started, infer.get(), &Inference::run);
    connect(infer.get(), &Inference::terms_signal, this, &BatchRun::update_terms);
    connect(infer.get(), &Inference::result_signal, this, &BatchRun::update_result);
    connect(infer.get(), &Inference::percent_signal, this, &BatchRun::update_pbar);
    connect(infer.get(), &Inference::done_signal, this, &BatchRun::after_infer);
    connect(infer.get(), &Inference::model_failure_signal, this, [this] { ++model_failures; });
    infer_thread->start();
}

void BatchRun::update_terms(const QString& img_name, const QStringList& names, const QVector<double>& terms)
{
    // A model replaced during the pass may name other terms; the columns follow the first.
    if (term_names.isEmpty()) {
        term_names = names;
    }
    if (names == term_names) {
        terms_by_name.insert(img_name, terms);
    }
}

void BatchRun::update_result(const QString& img_name, double out)
{
    print(result_line(img_name, out));
    if (out >= 0) {
        result_dict.record(img_name, out);
    }
}

void BatchRun::update_pbar(int percent)
{
    bar.set_percent(percent);
}

void BatchRun::after_infer()
{
    infer_thread->quit();
    bar.erase();
    print(copying_line());
    copy_file_thread = new QThread(this);
    copy_file = std::make_unique<CopyFile>(options.images, options.output, result_dict, options.count);
    copy_file->moveToThread(copy_file_thread);
    connect(copy_file_thread, &QThread::started, copy_file.get(), &CopyFile::run);
    connect(copy_file.get(), &CopyFile::result_signal, this, &BatchRun::update_file_log);
    connect(copy_file.get(), &CopyFile::done_signal, this, &BatchRun::all_done);
    copy_file_thread->start();
}

void BatchRun::update_file_log(const QString& logstr)
{
    copy_lines << logstr;
    print(logstr);
}

void BatchRun::all_done(const RankedList& new_dict_list)
{
    copy_file_thread->quit();
    print(finished_line());
    int exit_code = all_copied(new_dict_list) ? 0 : 3;
    if (new_dict_list.empty() && model_failures > 0) {
        // Every photo's line said why; this says once that the run as a whole came to nothing.
        std::fprintf(stderr, "tarnovel-batch: %s\n",
                     QStringLiteral("没有一张图片评分成功：%1张图片因模型或人脸检测文件的问题无法评分")
                         .arg(model_failures)
                         .toUtf8()
                         .constData());
        exit_code = 4;
    }
    if (!options.csv_path.isEmpty()) {
        const QString error =
            write_output_file(options.csv_path, ranking_csv(new_dict_list, term_names, terms_by_name));
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n",
                         QStringLiteral("无法写入CSV文件%1：%2").arg(options.csv_path, error).toUtf8().constData());
            exit_code = 1;
        }
    }
    if (options.xmp) {
        const SidecarReport report =
            write_ranking_sidecars(options.images, new_dict_list, options.count, options.xmp_naming);
        for (const QString& line : report.lines) {
            print(line);
        }
        if (!report.complete && exit_code == 0) {
            exit_code = 1;
        }
    }
    emit finished_signal(exit_code);
}

// Every photo asked for got its "copied" line, or is the very file already in the output folder.
bool BatchRun::all_copied(const RankedList& ranked) const
{
    const int wanted = std::min(options.count, static_cast<int>(ranked.size()));
    if (copy_lines.size() != wanted) {
        return false;
    }
    for (int i = 0; i < wanted; ++i) {
        if (copy_lines[i] != copied_line(ranked[i], i + 1, options.output) &&
            copy_lines[i] != already_there_line(ranked[i], i + 1, options.output)) {
            return false;
        }
    }
    return true;
}

void BatchRun::print(const QString& line)
{
    bar.print_line(line.toUtf8());
}
