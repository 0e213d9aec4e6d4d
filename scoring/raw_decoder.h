// A camera's raw file through LibRaw: what it holds (identify), its embedded preview JPEG, or a
// demosaic of its sensor data.
//
// By default a raw file is read from the preview JPEG the camera embedded, as culling tools do:
// it is the camera's own rendering, and reading it costs what the same photo as a JPEG costs.
// The preview is used when its long side is at least `preview_long_side`, or at least the long
// side of the half-size demosaic that would otherwise be made (so a small camera's or a
// converter's preview is not traded for a picture no larger). The scoring network sees a 224 x
// 224 crop of the face and the detector is fed the photo at its own size, so 1600 pixels keep a
// face of a group photo large enough to be found; it also takes the smallest full previews that
// cameras embed (1616 x 1080 in Sony's ARW). Otherwise a demosaic at half the sensor's size
// (each 2 x 2 block of the mosaic becomes one pixel, no interpolation), or the full demosaic
// when asked for (--raw=full). The orientation is the raw file's own.
//
// Every function opens the file anew (LibRaw reads only what it needs: the directories for
// identify, the preview's bytes for the preview), so a probe holds nothing between calls.
#pragma once

#include "scoring/photo_header.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <opencv2/core.hpp>

namespace scoring {

constexpr int preview_long_side = 1600;

// Where LibRaw reads from: a file by name, or bytes in memory (which must outlive the call).
struct RawSource
{
    QByteArray file_name; // in the file system's bytes; used when `bytes` is null
    const QByteArray* bytes = nullptr;
};

struct RawIdentity
{
    QString error;      // why the file cannot be read as a raw file (a message); empty if it can
    PhotoHeader header; // format raw; the size and plan of the picture that will be decoded
    int flip = 0;       // LibRaw's orientation: 0, 3 (half turn), 5 (quarter left), 6 (quarter right), mirrors
    int64_t capture_time = -1;
};

// What LibRaw makes of the file and how it will be decoded: from the preview, a half-size or
// (with `full`) the full demosaic. `budget` bounds LibRaw's own allocations.
RawIdentity identify_raw(const RawSource& source, bool full, int64_t budget);

struct RawPicture
{
    QString error;
    QByteArray preview; // RawPlan::preview: the JPEG's bytes, for the JPEG path
    cv::Mat bgr;        // the demosaic plans: CV_8UC3, oriented
};

// Decodes what `identity` planned; the file is identified again and must still match it.
RawPicture read_raw(const RawSource& source, const RawIdentity& identity, int64_t budget);

// The picture turned by LibRaw's `flip` (the preview is stored as the sensor saw it).
cv::Mat apply_raw_flip(const cv::Mat& bgr, int flip);

} // namespace scoring
