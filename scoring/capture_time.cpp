// Finding the EXIF block in each container; the dates themselves come from tiff_structure.
#include "scoring/capture_time.h"

#include "scoring/tiff_structure.h"

#include <algorithm>

namespace scoring {

namespace {

int64_t from_exif_block(const char* data, int64_t size)
{
    // JPEG and WebP writers put "Exif\0\0" before the TIFF header; some WebP writers leave it out.
    if (size >= 6 && std::equal(data, data + 6, "Exif\0\0")) {
        data += 6;
        size -= 6;
    }
    return tiff_capture_time(data, size);
}

uint32_t big_endian_32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

int64_t jpeg_time(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int64_t size = bytes.size();
    int64_t at = 2;
    // Markers with a length, up to the start of the scan; APP1 "Exif" holds the block.
    while (at + 4 <= size && p[at] == 0xFF) {
        const unsigned char marker = p[at + 1];
        if (marker == 0xDA || marker == 0xD9) {
            break;
        }
        if (marker == 0xFF) {
            ++at; // fill bytes
            continue;
        }
        const int64_t length = (int64_t(p[at + 2]) << 8) | p[at + 3];
        if (length < 2 || at + 2 + length > size) {
            break;
        }
        if (marker == 0xE1 && length >= 8 && std::equal(p + at + 4, p + at + 10, "Exif\0\0")) {
            return from_exif_block(bytes.constData() + at + 4, length - 2);
        }
        at += 2 + length;
    }
    return -1;
}

int64_t png_time(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int64_t size = bytes.size();
    int64_t at = 8;
    while (at + 12 <= size) {
        const int64_t length = big_endian_32(p + at);
        if (length > size - at - 12) {
            break;
        }
        if (std::equal(p + at + 4, p + at + 8, "eXIf")) {
            return from_exif_block(bytes.constData() + at + 8, length);
        }
        if (std::equal(p + at + 4, p + at + 8, "IEND")) {
            break;
        }
        at += 12 + length;
    }
    return -1;
}

int64_t webp_time(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int64_t size = bytes.size();
    int64_t at = 12;
    while (at + 8 <= size) {
        const int64_t length =
            int64_t(p[at + 4]) | (int64_t(p[at + 5]) << 8) | (int64_t(p[at + 6]) << 16) | (int64_t(p[at + 7]) << 24);
        if (length > size - at - 8) {
            break;
        }
        if (std::equal(p + at, p + at + 4, "EXIF")) {
            return from_exif_block(bytes.constData() + at + 8, length);
        }
        at += 8 + length + (length & 1);
    }
    return -1;
}

} // namespace

int64_t capture_time_of(const QByteArray& bytes, PhotoFormat format)
{
    switch (format) {
    case PhotoFormat::jpeg:
        return jpeg_time(bytes);
    case PhotoFormat::png:
        return png_time(bytes);
    case PhotoFormat::webp:
        return webp_time(bytes);
    case PhotoFormat::tiff:
        return tiff_capture_time(bytes.constData(), bytes.size());
    case PhotoFormat::unknown:
    case PhotoFormat::bmp:
    case PhotoFormat::heif:
    case PhotoFormat::raw:
        break;
    }
    return -1;
}

int64_t capture_time_of_heif_exif(const QByteArray& block)
{
    if (block.size() < 4) {
        return -1;
    }
    const int64_t offset = big_endian_32(reinterpret_cast<const unsigned char*>(block.constData()));
    if (offset > block.size() - 4) {
        return -1;
    }
    return tiff_capture_time(block.constData() + 4 + offset, block.size() - 4 - offset);
}

} // namespace scoring
