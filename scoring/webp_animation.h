// The first frame of an animated WebP, which the image library's WebP reader refuses: composed
// on the animation's canvas by libwebp's demuxer, alpha dropped as the image library drops it.
#pragma once

#include <QByteArray>
#include <opencv2/core.hpp>

namespace scoring {

// CV_8UC3, B, G, R; empty when libwebp cannot decode the first frame.
cv::Mat first_webp_frame(const QByteArray& bytes);

} // namespace scoring
