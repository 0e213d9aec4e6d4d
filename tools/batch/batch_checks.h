// What tarnovel-batch checks before a run, so that a run that cannot work ends at once with a
// clear message and a non-zero exit instead of a line of failures per photo.
#pragma once

#include <QString>

// Each gives an empty text when all is well, otherwise what is wrong, naming the file or folder.
QString images_folder_problem(const QString& images);
// The scoring pass's own check of the network (scoring::load_network).
QString model_problem(const QString& param_path, const QString& bin_path);
QString face_detector_problem();
QString csv_file_problem(const QString& csv_path);
