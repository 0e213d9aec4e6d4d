// Turning a decoded photo into the network's input: the face (or the whole picture) scaled to
// 224 x 224, normalised per channel, as planes R, G, B of 32-bit floats.
//
// Every step copies the preparation the network's scores were made with, quirks included, down
// to the rounding: a network judges the input it was made for, and a different grey conversion,
// resize or rounding moves the scores without any error to notice.
#pragma once

#include "model_contract/model_contract.h"

#include "scoring/face_finder.h"
#include "scoring/frames.h"
#include "scoring/task_runner.h"

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace scoring {

using model_contract::channel_deviation;
using model_contract::channel_mean;
using model_contract::input_plane;
using model_contract::input_size;

// The part of `img` inside `area` (clipped to the picture) scaled to 224 x 224 (bilinear), as
// detect_face_bgr() scales the face it chose; tools use it to prepare the other faces the same
// way.
cv::Mat crop_to_input(const cv::Mat& img, const cv::Rect& area);

// The face of a decoded B, G, R picture as an R, G, B picture of 224 x 224 (bilinear): the
// first rectangle `faces` reports, or the whole picture when there is none. The network's
// scores were made with the detector's grey picture taken by COLOR_BGR2GRAY from the R, G, B
// picture, so that red weighs 0.114 and blue 0.299; here it is made from the B, G, R picture
// directly with COLOR_RGB2GRAY, the same fixed-point weights and rounding, so the same pixels.
// The crop is scaled per channel and only the 224 x 224 result is converted to R, G, B: no
// full-size R, G, B copy is made. With `frames`, the grey picture is made in their grey store.
// With `chosen`, the face the crop was made of is put there (an empty rectangle when none was
// found and the whole picture was taken).
cv::Mat detect_face_bgr(const cv::Mat& bgr, const FaceFinder& faces, TaskRunner* runner = nullptr,
                        Frames* frames = nullptr, cv::Rect* chosen = nullptr);

// One 8-bit value of channel `channel` (0 R, 1 G, 2 B) scaled by 255.0 and normalised, in
// double precision, before the conversion to float.
double normalised_value(int channel, uint8_t value);

// The input tensor of a 224 x 224 R, G, B picture: planes R, G, B, each 224 rows of 224 floats,
// each value normalised_value() rounded once to float.
std::vector<float> to_input_tensor(const cv::Mat& rgb224);

} // namespace scoring
