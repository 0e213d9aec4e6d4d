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

uint32_t little_endian_32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A file of chunks, as PNG and WebP (RIFF) store theirs: each chunk a head naming its type and
// the length of its data, the data, and after it a checksum (PNG) or a pad byte to an even
// length (RIFF).
struct ChunkLayout
{
    int64_t first;      // where the first chunk begins, after the file's own signature or head
    int64_t head;       // the bytes before a chunk's data
    int type_at;        // where the 4-byte type lies in the head
    int length_at;      // where the 4-byte length lies in the head
    bool big_endian;    // the length's byte order
    int64_t tail;       // the bytes after a chunk's data
    bool padded;        // an odd length is followed by one pad byte
    const char* exif;   // the type of the chunk that holds the EXIF block
    const char* ending; // the type after which no chunk is read, or nullptr
};

constexpr ChunkLayout png_chunks{8, 8, 4, 0, true, 4, false, "eXIf", "IEND"};
constexpr ChunkLayout riff_chunks{12, 8, 0, 4, false, 0, true, "EXIF", nullptr};

int64_t chunk_time(const QByteArray& bytes, const ChunkLayout& layout)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int64_t size = bytes.size();
    const int64_t overhead = layout.head + layout.tail;
    int64_t at = layout.first;
    while (at + overhead <= size) {
        const unsigned char* length_bytes = p + at + layout.length_at;
        const int64_t length = layout.big_endian ? big_endian_32(length_bytes) : little_endian_32(length_bytes);
        if (length > size - at - overhead) {
            break;
        }
        const unsigned char* type = p + at + layout.type_at;
        if (std::equal(type, type + 4, layout.exif)) {
            return from_exif_block(bytes.constData() + at + layout.head, length);
        }
        if (layout.ending != nullptr && std::equal(type, type + 4, layout.ending)) {
            break;
        }
        at += overhead + length + (layout.padded ? (length & 1) : 0);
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
        return chunk_time(bytes, png_chunks);
    case PhotoFormat::webp:
        return chunk_time(bytes, riff_chunks);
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
