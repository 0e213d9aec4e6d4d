// The project's detector behind the FaceFinder interface.
#include "scoring/haar_face_finder.h"

#include "scoring/file_check.h"
#include "scoring/messages.h"

#include <QFile>

namespace scoring {

// The finder is set only on the last path, so a null finder always comes with an error. A note can
// accompany a working finder: the detector then runs on its fallback.
LoadedFaceFinder HaarFaceFinder::load(const QString& cascade_path)
{
    LoadedFaceFinder loaded;
    const FileCheckResult check = check_input_file(cascade_path);
    if (check.check == FileCheck::missing) {
        loaded.error = cascade_missing_detail(cascade_path);
        return loaded;
    }
    if (check.check == FileCheck::unusable) {
        loaded.error = cascade_unloadable_detail(cascade_path, check.reason);
        return loaded;
    }
    haar::Detector detector;
    std::string error;
    // Qt's file system encoding keeps a path with non-ASCII characters pointing at the same file
    // that was checked above.
    if (!haar::Detector::load(QFile::encodeName(cascade_path).toStdString(), detector, error)) {
        loaded.error = cascade_unloadable_detail(cascade_path, QString::fromStdString(error));
        return loaded;
    }
    if (detector.uses_fallback()) {
        loaded.note = cascade_fallback_line(QString::fromStdString(detector.note()));
    }
    // The constructor is private, so a make_unique call could not reach it; the detector is moved
    // in and is const from then on.
    loaded.finder.reset(new HaarFaceFinder(std::move(detector)));
    return loaded;
}

std::vector<cv::Rect> HaarFaceFinder::find_faces(const cv::Mat& grey, TaskRunner* runner) const
{
    return detector_.detect(grey, runner);
}

} // namespace scoring
