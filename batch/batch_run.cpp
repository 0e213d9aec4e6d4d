// Carrying one batch run from the scoring pass to the ranking CSV.
#include "batch/batch_run.h"

#include "files/file_path.h"
#include "files/native_name.h"
#include "selection/photo_sidecars.h"

#include "batch/report_page.h"
#include "selection/message_lines.h"
#include "selection/output_file.h"
#include "selection/ranking_csv.h"
#include "selection/ranking_sidecars.h"
#include "selection/terminal_text.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>

// Follows one run through the signals of run_control, printing its lines and gathering what the
// files at the end need. For each photo count_result must run before update_result, because it
// sets hide_next_line and update_result consumes it. Thumbnails, failures and copy lines pile up
// on the way. all_done then writes the CSV, the report and the sidecars, and emits finished_signal
// with the exit code.
BatchRun::BatchRun(BatchOptions given, QObject* parent) : QObject(parent), options(std::move(given))
{
    connect(&run_control, &RunControl::listed_signal, this, [this](int entries) {
        total = entries;
        bar.set_progress(0, total);
    });
    connect(&run_control, &RunControl::photo_signal, this, &BatchRun::count_result);
    connect(&run_control, &RunControl::result_signal, this, &BatchRun::update_result);
    connect(&run_control, &RunControl::percent_signal, this, &BatchRun::update_pbar);
    connect(&run_control, &RunControl::scoring_done_signal, this, &BatchRun::after_infer);
    connect(&run_control, &RunControl::log_signal, this, &BatchRun::update_file_log);
    connect(&run_control, &RunControl::done_signal, this, &BatchRun::all_done);
}

BatchRun::~BatchRun() = default;

void BatchRun::start(const scoring::ModelCheck& checked_models)
{
    // The models already read by the checks go into a copy of the pass options, and options itself
    // stays as the command line gave it.
    scoring::PassOptions pass = options.pass;
    pass.checked_models = checked_models.models;
    pass.checked_faces = checked_models.faces;
    run_control.start_scoring(options.images, options.param_path, options.bin_path, pass);
}

CopyRequest BatchRun::copy_request() const
{
    CopyRequest request;
    request.dir = options.images;
    request.dst = options.output;
    request.count = options.count;
    request.distinct = options.distinct;
    return request;
}

void BatchRun::count_result(const scoring::PhotoResult& result)
{
    // Counts every result, scored or not, since the bar shows progress through the listed files.
    ++handled;
    total = result.listed;
    scored += result.kind == scoring::PhotoResult::Kind::scored ? 1 : 0;
    // Assigned for each result, so a flag from an earlier file cannot linger. The suffix test
    // comes first and spares the folder listing for files that were not rejected by suffix.
    hide_next_line = result.kind == scoring::PhotoResult::Kind::rejected_suffix && is_photo_sidecar(result.name);
    if (options.report_path.isEmpty() || hide_next_line || result.kind == scoring::PhotoResult::Kind::paired) {
        return;
    }
    if (result.kind == scoring::PhotoResult::Kind::scored) {
        ReportThumbnail thumbnail;
        thumbnail.jpeg = result.thumbnail.jpeg;
        thumbnail.width = result.thumbnail.width;
        thumbnail.height = result.thumbnail.height;
        const cv::Rect& face = result.thumbnail.face;
        thumbnail.face = QRect(face.x, face.y, face.width, face.height);
        // Keyed by name, because the ranking order is known only at the end; all_done looks the
        // thumbnail up again by the entry's name.
        thumbnails.insert(result.name, thumbnail);
    } else {
        failures.append(ReportFailure{result.name, scoring::result_text(result)});
    }
}

bool BatchRun::is_photo_sidecar(const QString& name)
{
    if (!name.endsWith(QLatin1String(".xmp"), Qt::CaseInsensitive)) {
        return false;
    }
    // A name may hold a subfolder (a recursive walk); its siblings are the entries of that
    // folder, listed once per folder.
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    // For "trip/a.jpg.xmp" the slash is at 4, so the folder is "trip" under the image folder and
    // the name compared below is "a.jpg.xmp". Without a slash the index is -1, and mid(0) keeps
    // the whole name.
    const QString folder = slash < 0 ? options.images : join_path(options.images, name.left(slash));
    auto found = folder_entries.find(folder);
    if (found == folder_entries.end()) {
        QSet<QString> entries;
        // A folder that cannot be opened is stored with no entries, so it is not tried again for
        // the next file.
        if (DIR* listing = ::opendir(native_bytes(folder).constData())) {
            while (const dirent* entry = ::readdir(listing)) {
                entries.insert(name_from_native(QByteArray(entry->d_name)));
            }
            ::closedir(listing);
        }
        found = folder_entries.insert(folder, entries);
    }
    return is_sidecar_of_a_sibling(name.mid(slash + 1), found.value());
}

void BatchRun::update_result(const QString& img_name, double out)
{
    if (hide_next_line) {
        // The window keeps its line for every file; here editors' sidecars of the photos are no
        // failures.
        hide_next_line = false;
        return;
    }
    print(result_line(img_name, out));
}

void BatchRun::update_pbar(int /*percent*/)
{
    // The percentage is ignored in favour of the counts, which count_result keeps up to date.
    bar.set_progress(handled, total);
}

void BatchRun::after_infer()
{
    bar.erase();
    copying = true;
    print(copying_line());
}

void BatchRun::update_file_log(const QString& logstr)
{
    copy_lines << logstr;
    print(logstr);
}

void BatchRun::all_done(const RankedList& new_dict_list)
{
    print(finished_line());
    // Later steps may replace this code. No scored photo together with model failures makes it 4,
    // and a CSV or report that cannot be written makes it 1 whatever it was. Incomplete sidecars
    // make it 1 only when it is still 0, so a 3 for a missing copy survives them.
    int exit_code = run_control.every_pick_copied() ? 0 : 3;
    const int model_failures = run_control.model_failures();
    if (new_dict_list.empty() && model_failures > 0) {
        // Every photo's line said why; this says once that the run as a whole came to nothing.
        std::fprintf(stderr, "tarnovel-batch: %s\n",
                     QStringLiteral("没有一张图片评分成功：%1张图片因模型或人脸检测文件的问题无法评分")
                         .arg(model_failures)
                         .toUtf8()
                         .constData());
        exit_code = 4;
    }
    const Selection& selection = run_control.selection();
    if (!options.csv_path.isEmpty()) {
        QHash<QString, QVector<double>> terms_by_name;
        for (const ScoreEntry& entry : selection.ranked) {
            terms_by_name.insert(entry.name, entry.terms);
        }
        // A failure here does not end the method: the report and the sidecars are still written,
        // and finished_signal is still emitted.
        const QString error = write_output_file(
            options.csv_path, ranking_csv(selection.ranked, selection.term_names, terms_by_name, selection.moment));
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n",
                         QStringLiteral("无法写入CSV文件%1：%2").arg(options.csv_path, error).toUtf8().constData());
            exit_code = 1;
        }
    }
    // --report: the page over what this run holds (names, scores, terms, the picks, the copy lines).
    if (!options.report_path.isEmpty()) {
        ReportInput report;
        report.image_folder = options.images;
        report.model = options.param_path;
        report.count = options.count;
        report.made = QDateTime::currentDateTime();
        report.term_names = selection.term_names;
        report.copy_lines = copy_lines;
        report.failed = failures;
        for (int i = 0; i < selection.ranked.size(); ++i) {
            const ScoreEntry& entry = selection.ranked[i];
            ReportPhoto photo;
            photo.name = entry.name;
            photo.score = entry.score;
            // The picks are the first entries of the ranking: with 3 picks, indexes 0 to 2.
            photo.pick = i < selection.picks;
            photo.terms = entry.terms;
            // The moment list may be shorter than the ranking, and an entry beyond its end gets 0.
            photo.moment = i < selection.moment.size() ? selection.moment[i] : 0;
            photo.thumbnail = thumbnails.value(entry.name);
            report.ranked << photo;
        }
        const QString error = write_report(options.report_path, report);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", error.toUtf8().constData());
            exit_code = 1;
        }
    }
    if (options.xmp) {
        // The picks lead the ranking, so a frame that lost its moment is never rated a pick.
        const SidecarReport report =
            write_ranking_sidecars(options.images, selection.ranked, selection.picks, options.xmp_naming);
        for (const QString& line : report.lines) {
            print(line);
        }
        if (!report.complete && exit_code == 0) {
            exit_code = 1;
        }
    }
    // Set before the signal, since a directly connected slot runs inside the emit and would
    // otherwise still find the run unfinished.
    done = true;
    emit finished_signal(exit_code);
}

void BatchRun::print(const QString& line)
{
    // Lines go out through the bar, so that text and a drawn bar do not mix. The escaping happens
    // only here; copy_lines keeps the plain text for the report.
    bar.print_line(terminal_text(line).toUtf8());
}
