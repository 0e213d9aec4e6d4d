// What tarnovel-batch checks before a run, so that a run that cannot work ends at once with a
// clear message and a non-zero exit instead of a line of failures per photo.
#pragma once

#include <QString>
#include <memory>

namespace scoring {
struct CheckedModels;
}

// Each gives an empty text when all is well, otherwise what is wrong, naming the file or folder.
QString images_folder_problem(const QString& images);
// The first problem of what scoring::read_checked_models read, in the pass's words (so that a model refused here
// would have been refused for every photo); empty when both loaded.
QString models_problem(const scoring::CheckedModels& models);
QString face_detector_problem();
QString csv_file_problem(const QString& csv_path);

struct BatchOptions;

// What the whole command line allows, checked before the first photo is read so that a run that
// could not finish writes nothing: the image folder can be listed, the output folder is a folder
// this process may write into, and the CSV (unless `force`) replaces no file that is not a
// ranking of this tool and takes no name that a copy into the output folder would take.
QString run_problem(const BatchOptions& options);
