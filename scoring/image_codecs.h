// OpenCV's image codecs, opened when first needed rather than linked.
//
// The codecs library brings more than a hundred libraries of its own (GDAL, GDCM, the video
// and camera formats it can read); linking them at start took most of a run's start-up, before
// anything else could happen. Opened on a thread beside the model load instead, they cost the
// run nothing on its way to the first photo. Every function here may run on any thread.
#pragma once

#include <QString>
#include <future>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace scoring {

// Starts opening the codecs on a thread of their own, so that the first decode finds them
// open. Returns at once with the opening, which every call shares. Whoever starts it waits for
// it before its own work ends: a process must not exit while the loader is still running the
// libraries' constructors (their static objects would be torn down under them, or built twice).
std::shared_future<void> open_image_codecs_ahead();

// Why the codecs cannot be used (the system loader's own words); empty when they can. Opens
// them first if no one has.
QString image_codecs_problem();

// cv::imdecode(buffer, flags, dst) and cv::imencode, through the opened codecs, with their own
// exceptions. Without the codecs a decode leaves `dst` empty and an encode gives false.
void image_decode(const cv::Mat& buffer, int flags, cv::Mat* dst);
bool image_encode(const std::string& extension, const cv::Mat& picture, std::vector<uchar>& bytes,
                  const std::vector<int>& parameters);

} // namespace scoring
