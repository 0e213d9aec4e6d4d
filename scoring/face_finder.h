// The face detector as the preparation step uses it: a loaded cascade that finds the faces of
// a grey picture, behind an interface so the detector's implementation can be exchanged.
#pragma once

#include "scoring/task_runner.h"

#include <QString>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

namespace scoring {

class FaceFinder
{
public:
    virtual ~FaceFinder() = default;
    // The faces detectMultiScale(grey, faces, scale factor, minimum neighbours) finds with the
    // detector's defaults (haar::Detector::default_*) when it runs on one thread, in that order,
    // whatever threads `runner` offers (nullptr: the calling thread). A loaded finder is
    // immutable: any number of threads may call this at once.
    virtual std::vector<cv::Rect> find_faces(const cv::Mat& grey, TaskRunner* runner) const = 0;
};

// The detector file, relative to the working directory.
constexpr char cascade_file[] = "data/haarcascade_frontalface_alt.xml";

struct LoadedFaceFinder
{
    std::shared_ptr<const FaceFinder> finder; // null on failure
    QString error;                            // names the file and the cause; empty on success
    // Empty, or the line telling the user why the file is served by OpenCV's own detector (it
    // lacks a property the program's detector relies on): the pass shows it once per load.
    QString note;
};

// Reads the cascade file once; the finder keeps what it read.
LoadedFaceFinder load_face_finder(const QString& cascade_path);

} // namespace scoring
