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

} // namespace scoring
