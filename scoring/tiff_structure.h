// The few fields of a TIFF structure the photo path needs: the first image's size and layout
// (a TIFF photo's header, and whether a TIFF is a camera's raw file), and the date a photo was
// taken from an EXIF block, which is a TIFF structure too.
//
// Only the directories are read, every offset checked against the bytes given; nothing is
// decoded. The image library reads the pictures themselves.
#pragma once

#include <QByteArray>
#include <cstdint>

namespace scoring {

struct TiffFirstImage
{
    bool complete = false;  // the first directory lay within the bytes given
    bool valid = false;     // a TIFF byte order, and a first directory that can be read
    int64_t width = 0;      // ImageWidth
    int64_t height = 0;     // ImageLength
    int samples = 1;        // SamplesPerPixel
    int bits = 1;           // BitsPerSample (of the first sample); 0 when its values lie outside the bytes
    bool dng = false;       // DNGVersion is present: a camera's raw file
    bool canon_raw = false; // "CR" after the header: a Canon CR2
};

// The first directory of the TIFF structure that starts at `bytes` (the start of the file);
// `directory_bytes`, when given, are the file's bytes from `directory_offset` on (the directory
// read where it lies, which many writers put after the image data).
TiffFirstImage read_tiff_first_image(const QByteArray& bytes, int64_t directory_offset = 0,
                                     const QByteArray& directory_bytes = QByteArray());

// Where the first directory of the TIFF structure at `bytes` lies; -1 when it is not one.
int64_t tiff_first_directory_offset(const QByteArray& bytes);

// Where the first image's data ends: the largest offset + count of its strips or tiles
// (StripOffsets/StripByteCounts, TileOffsets/TileByteCounts), read from the whole file `bytes`;
// 0 when the directory does not say. A file shorter than this was cut short.
int64_t tiff_first_image_end(const QByteArray& bytes);

// The moment in DateTimeOriginal of the EXIF directory, else DateTime of the first directory,
// of the TIFF structure at `data` (`size` bytes), as seconds since 1970 with the clock's
// reading taken as UTC; -1 when neither holds a date.
int64_t tiff_capture_time(const char* data, int64_t size);

// "YYYY:MM:DD HH:MM:SS" as seconds since 1970 read as UTC; -1 when it is not such a date.
int64_t exif_date_seconds(const char* text, int64_t length);

} // namespace scoring
