// What a photo file declares before any pixel is decoded: its format and its size in pixels,
// read from the first bytes, so that the memory a photo will take is known before it is taken.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace scoring {

// The formats the image library is asked to decode; it chooses its reader by the content, not
// the name, so the content decides here too.
enum class PhotoFormat
{
    unknown,
    jpeg,
    png,
    bmp,
};

enum class HeaderFault
{
    none,
    incomplete,  // the bytes given end before the header does (read more and ask again)
    unknown,     // not a JPEG, PNG or BMP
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
    // What the decoder holds beside the pixels: a progressive JPEG's coefficients; 0 otherwise.
    int64_t decoder_buffer_bytes = 0;
    QString library_text; // what the decoder said, for the debug log

    bool operator==(const PhotoHeader& other) const
    {
        return format == other.format && fault == other.fault && width == other.width && height == other.height &&
               bmp_needed_size == other.bmp_needed_size && decoder_buffer_bytes == other.decoder_buffer_bytes;
    }
};

// Reads the header from the first bytes of a file; `whole` tells whether they are all of it.
PhotoHeader read_photo_header(const QByteArray& bytes, bool whole);

} // namespace scoring
