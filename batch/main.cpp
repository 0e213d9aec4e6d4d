// tarnovel-batch: picks the best portrait photos of a folder from the command line, printing the
// lines the window would show.
#include "batch/batch_checks.h"
#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/interruption.h"
#include "cli/command_line.h"
#include "cli/output_check.h"
#include "cli/version.h"
#include "platform/process_start.h"
#include "platform/settings_keys.h"
#include "scoring/memory_budget.h"
#include "scoring/model_cache.h"
#include "selection/score_table.h"
#include "selection/terminal_text.h"

#include <QCoreApplication>
#include <QSettings>
#include <cstdio>
#include <future>

namespace {

void print_error(const QString& text)
{
    std::fprintf(stderr, "tarnovel-batch: %s\n", text.toUtf8().constData());
}

// What an interrupted run has and has not done. Nothing is written before the ranking is
// complete, so up to the copy pass no file was touched.
QString interrupted_line(const BatchRun& run)
{
    if (!run.copying_started()) {
        return QStringLiteral("已中断：已评分%1张图片，未复制或写入任何文件").arg(run.photos_scored());
    }
    return QStringLiteral("已中断：已评分%1张图片，复制未完成（已复制的图片见上方各行），未写入CSV或XMP文件")
        .arg(run.photos_scored());
}

} // namespace

int main(int argc, char** argv)
{
    platform::prepare_scoring_process();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnovel-batch"));
    register_score_types();

    const QSettings settings(QString::fromLatin1(settings_keys::file_name), QSettings::IniFormat);
    const ParsedOptions parsed = parse_batch_options(QCoreApplication::arguments(), settings);
    if (parsed.outcome == ParsedOptions::Outcome::help) {
        std::fputs(parsed.text.toUtf8().constData(), stdout);
        return tool_cli::finish_output("tarnovel-batch", 0);
    }
    if (parsed.outcome == ParsedOptions::Outcome::version) {
        tool_cli::print_version("tarnovel-batch");
        return tool_cli::finish_output("tarnovel-batch", 0);
    }
    if (parsed.outcome == ParsedOptions::Outcome::usage_error) {
        print_error(parsed.text + QStringLiteral(" (see --help)"));
        return tool_cli::usage_error_status;
    }
    const QString budget_problem = scoring::memory_budget_setting_problem();
    if (!budget_problem.isEmpty()) {
        print_error(budget_problem);
        return tool_cli::usage_error_status;
    }
    const BatchOptions& options = parsed.options;
    // In order, so that a missing folder is told before the model is read.
    QString problem = images_folder_problem(options.images);
    if (!problem.isEmpty()) {
        print_error(problem);
        return 1;
    }
    // Reading the network takes a tenth of a second or more: the pass starts on the first photo
    // meanwhile and takes what the check read. Until every check below has passed, nothing the
    // pass sends is delivered (that waits for the event loop), and a refused run drops the pass
    // unseen: it only reads. What the command line allows is looked at first (it only looks),
    // so that a run it refuses reads no photo, but told last, as it always was.
    const QString refusal = run_problem(options);
    scoring::ModelCheck checking =
        scoring::start_model_check(options.param_path, options.bin_path, options.pass.cascade_path);
    BatchRun run(options);
    if (refusal.isEmpty()) {
        run.start(checking);
    }
    problem = models_problem(*checking.models.get());
    // The pass holds the only reference left: the models go when it lets them go.
    checking = scoring::ModelCheck();
    if (problem.isEmpty()) {
        problem = csv_file_problem(options.csv_path);
    }
    if (!problem.isEmpty()) {
        print_error(problem);
        return 1;
    }
    // Before the first photo's line: a run that could not finish writes nothing.
    if (!refusal.isEmpty()) {
        print_error(terminal_text(refusal));
        return tool_cli::finish_output("tarnovel-batch", 1);
    }

    QObject::connect(&run, &BatchRun::finished_signal, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    // Ctrl-C or a TERM: the line, then the run's destructor stops its threads (a copy in hand is
    // finished or its temporary removed) before the program ends with 128 + the signal.
    const Interruption interruption([&run](int signal_number) {
        // A run that has written everything ends with its own status, which is on its way.
        if (!run.finished()) {
            run.erase_progress();
            print_error(interrupted_line(run));
            QCoreApplication::exit(Interruption::exit_status(signal_number));
        }
    });
    return tool_cli::finish_output("tarnovel-batch", QCoreApplication::exec());
}
