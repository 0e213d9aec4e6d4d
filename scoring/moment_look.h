// The look of a whole picture, small enough to keep for every photo of a large folder, for
// telling frames of one moment (a burst) from different photos.
//
// The picture is averaged down to 16 x 16 cells of luminance, softened over neighbouring cells
// and normalised to zero mean and unit spread, stored as 256 signed bytes (the value times 32,
// clamped). Averaging over cells makes it blind to a shift or turn of a few per cent, to mild
// blur, to noise and to re-encoding; the normalisation makes it blind to exposure (a gain and
// an offset of the brightness). A different pose or framing moves the bright and dark areas
// over the cells and changes it.
#pragma once

#include <QByteArray>
#include <opencv2/core.hpp>

namespace scoring {

constexpr int moment_look_side = 16;
constexpr int moment_look_bytes = moment_look_side * moment_look_side;

// From a decoded 8-bit B, G, R picture (any size). Empty for an empty picture.
QByteArray moment_look(const cv::Mat& bgr);

} // namespace scoring
