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
// The scoring pass's own loads of the network (scoring::load_network), then, when it loaded, of
// the face detector (scoring::load_face_finder): the first problem, or what was loaded, which the
// run takes over instead of reading the files a second time.
struct ModelsCheck
{
    QString problem;
    std::shared_ptr<const scoring::CheckedModels> models; // null when there is a problem
};
ModelsCheck check_models(const QString& param_path, const QString& bin_path, const QString& cascade_path);
QString face_detector_problem();
QString csv_file_problem(const QString& csv_path);

struct BatchOptions;

// What the whole command line allows, checked before the first photo is read so that a run that
// could not finish writes nothing: the image folder can be listed, the output folder is a folder
// this process may write into, and the CSV (unless `force`) replaces no file that is not a
// ranking of this tool and takes no name that a copy into the output folder would take.
QString run_problem(const BatchOptions& options);
