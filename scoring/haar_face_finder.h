// Face finding on the project's own detector, which gives the image library's one-thread
// answer and spreads one photo over the threads it is offered.
#pragma once

#include "haar/detector.h"
#include "scoring/face_finder.h"

namespace scoring {

class HaarFaceFinder : public FaceFinder
{
public:
    // Reads the cascade. A cascade that the detector could only serve through the image
    // library's classifier is handed to OpenCvFaceFinder instead, which keeps the answer
    // independent of threads.
    static LoadedFaceFinder load(const QString& cascade_path);

    std::vector<cv::Rect> find_faces(const cv::Mat& grey, TaskRunner* runner) const override;

private:
    explicit HaarFaceFinder(haar::Detector detector) : detector_(std::move(detector)) {}

    const haar::Detector detector_;
};

} // namespace scoring
