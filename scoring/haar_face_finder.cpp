// The project's detector behind the FaceFinder interface.
#include "scoring/haar_face_finder.h"

#include "scoring/messages.h"
#include "scoring/opencv_face_finder.h"

#include <QFile>
#include <QFileInfo>

namespace scoring {

LoadedFaceFinder HaarFaceFinder::load(const QString& cascade_path)
{
    LoadedFaceFinder loaded;
    if (!QFileInfo::exists(cascade_path)) {
        loaded.error = cascade_missing_detail(cascade_path);
        return loaded;
    }
    haar::Detector detector;
    std::string error;
    if (!haar::Detector::load(QFile::encodeName(cascade_path).toStdString(), detector, error)) {
        loaded.error = cascade_unloadable_detail(cascade_path, QString::fromStdString(error));
        return loaded;
    }
    if (detector.uses_fallback()) {
        return OpenCvFaceFinder::load(cascade_path);
    }
    loaded.finder.reset(new HaarFaceFinder(std::move(detector)));
    return loaded;
}

std::vector<cv::Rect> HaarFaceFinder::find_faces(const cv::Mat& grey, TaskRunner* runner) const
{
    return detector_.detect(grey, runner, 1.1, 5);
}

} // namespace scoring
