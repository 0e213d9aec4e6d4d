// What a photo file declares before any pixel is decoded: its format and its size in pixels,
// read from the first bytes, so that the memory a photo will take is known before it is taken.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace scoring {

// The formats the decoders are asked to decode; the image library chooses its reader by the
// content, not the name, so the content decides here too. JPEG, PNG and BMP are what the
// window reads; the others are read by the batch tool when it is asked for camera formats.
enum class PhotoFormat
{
    unknown,
    jpeg,
    png,
    bmp,
    tiff, // TIFF that is not a camera's raw file: the image library's reader, first page
    webp, // still, or the first frame of an animation
    heif, // HEIC, HEIF, AVIF: libheif, the primary image
    raw,  // a camera's raw file (DNG, CR2, CR3, ORF, RW2, RAF, ...): LibRaw
};

// How a camera's raw file becomes a picture (see raw_decoder.h).
enum class RawPlan
{
    none,
    preview, // the JPEG the camera embedded
    half,    // a demosaic at half the sensor's size
    full,    // the full demosaic
};

enum class HeaderFault
{
    none,
    incomplete,  // the bytes given end before the header does (read more and ask again)
    unknown,     // none of the formats above
    damaged,     // the header itself is broken or the file ends inside it
    unsupported, // a JPEG process or precision, or a BMP layout, the readers do not offer
};

struct PhotoHeader
{
    PhotoFormat format = PhotoFormat::unknown;
    HeaderFault fault = HeaderFault::none;
    int64_t width = 0;
    int64_t height = 0;
    // BMP without compression: the size the file must have to hold every row; 0 otherwise.
    int64_t bmp_needed_size = 0;
    // What the decoder holds beside the pixels: a progressive JPEG's coefficients, a TIFF's
    // strips, the planes and buffers of libheif and LibRaw; 0 otherwise.
    int64_t decoder_buffer_bytes = 0;
    bool animated = false;            // WebP: an animation, of which the first frame is read
    RawPlan raw_plan = RawPlan::none; // raw: what is decoded (set by the raw probe)
    int64_t preview_bytes = 0;        // raw with RawPlan::preview: the embedded JPEG's size
    QString library_text;             // what the decoder said, for the debug log

    bool operator==(const PhotoHeader& other) const
    {
        return format == other.format && fault == other.fault && width == other.width && height == other.height &&
               bmp_needed_size == other.bmp_needed_size && decoder_buffer_bytes == other.decoder_buffer_bytes &&
               animated == other.animated && raw_plan == other.raw_plan && preview_bytes == other.preview_bytes;
    }
};

// Reads the header from the first bytes of a file; `whole` tells whether they are all of it.
// A HEIF or raw file is only recognised here (format set, no size): their libraries read the
// rest (heif_decoder.h, raw_decoder.h).
PhotoHeader read_photo_header(const QByteArray& bytes, bool whole);

// A TIFF's header from the file's start and its first directory read where it lies
// (`directory_bytes`, the file's bytes from `directory_offset` on): many writers put the
// directory after the image data. `complete` is false when the directory or its values lie
// outside both pieces; then read_photo_header on more of the file is the answer.
PhotoHeader read_tiff_header_at(const QByteArray& start, int64_t directory_offset, const QByteArray& directory_bytes,
                                bool& complete);

// Whether the name ends in a suffix of a camera's raw format. A raw file built on TIFF (NEF, ARW,
// PEF, ...) carries no mark of its own that tells it from a TIFF photo, so for those the name
// decides; DNG, CR2, CR3, ORF, RW2, RAF and a few others are recognised by their content.
bool has_raw_suffix(const QString& name);
const QStringList& raw_suffixes();

} // namespace scoring
