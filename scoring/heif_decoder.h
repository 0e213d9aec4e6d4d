// HEIC, HEIF and AVIF through libheif: the primary image, with its transformations (irot, imir,
// clap) applied as a viewer shows it; the alpha channel, if any, is dropped as for the other
// formats.
#pragma once

#include "scoring/photo_header.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <opencv2/core.hpp>

namespace scoring {

struct HeifIdentity
{
    QString error;      // a message; empty when the primary image can be decoded
    PhotoHeader header; // format heif; the primary image's size
};

// Reads the file's boxes (not its image data) and the primary image's size and depth. The file
// is read from `file_name` (the file system's bytes), or from `bytes` when not null.
HeifIdentity identify_heif(const QByteArray& file_name, const QByteArray* bytes);

struct HeifPicture
{
    QString error;
    cv::Mat bgr; // CV_8UC3
    int64_t capture_time = -1;
};

// Decodes the primary image of the whole file `bytes`; its size must be `header`'s.
HeifPicture decode_heif(const QByteArray& bytes, const PhotoHeader& header);

} // namespace scoring
