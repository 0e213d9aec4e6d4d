// Decoding a photo file into an 8-bit, three-channel B, G, R picture.
#pragma once

#include <QString>
#include <opencv2/core.hpp>

namespace scoring {

// The picture decoded from the file's bytes in memory (the whole file read, then
// cv::imdecode with IMREAD_COLOR), or an empty Mat. Works for any path Qt can open, so it is
// the fall-back when the image library cannot open a path itself.
cv::Mat cv_imread(const QString& file_path);

struct DecodedPhoto
{
    cv::Mat bgr;   // CV_8UC3, B, G, R as decoded; empty on failure
    QString error; // why there is no picture (for decode_failure_message); empty on success
};

// Decodes by path (cv::imread with IMREAD_COLOR: grey becomes three channels, alpha is
// dropped, EXIF orientation applied), then through cv_imread when that gives nothing.
DecodedPhoto decode_photo(const QString& path);

} // namespace scoring
