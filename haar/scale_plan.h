// Which scales, window positions and rows OpenCV's detectMultiScale scans for an image size.
#pragma once

#include <vector>

namespace haar {

struct ScaleLevel
{
    float scale = 1; // the factor as OpenCV stores it (float)
    int width = 0;   // size of the resized image
    int height = 0;
    int step = 1;      // distance between window origins, in resized pixels
    int positions = 0; // window origins per row: x = 0, step, ... < width + 1 - window
    int rows = 0;      // window rows scanned: y = 0, step, ... < row_limit
    int row_limit = 0; // after the stripe rule
    int window = 0;    // reported window size, cvRound(window * scale) in float
};

// Scales for an image of image_width x image_height and a square window of `window` pixels.
// Empty when the image is smaller than one window.
std::vector<ScaleLevel> plan_scales(int image_width, int image_height, int window, double scale_factor);

// cvRound of a float: to nearest, ties to even (the default rounding mode).
int round_float(float v);
// cvRound of a double likewise.
int round_double(double v);

} // namespace haar
