// Face finding on the project's own detector, which gives the image library's one-thread
// answer and spreads one photo over the threads it is offered. A cascade that the detector can
// only serve through OpenCV's classifier is served that way by the detector itself, with the
// same one-thread answer, and the finder's load says why.
#pragma once

#include "haar/detector.h"
#include "scoring/face_finder.h"

namespace scoring {

class HaarFaceFinder : public FaceFinder
{
public:
    static LoadedFaceFinder load(const QString& cascade_path);

    std::vector<cv::Rect> find_faces(const cv::Mat& grey, TaskRunner* runner) const override;

private:
    explicit HaarFaceFinder(haar::Detector detector) : detector_(std::move(detector)) {}

    const haar::Detector detector_;
};

} // namespace scoring
