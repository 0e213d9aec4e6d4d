// What the batch tool says about a photo in a camera's format that yields no picture, in the
// words of the message area (see decode_failure_message for the line around them).
#pragma once

#include <QString>

namespace scoring {

// Content in none of the formats the batch tool reads.
QString camera_unknown_format();
// A raw file LibRaw does not know, or whose data ends early or is damaged.
QString raw_unsupported();
QString raw_damaged();
// The camera's embedded preview JPEG is damaged; the raw data may still be whole.
QString raw_preview_damaged();
// A HEIF file without a primary image that can be read, or one libheif cannot decode.
QString heif_no_image();
QString heif_damaged();

} // namespace scoring
