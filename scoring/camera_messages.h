// What the batch tool says about a photo in a camera's format that yields no picture, in the
// words of the message area (see decode_failure_message for the line around them).
#pragma once

#include <QString>

namespace scoring {

enum class CameraFault
{
    unknown_format,      // content in none of the formats the batch tool reads
    raw_unsupported,     // a raw file LibRaw does not know
    raw_damaged,         // a raw file whose data ends early or is damaged
    raw_preview_damaged, // the camera's embedded preview JPEG is damaged; the raw data may be whole
    heif_no_image,       // a HEIF file without a primary image that can be read
    heif_damaged,        // a HEIF file libheif cannot decode
};

// The words for `fault`.
QString camera_fault_text(CameraFault fault);

} // namespace scoring
