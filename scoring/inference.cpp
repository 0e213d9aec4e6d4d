// The Inference worker: the folder listing, then the ordered pass, reported through signals.
#include "scoring/inference.h"

#include "scoring/face_finder.h"
#include "scoring/folder_listing.h"
#include "scoring/scoring_pass.h"

Inference::Inference(QString folder, QString param_path, QString bin_path, QObject* parent)
    : Inference(std::move(folder), std::move(param_path), std::move(bin_path), scoring::PassOptions(), parent)
{
}

Inference::Inference(QString folder, QString param_path, QString bin_path, scoring::PassOptions pass_options,
                     QObject* parent)
    : QObject(parent), dir_path(std::move(folder)), PARAM_PATH(std::move(param_path)), BIN_PATH(std::move(bin_path)),
      options(std::move(pass_options))
{
    // photo_signal crosses threads.
    qRegisterMetaType<scoring::PhotoResult>("scoring::PhotoResult");
}

Inference::~Inference() = default;

void Inference::run()
{
    const scoring::FolderListing listing = scoring::list_folder(dir_path, options.recursive);
    if (!listing.error.isEmpty()) {
        if (!stop_requested_.load()) {
            scoring::PhotoResult result;
            result.kind = scoring::PhotoResult::Kind::folder_problem;
            result.detail = listing.error;
            emit photo_signal(result);
            emit result_signal(listing.error, -1.0);
            emit done_signal();
        }
        return;
    }
    scoring::PassSettings settings;
    settings.dir_path = dir_path;
    settings.param_path = PARAM_PATH;
    settings.bin_path = BIN_PATH;
    settings.cascade_path = options.cascade_path;
    settings.workers = options.workers > 0 ? options.workers : scoring::scoring_threads();
    settings.recursive = options.recursive;
    settings.camera_formats = options.camera_formats;
    settings.raw_full = options.raw_full;
    settings.thumbnails = options.thumbnails;
    settings.checked_models = options.checked_models;
    settings.checked_faces = options.checked_faces;
    emit listed_signal(static_cast<int>(listing.names.size()));
    // A line of its own in the message area: why the detector serves its file through OpenCV.
    settings.notice_report = [this](const QString& line) { emit result_signal(line, -1.0); };
    // The reports come on this thread, so queued delivery keeps their order.
    const bool finished = scoring::run_scoring_pass(
        listing.names, settings, stop_requested_, [this](const scoring::PhotoResult& result, int percent) {
            emit photo_signal(result);
            // A RAW scored through its JPEG has no line of its own (the window reads no RAW).
            if (result.kind != scoring::PhotoResult::Kind::paired) {
                emit result_signal(scoring::result_text(result), scoring::result_score(result));
            }
            emit percent_signal(percent);
        });
    if (finished && !stop_requested_.load()) {
        emit done_signal();
    }
}
