// The scoring of a whole folder listing, several photos at once, reported in listing order
// exactly as a pass that scores one photo after the other would report it.
#pragma once

#include "scoring/photo_result.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace scoring {

struct CheckedModels;

// Called on the thread that runs the pass with a line for the user that belongs to no photo
// (the face detector falls back to OpenCV's classifier), before the report it precedes.
using NoticeReport = std::function<void(const QString& line)>;

struct PassSettings
{
    QString dir_path;
    QString param_path;
    QString bin_path;
    QString cascade_path;
    int workers = 1;             // photos scored at once (and threads a large photo's detection may use)
    int64_t memory_budget = 0;   // bytes the photos in flight may take; 0: memory_budget_bytes()
    bool recursive = false;      // see PassOptions
    bool camera_formats = false; // see PassOptions
    bool raw_full = false;       // see PassOptions
    bool thumbnails = false;     // see PassOptions
    NoticeReport notice_report;  // may be empty
    std::shared_future<std::shared_ptr<const CheckedModels>> checked_models; // see PassOptions
    std::shared_future<LoadedFaceFinder> checked_faces;                      // see PassOptions
};

// Called on the thread that runs the pass, once per entry, in listing order: what became of the
// entry, and the percent done.
using EntryReport = std::function<void(const PhotoResult& result, int percent)>;

// Scores `names` (entries of settings.dir_path). The network and the detector are loaded once
// and reloaded when their files change; the files are looked at before each photo, as seen
// from the order of the reports. Returns false when `stop` was set: then no report follows
// and the call returns as soon as the photos in hand are abandoned.
bool run_scoring_pass(const QStringList& names, const PassSettings& settings, const std::atomic<bool>& stop,
                      const EntryReport& report);

// Photos scored at once: TARNOVEL_SCORING_THREADS when it holds a positive number, else the
// number of processors the process may run on. Results do not depend on it.
int scoring_threads();

} // namespace scoring
