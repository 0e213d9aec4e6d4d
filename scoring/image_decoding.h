// Decoding a photo file into an 8-bit, three-channel B, G, R picture, within a memory budget,
// with every way a file can fail named for the user.
//
// A photo is first probed (probe_photo: the file is opened without blocking, checked to be a
// regular file of a size the budget allows, and its header read for the format and the size in
// pixels), then loaded (load_photo: the whole file read, checked for damage by the decoders'
// own signals, decoded). The scoring pass admits a probed photo to its workers only while the
// photos in flight fit the budget. Every function here may run on any thread.
#pragma once

#include "scoring/frames.h"
#include "scoring/photo_header.h"

#include <QString>
#include <cstdint>
#include <opencv2/core.hpp>

namespace scoring {

// The picture decoded from the file's bytes in memory (the whole file read, then
// cv::imdecode with IMREAD_COLOR), or an empty Mat. The simple decoder without checks, kept for
// the literal pass of the benchmark; the program itself uses load_photo.
cv::Mat cv_imread(const QString& file_path);

// Which formats are read, and how a camera's raw file is. The defaults are the window's: JPEG,
// PNG and BMP only.
struct DecodeOptions
{
    bool camera_formats = false; // TIFF, WebP, HEIF and raw files too (the batch tool)
    bool raw_full = false;       // a raw file's full demosaic instead of its embedded preview
};

struct PhotoProbe
{
    QString error; // why the photo cannot be scored (for decode_failure_message); empty if it can
    int64_t file_size = 0;
    PhotoHeader header;
    int64_t working_bytes = 0; // the estimate of photo_working_bytes
    DecodeOptions options;
    int raw_flip = 0;              // a raw file's orientation (raw_decoder.h)
    int64_t raw_capture_time = -1; // a raw file's capture time, read by the probe
};

// Looks at the file and its header without decoding anything. Refuses what is not a regular
// file, an empty file, a file or picture whose working memory alone exceeds `budget`, content
// in none of the formats `options` admits, and a header that cannot be read. A HEIF or raw
// file's header is read by its library (its boxes or directories, not its image data).
PhotoProbe probe_photo(const QString& path, int64_t budget, DecodeOptions options = DecodeOptions());

struct DecodedPhoto
{
    cv::Mat bgr;   // CV_8UC3, B, G, R as decoded; empty on failure
    QString error; // why there is no picture (for decode_failure_message); empty on success
    // When the photo was taken, from its metadata (EXIF DateTimeOriginal, else DateTime), as
    // seconds since 1970 of the camera's own clock read as UTC (cameras seldom record a zone,
    // and photos of one shoot share the camera's clock); -1 when the file does not say.
    int64_t capture_time = -1;
};

// Reads and decodes a probed photo. JPEG, PNG and BMP: IMREAD_COLOR (grey becomes three channels, alpha is
// dropped, EXIF orientation applied), the same pixels cv::imread gives for the path. A JPEG is
// first checked for damage (libjpeg's warnings), since the image library fills missing data
// with grey and reports success; a PNG or BMP the library refuses is told apart by what
// libpng says or by the size its header declares. What the libraries said goes to the debug
// log only. TIFF (first page) and a still WebP through the image library too; an animated
// WebP's first frame, HEIF and raw files through their libraries (see heif_decoder.h,
// raw_decoder.h). With `frames`, the picture is decoded into their colour store (see frames.h).
DecodedPhoto load_photo(const QString& path, const PhotoProbe& probe, Frames* frames = nullptr);

// probe_photo with memory_budget_bytes(), then load_photo.
DecodedPhoto decode_photo(const QString& path);

// The same checks and decoding on bytes already in memory (the fuzzing target's entry):
// the header is read from `bytes`, which must be the whole file.
DecodedPhoto decode_photo_bytes(const QByteArray& bytes, int64_t budget, const QString& name,
                                DecodeOptions options = DecodeOptions());

} // namespace scoring
