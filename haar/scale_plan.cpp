// The scale schedule and the stripe rule of OpenCV 4.6's cascade scan, reproduced exactly.
#include "haar/scale_plan.h"

#include <algorithm>
#include <cmath>

namespace haar {

int round_float(float v)
{
    return int(std::lrintf(v));
}

int round_double(double v)
{
    return int(std::lrint(v));
}

std::vector<ScaleLevel> plan_scales(int image_width, int image_height, int window, double scale_factor)
{
    std::vector<ScaleLevel> levels;
    if (image_width < window || image_height < window || scale_factor <= 1.0) {
        return levels;
    }
    // First pass: factors by repeated multiplication in double, stopping at the first window
    // (rounded in double) that no longer fits, stored as float.
    std::vector<float> scales;
    for (double factor = 1.0;; factor *= scale_factor) {
        const int size = round_double(window * factor);
        if (size > image_width || size > image_height) {
            break;
        }
        scales.push_back(float(factor));
    }
    // OpenCV splits the rows of every scale into as many stripes as the full-size scale has
    // 32-column groups; rows past the last whole stripe are never scanned.
    const int stripes = (image_width + 1 - window + 31) / 32;
    for (const float scale : scales) {
        // Second pass: the maximum size (the image) is checked again with the window computed
        // in float. Window sizes only grow, so nothing after a failing scale can pass.
        const int size = round_float(float(window) * scale);
        if (size > image_width || size > image_height) {
            break;
        }
        ScaleLevel level;
        level.scale = scale;
        level.window = size;
        level.width = round_float(float(image_width) / scale);
        level.height = round_float(float(image_height) / scale);
        level.step = scale < 2.f ? 2 : 1;
        const int x_range = level.width + 1 - window;
        const int y_range = level.height + 1 - window;
        if (x_range <= 0 || y_range <= 0) {
            continue;
        }
        const int stripe_size = std::max((y_range / level.step + stripes - 1) / stripes, 1) * level.step;
        level.row_limit = std::min(stripes * stripe_size, y_range);
        level.positions = (x_range + level.step - 1) / level.step;
        level.rows = (level.row_limit + level.step - 1) / level.step;
        levels.push_back(level);
    }
    return levels;
}

} // namespace haar
