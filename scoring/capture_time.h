// When a photo was taken, from the EXIF block its file carries: in a JPEG's APP1 segment, a
// PNG's eXIf chunk, a WebP's EXIF chunk, or a TIFF's own directories. HEIF and camera raw files
// are read by their libraries, which hand over the same block or the moment itself.
#pragma once

#include "scoring/photo_header.h"

#include <QByteArray>
#include <cstdint>

namespace scoring {

// Seconds since 1970 of the camera's clock read as UTC, or -1 when the file does not say.
// `bytes` is the whole file, of the format `format`.
int64_t capture_time_of(const QByteArray& bytes, PhotoFormat format);

// The same for an EXIF block as HEIF stores it: a 4-byte offset to the TIFF header, then the
// block (which may begin with "Exif\0\0").
int64_t capture_time_of_heif_exif(const QByteArray& block);

} // namespace scoring
