// What tarnovel-batch checks before a run, so that a run that cannot work ends at once with a
// clear message and a non-zero exit instead of a line of failures per photo.
#pragma once

#include <QString>

// Each gives an empty text when all is well, otherwise what is wrong, naming the file or folder.
QString images_folder_problem(const QString& images);
QString model_problem(const QString& param_path, const QString& bin_path);
QString face_detector_problem();
QString csv_file_problem(const QString& csv_path);

struct BatchOptions;

// What the whole command line allows, checked before the first photo is read so that a run that
// could not finish writes nothing: the image folder can be listed, the output folder is a folder
// this process may write into, and the CSV (unless `force`) replaces no file that is not a
// ranking of this tool and takes no name that a copy into the output folder would take.
QString run_problem(const BatchOptions& options);

// Whether `line`, a message-only result of the scoring pass over `images`, is the line for an
// editor's XMP sidecar of a photo in the folder ("后缀必须在[…]中，photo.jpg.xmp读取失败!"): the
// window shows it as for any other file; on a terminal a folder managed by darktable would
// otherwise print one failure per photo.
bool is_photo_sidecar_line(const QString& line, const QString& images);
