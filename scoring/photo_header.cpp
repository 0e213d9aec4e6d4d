// Format by signature; JPEG headers through libjpeg, PNG and BMP headers from their fixed
// fields (the image library reads BMP with its own code, and a PNG's first chunk is always its
// IHDR), TIFF from its first directory, WebP through libwebp.
#include "scoring/photo_header.h"

#include "scoring/jpeg_signals.h"
#include "scoring/tiff_structure.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace scoring {

namespace {

uint32_t big_endian_32(const QByteArray& bytes, int at)
{
    const auto b = [&](int i) { return uint32_t(static_cast<unsigned char>(bytes[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

uint32_t little_endian_32(const QByteArray& bytes, int at)
{
    const auto b = [&](int i) { return uint32_t(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

uint16_t little_endian_16(const QByteArray& bytes, int at)
{
    return uint16_t(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

bool is_tiff(const QByteArray& bytes)
{
    return bytes.startsWith(QByteArray("II*\0", 4)) || bytes.startsWith(QByteArray("MM\0*", 4));
}

// Raw formats of their own, not built on TIFF's signature.
bool has_raw_signature(const QByteArray& bytes)
{
    static const char* const starts[] = {"IIRO", "IIRS", "MMOR", "FUJIFILMCCD-RAW", "FOVb"};
    for (const char* start : starts) {
        if (bytes.startsWith(start)) {
            return true;
        }
    }
    return bytes.startsWith(QByteArray("IIU\0", 4)) || bytes.startsWith(QByteArray("\0MRM", 4)) ||
           (bytes.startsWith("II") && bytes.mid(6, 8) == "HEAPCCDR");
}

// An ISO base media file ("ftyp" first): a HEIF brand, or Canon's CR3.
PhotoFormat brand_format(const QByteArray& bytes)
{
    if (bytes.size() < 16 || bytes.mid(4, 4) != "ftyp") {
        return PhotoFormat::unknown;
    }
    if (bytes.mid(8, 4) == "crx ") {
        return PhotoFormat::raw;
    }
    static const QByteArray heif_brands[] = {"heic", "heix", "heim", "heis", "hevc",
                                             "hevx", "mif1", "msf1", "avif", "avis"};
    const int box_end = int(std::min<uint32_t>(big_endian_32(bytes, 0), uint32_t(bytes.size())));
    for (int at = 8; at + 4 <= box_end; at += 4) {
        if (at == 12) {
            continue; // the minor version
        }
        const QByteArray brand = bytes.mid(at, 4);
        for (const QByteArray& heif : heif_brands) {
            if (brand == heif) {
                return PhotoFormat::heif;
            }
        }
    }
    return PhotoFormat::unknown;
}

PhotoFormat format_of(const QByteArray& bytes)
{
    if (bytes.startsWith(QByteArray("\xFF\xD8\xFF", 3))) {
        return PhotoFormat::jpeg;
    }
    if (bytes.startsWith(QByteArray("\x89PNG\r\n\x1A\n", 8))) {
        return PhotoFormat::png;
    }
    if (bytes.startsWith("BM")) {
        return PhotoFormat::bmp;
    }
    if (is_tiff(bytes)) {
        return PhotoFormat::tiff; // or raw: read_tiff looks at the first directory
    }
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") {
        return PhotoFormat::webp;
    }
    if (has_raw_signature(bytes)) {
        return PhotoFormat::raw;
    }
    return brand_format(bytes);
}

// The bytes a signature needs before the format can be told (an "ftyp" box's brands).
constexpr int longest_signature = 32;

void read_tiff_image(const TiffFirstImage& image, bool whole, PhotoHeader& header)
{
    if (image.canon_raw) {
        header.format = PhotoFormat::raw;
        return;
    }
    if (!image.complete) {
        header.fault = whole ? HeaderFault::damaged : HeaderFault::incomplete;
        header.library_text = QStringLiteral("the first TIFF directory lies outside the file");
        return;
    }
    if (image.dng) {
        header.format = PhotoFormat::raw;
        return;
    }
    header.width = image.width;
    header.height = image.height;
    if (!image.valid || image.width > 0x7fffffff || image.height > 0x7fffffff) {
        header.fault = HeaderFault::damaged;
        header.library_text =
            QStringLiteral("the first TIFF directory declares %1 x %2 pixels").arg(image.width).arg(image.height);
        return;
    }
    // The reader holds a strip or tile at the file's depth and, for CMYK and other layouts it
    // converts through libtiff's RGBA reader, four bytes a pixel; a whole image's worth is the
    // most either can be.
    // Up to 65535 samples of up to 65535 bits are declarable: the product saturates.
    const int64_t sample_bytes = std::max(1, (image.bits + 7) / 8);
    const int64_t pixel_bytes = std::max<int64_t>(4, int64_t(image.samples) * sample_bytes);
    const int64_t pixels = image.width * image.height;
    constexpr int64_t most = std::numeric_limits<int64_t>::max() / 4;
    header.decoder_buffer_bytes = pixels > most / pixel_bytes ? most : pixels * pixel_bytes;
}

void read_webp(const QByteArray& bytes, bool whole, PhotoHeader& header)
{
    WebPBitstreamFeatures features;
    const VP8StatusCode status =
        WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), &features);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA) {
        header.fault = whole ? HeaderFault::damaged : HeaderFault::incomplete;
        return;
    }
    if (status != VP8_STATUS_OK) {
        header.fault = status == VP8_STATUS_UNSUPPORTED_FEATURE ? HeaderFault::unsupported : HeaderFault::damaged;
        header.library_text = QStringLiteral("libwebp: status %1").arg(int(status));
        return;
    }
    header.width = features.width;
    header.height = features.height;
    header.animated = features.has_animation != 0;
    // libwebp decodes into its own RGB(A) buffer before the image library converts it; an
    // animation's canvas is RGBA, and the frame is composed into it.
    header.decoder_buffer_bytes = header.width * header.height * (header.animated ? 8 : 4);
}

void read_jpeg(const QByteArray& bytes, bool whole, PhotoHeader& header)
{
    const JpegReport report = read_jpeg_header(bytes, whole);
    header.library_text = report.library_text;
    header.width = report.width;
    header.height = report.height;
    header.decoder_buffer_bytes = report.coefficient_bytes;
    switch (report.fault) {
    case JpegFault::none:
        break;
    case JpegFault::incomplete_header:
        header.fault = HeaderFault::incomplete;
        break;
    case JpegFault::unsupported:
        header.fault = HeaderFault::unsupported;
        break;
    default:
        header.fault = HeaderFault::damaged;
        break;
    }
}

void read_png(const QByteArray& bytes, bool whole, PhotoHeader& header)
{
    // Signature, then the IHDR chunk: length 13, type, width, height, ...
    constexpr int ihdr_end = 8 + 8 + 13;
    if (bytes.size() < ihdr_end) {
        header.fault = whole ? HeaderFault::damaged : HeaderFault::incomplete;
        return;
    }
    if (big_endian_32(bytes, 8) != 13 || bytes.mid(12, 4) != "IHDR") {
        header.fault = HeaderFault::damaged;
        header.library_text = QStringLiteral("the first chunk is not a 13-byte IHDR");
        return;
    }
    header.width = big_endian_32(bytes, 16);
    header.height = big_endian_32(bytes, 20);
    if (header.width == 0 || header.height == 0 || header.width > 0x7fffffff || header.height > 0x7fffffff) {
        header.fault = HeaderFault::damaged;
        header.library_text = QStringLiteral("IHDR declares %1 x %2 pixels").arg(header.width).arg(header.height);
    }
}

void read_bmp(const QByteArray& bytes, bool whole, PhotoHeader& header)
{
    // BITMAPFILEHEADER (14 bytes), then an info header that starts with its own size, width,
    // height, planes and bits per pixel, compression.
    constexpr int fields_end = 14 + 20;
    if (bytes.size() < fields_end) {
        header.fault = whole ? HeaderFault::damaged : HeaderFault::incomplete;
        return;
    }
    const uint32_t data_offset = little_endian_32(bytes, 10);
    const uint32_t info_size = little_endian_32(bytes, 14);
    int64_t width = 0;
    int64_t height = 0;
    int bits = 0;
    uint32_t compression = 0;
    if (info_size == 12) { // the old OS/2 header: 16-bit sizes
        width = little_endian_16(bytes, 18);
        height = little_endian_16(bytes, 20);
        bits = little_endian_16(bytes, 24);
    } else if (info_size >= 40) {
        width = static_cast<int32_t>(little_endian_32(bytes, 18));
        height = std::llabs(static_cast<int32_t>(little_endian_32(bytes, 22))); // negative: rows top down
        bits = little_endian_16(bytes, 28);
        compression = little_endian_32(bytes, 30);
    } else {
        header.fault = HeaderFault::damaged;
        header.library_text = QStringLiteral("info header of %1 bytes").arg(info_size);
        return;
    }
    header.width = width;
    header.height = height;
    if (width <= 0 || height <= 0) {
        header.fault = HeaderFault::damaged;
        header.library_text = QStringLiteral("header declares %1 x %2 pixels").arg(width).arg(height);
        return;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        header.fault = HeaderFault::unsupported;
        header.library_text = QStringLiteral("%1 bits per pixel").arg(bits);
        return;
    }
    constexpr uint32_t uncompressed = 0;
    constexpr uint32_t bit_fields = 3;
    // Run-length codes 1 and 2 and bit fields are what the image library's BMP reader knows.
    if (compression > bit_fields) {
        header.fault = HeaderFault::unsupported;
        header.library_text = QStringLiteral("compression %1").arg(compression);
        return;
    }
    if (compression == uncompressed || compression == bit_fields) {
        // Widths and heights up to 2^31 make rows of up to 2^34 bytes: the product is checked
        // before it is formed, and a size no file can have stands for itself.
        const int64_t row_bytes = ((width * bits + 31) / 32) * 4;
        constexpr int64_t largest = std::numeric_limits<int64_t>::max();
        header.bmp_needed_size =
            row_bytes > (largest - int64_t(data_offset)) / height ? largest : int64_t(data_offset) + row_bytes * height;
    }
}

} // namespace

const QStringList& raw_suffixes()
{
    static const QStringList suffixes = {
        QStringLiteral("dng"), QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("crw"),
        QStringLiteral("nef"), QStringLiteral("nrw"), QStringLiteral("arw"), QStringLiteral("srf"),
        QStringLiteral("sr2"), QStringLiteral("raf"), QStringLiteral("orf"), QStringLiteral("rw2"),
        QStringLiteral("rwl"), QStringLiteral("pef"), QStringLiteral("srw"), QStringLiteral("x3f"),
        QStringLiteral("3fr"), QStringLiteral("fff"), QStringLiteral("iiq"), QStringLiteral("mos"),
        QStringLiteral("mef"), QStringLiteral("mrw"), QStringLiteral("erf"), QStringLiteral("kdc"),
        QStringLiteral("dcr"), QStringLiteral("raw")};
    return suffixes;
}

PhotoHeader read_tiff_header_at(const QByteArray& start, int64_t directory_offset, const QByteArray& directory_bytes,
                                bool& complete)
{
    PhotoHeader header;
    header.format = PhotoFormat::tiff;
    const TiffFirstImage image = read_tiff_first_image(start, directory_offset, directory_bytes);
    complete = image.complete && image.bits != 0;
    read_tiff_image(image, true, header);
    return header;
}

bool has_raw_suffix(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && raw_suffixes().contains(name.mid(dot + 1).toLower());
}

PhotoHeader read_photo_header(const QByteArray& bytes, bool whole)
{
    PhotoHeader header;
    header.format = format_of(bytes);
    switch (header.format) {
    case PhotoFormat::jpeg:
        read_jpeg(bytes, whole, header);
        break;
    case PhotoFormat::png:
        read_png(bytes, whole, header);
        break;
    case PhotoFormat::bmp:
        read_bmp(bytes, whole, header);
        break;
    case PhotoFormat::tiff:
        read_tiff_image(read_tiff_first_image(bytes), whole, header);
        break;
    case PhotoFormat::webp:
        read_webp(bytes, whole, header);
        break;
    case PhotoFormat::heif:
    case PhotoFormat::raw:
        break;
    case PhotoFormat::unknown:
        header.fault = !whole && bytes.size() < longest_signature ? HeaderFault::incomplete : HeaderFault::unknown;
        break;
    }
    return header;
}

} // namespace scoring
