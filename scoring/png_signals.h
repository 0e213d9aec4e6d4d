// What libpng says about a PNG the image library refused: a bad checksum, a data stream that
// ends early, or another error, read through libpng's own error and warning callbacks.
#pragma once

#include <QByteArray>
#include <QString>

namespace scoring {

enum class PngFault
{
    none,
    bad_crc,
    truncated,
    unreadable,
};

struct PngReport
{
    PngFault fault = PngFault::none;
    QString library_text; // libpng's errors and warnings, for the debug log
};

// Reads every row of the image (into one row buffer) and the chunks after it, as a decoder
// would, and tells the first fault. Warnings (an odd colour profile, a damaged ancillary chunk
// that libpng skips) are only logged: the picture is still whole.
PngReport check_png_data(const QByteArray& bytes);

// Removes the embedded colour profiles (iCCP chunks) from a PNG in place and says whether there
// were any. The image library neither uses a profile nor lets its caller hear libpng's remarks
// about one: a common mislabelled sRGB profile makes libpng print "iCCP: known incorrect sRGB
// profile" on stderr from inside the decoder. Without the chunk the decoded pixels are the
// same and the terminal stays clean. Bytes whose chunks do not add up before the image data
// are left as they are, for the decoder to judge.
bool drop_colour_profiles(QByteArray& bytes);

// What libpng says about a PNG's chunks before the image data (an odd colour profile, a bad
// chunk it skips), for the debug log; empty when it says nothing.
QString png_header_remarks(const QByteArray& bytes);

} // namespace scoring
