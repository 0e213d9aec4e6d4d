// tarnovel-batch: picks the best portrait photos of a folder from the command line, printing the
// lines the window would show.
#include "platform/process_start.h"
#include "platform/settings_keys.h"
#include "selection/score_table.h"
#include "tools/batch/batch_checks.h"
#include "tools/batch/batch_options.h"
#include "tools/batch/batch_run.h"
#include "tools/common/command_line.h"
#include "tools/common/output_check.h"
#include "tools/common/version.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>
#include <cstdio>

namespace {

// Goes to stderr, which keeps messages out of the result lines a script reads from stdout.
void print_error(const QString& text)
{
    std::fprintf(stderr, "tarnovel-batch: %s\n", text.toUtf8().constData());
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
    const BatchOptions& options = parsed.options;
    // In order, so that a missing folder is told before the model is read.
    QString problem = images_folder_problem(options.images);
    // Each further check runs only while no problem has been found, so the first one is the one
    // printed, and the costlier loading of the network is skipped when the folder is already
    // unusable.
    if (problem.isEmpty()) {
        problem = model_problem(options.param_path, options.bin_path);
    }
    if (problem.isEmpty()) {
        problem = face_detector_problem();
    }
    if (problem.isEmpty()) {
        problem = csv_file_problem(options.csv_path);
    }
    if (!problem.isEmpty()) {
        print_error(problem);
        return 1;
    }

    BatchRun run(options);
    // The queued connection lets the BatchRun method that emits the signal return before the event
    // loop handles the exit. The signal's number becomes the value exec() returns.
    QObject::connect(&run, &BatchRun::finished_signal, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    // Puts off the start until exec() is running, so the run begins inside the event loop that its
    // queued exit depends on.
    QTimer::singleShot(0, &run, &BatchRun::start);
    // exec() is evaluated first, so finish_output gets the run's exit code once the run is over.
    return tool_cli::finish_output("tarnovel-batch", QCoreApplication::exec());
}
