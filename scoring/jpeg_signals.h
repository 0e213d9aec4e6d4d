// What libjpeg itself says about a JPEG: its declared size, and the warnings and errors its
// decoder raises on the data (premature end, corrupt entropy data, missing end marker). The
// image library's reader fills what it cannot decode with grey and reports success, so these
// signals are the only way to tell a damaged photo from a good one.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <opencv2/core.hpp>

namespace scoring {

enum class JpegFault
{
    none,
    incomplete_header, // the bytes end before the header does (ask again with more)
    truncated,         // the data ends early
    corrupt,           // the compressed data is wrong
    unsupported,       // a JPEG process or precision the decoder does not offer
    unreadable,        // anything else libjpeg refuses
};

struct JpegReport
{
    JpegFault fault = JpegFault::none;
    int64_t width = 0;
    int64_t height = 0;
    // The coefficients a decoder holds for the whole picture when the stream has several scans
    // (progressive JPEGs); 0 for a single-scan stream, decoded a few rows at a time.
    int64_t coefficient_bytes = 0;
    QString library_text; // every message libjpeg produced, for the debug log
};

// Reads the header from the first bytes of a file (`whole` tells whether they are all of it).
JpegReport read_jpeg_header(const QByteArray& bytes, bool whole);

// Decodes the whole stream at one eighth of the size into a single row (so at little cost in
// time and memory beyond the coefficient buffer a progressive JPEG needs anyway), up to its end
// marker, and reports the first damage its warnings reveal. Trailing bytes after the end
// marker are not looked at.
JpegReport check_jpeg_data(const QByteArray& bytes);

// The check and the decoding in one pass, where libjpeg alone gives the image library's pixels:
// the whole stream decoded at full size as the image library decodes it (B, G, R from libjpeg's
// own colour conversion, its default transform and upsampling), with the check's report. Only
// for an 8-bit grey, YCbCr or RGB stream with its Huffman tables, and, when `orientation`
// counts, either no EXIF block or one that plainly says the picture stands as stored; for
// anything else `decoded` is false and nothing is decoded (the check and the image library then
// do it). `bgr` is used when it already has the picture's size and type, else made anew.
struct JpegDecode
{
    bool decoded = false; // the stream was decoded here; false = leave it to the image library
    JpegReport report;    // the check's report; with a fault, `bgr` holds nothing to use
};
JpegDecode decode_jpeg_bgr(const QByteArray& bytes, bool orientation, cv::Mat& bgr);

} // namespace scoring
