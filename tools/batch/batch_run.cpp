// Carrying one batch run from the scoring pass to the ranking CSV.
#include "tools/batch/batch_run.h"

#include "selection/message_lines.h"
#include "selection/output_file.h"
#include "selection/ranking_csv.h"
#include "selection/ranking_sidecars.h"
#include "selection/terminal_text.h"
#include "tools/batch/batch_checks.h"

#include <algorithm>
#include <cstdio>

// The run is driven by these signals: scores come in through update_result, the end of scoring
// starts the copying in after_infer, and all_done closes the run. They are connected here so that
// nothing is missed once start() is called.
BatchRun::BatchRun(BatchOptions given, QObject* parent) : QObject(parent), options(std::move(given))
{
    connect(&run_control, &RunControl::result_signal, this, &BatchRun::update_result);
    connect(&run_control, &RunControl::percent_signal, this, &BatchRun::update_pbar);
    connect(&run_control, &RunControl::scoring_done_signal, this, &BatchRun::after_infer);
    connect(&run_control, &RunControl::log_signal, this, &BatchRun::update_file_log);
    connect(&run_control, &RunControl::done_signal, this, &BatchRun::all_done);
    connect(&run_control, &RunControl::model_failure_signal, this, [this] { ++model_failures; });
    connect(&run_control, &RunControl::terms_signal, this, &BatchRun::update_terms);
}

BatchRun::~BatchRun() = default;

void BatchRun::start()
{
    // Before the first photo is read: a run that could not finish writes nothing.
    const QString problem = run_problem(options);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "tarnovel-batch: %s\n", terminal_text(problem).toUtf8().constData());
        emit finished_signal(1);
        return;
    }
    run_control.start_scoring(options.images, options.param_path, options.bin_path, options.pass);
}

void BatchRun::update_terms(const QString& img_name, const QStringList& names, const QVector<double>& terms)
{
    // A model replaced during the pass may name other terms; the columns follow the first.
    if (term_names.isEmpty()) {
        term_names = names;
    }
    // A photo whose terms have other names gets no entry, since its values would land under the
    // wrong columns. With columns a and b from the first photo, a later one naming only a is left
    // out.
    if (names == term_names) {
        terms_by_name.insert(img_name, terms);
    }
}

void BatchRun::update_result(const QString& img_name, double out)
{
    // The window keeps its line for every file; here editors' sidecars of the photos are no failures.
    if (!(out < 0 && is_photo_sidecar_line(img_name, options.images))) {
        print(result_line(img_name, out));
    }
    run_control.record_result(img_name, out);
}

void BatchRun::update_pbar(int percent)
{
    bar.set_percent(percent);
}

// The bar is erased before the copying line is printed, and copying starts only here, once scoring
// is over.
void BatchRun::after_infer()
{
    bar.erase();
    print(copying_line());
    run_control.start_copy(options.images, options.output, options.count);
}

void BatchRun::update_file_log(const QString& logstr)
{
    // Kept as well as printed, because all_copied later judges the copies by these texts.
    copy_lines << logstr;
    print(logstr);
}

// The exit code is settled in steps. It starts as 0 or 3, becomes 4 when nothing was scored and a
// model failure was counted, and a failed CSV replaces any of these with 1. With no photos and no
// model failures it stays 0, as there was nothing to copy.
void BatchRun::all_done(const RankedList& new_dict_list)
{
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
        // Incomplete sidecars only turn a success into 1; an earlier 3 or 4 is kept.
        if (!report.complete && exit_code == 0) {
            exit_code = 1;
        }
    }
    // Emitted last, so the CSV and the sidecars have been dealt with when the receiver learns the
    // exit code.
    emit finished_signal(exit_code);
}

// Every photo asked for got its "copied" line, or is the very file already in the output folder.
bool BatchRun::all_copied(const RankedList& ranked) const
{
    // Asking for 5 out of 3 ranked photos makes 3 the expected number of copies.
    const int wanted = std::min(options.count, static_cast<int>(ranked.size()));
    // Also keeps the indexing in the loop below within copy_lines.
    if (copy_lines.size() != wanted) {
        return false;
    }
    // Lines are compared by position, so the copies must be logged in ranking order: index 0 has
    // to be the line for rank 1. An error text matches neither form and makes the result false.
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
    bar.print_line(terminal_text(line).toUtf8());
}
