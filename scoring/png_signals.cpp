// libpng with error and warning callbacks of its own and a memory reader that knows when the
// bytes ran out.
#include "scoring/png_signals.h"

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <png.h>
#include <vector>

namespace scoring {

namespace {

// Reads a whole PNG through libpng without keeping its pixels and turns an error into a fault.
// check_png_data() fills a Reader and lends it to a Decoder, which passes it to libpng as both
// error and input pointer. The callbacks note what happened in that Reader; an error then jumps
// back into run(), which returns false. The Reader must outlive the Decoder.
struct Reader
{
    const png_byte* bytes = nullptr;
    size_t size = 0;
    size_t at = 0;
    bool ran_out = false;
    QString messages;
    bool crc_error = false;
};

void read_bytes(png_structp png, png_bytep out, size_t count)
{
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    // `at` never passes `size`, so the subtraction cannot wrap. With size 100 and at 96, a request
    // for 8 bytes finds 4 left and fails.
    if (count > reader->size - reader->at) {
        // Set first, because png_error() does not return.
        reader->ran_out = true;
        png_error(png, "the file ends here");
    }
    std::copy_n(reader->bytes + reader->at, count, out);
    reader->at += count;
}

void on_error(png_structp png, png_const_charp text)
{
    auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
    {
        // In a block of its own: the jump below skips the destructors of what is still alive.
        const QString message = QString::fromLocal8Bit(text);
        reader->messages += message + QLatin1Char('\n');
        // libpng names a checksum failure "CRC error" in every chunk it checks.
        reader->crc_error = reader->crc_error || message.contains(QLatin1String("CRC error"));
    }
    // libpng requires that an error callback never returns; this lands at the setjmp in run().
    png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp text)
{
    auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
    reader->messages += QString::fromLocal8Bit(text) + QLatin1Char('\n');
}

// How far a Decoder reads.
enum class Extent
{
    header,
    whole,
};

class Decoder
{
public:
    explicit Decoder(Reader& reader) : reader_(reader)
    {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader_, on_error, on_warning);
        if (png_ != nullptr) {
            info_ = png_create_info_struct(png_);
        }
    }
    ~Decoder() { png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Reads the chunks up to the image data, and for Extent::whole every row of the image (into
    // one row buffer) and the chunks after it. False when libpng raised an error; `reader_` then
    // says which. One function for both, so that the one setjmp below stays in the frame that
    // libpng's error jump returns to.
    bool run(Extent extent)
    {
        if (png_ == nullptr || info_ == nullptr) {
            return false;
        }
        if (setjmp(png_jmpbuf(png_)) != 0) {
            return false;
        }
        png_set_read_fn(png_, &reader_, read_bytes);
        png_read_info(png_, info_);
        if (extent == Extent::header) {
            return true;
        }
        const int passes = png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        row_.resize(png_get_rowbytes(png_, info_));
        const png_uint_32 height = png_get_image_height(png_, info_);
        for (int pass = 0; pass < passes; ++pass) {
            for (png_uint_32 y = 0; y < height; ++y) {
                png_read_row(png_, row_.data(), nullptr);
            }
        }
        png_read_end(png_, nullptr);
        return true;
    }

private:
    Reader& reader_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::vector<png_byte> row_;
};

} // namespace

PngReport check_png_data(const QByteArray& bytes)
{
    Reader reader;
    reader.bytes = reinterpret_cast<const png_byte*>(bytes.constData());
    reader.size = static_cast<size_t>(bytes.size());
    PngReport report;
    bool clean = false;
    {
        Decoder decoder(reader);
        clean = decoder.run(Extent::whole);
    }
    report.library_text = reader.messages;
    if (!clean) {
        report.fault = reader.crc_error ? PngFault::bad_crc
                       : reader.ran_out ? PngFault::truncated
                                        : PngFault::unreadable;
    }
    return report;
}

namespace {

constexpr int png_signature_size = 8;
constexpr int64_t chunk_overhead = 12; // length, type and checksum

uint32_t big_endian_32(const char* at)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(at);
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

} // namespace

bool drop_colour_profiles(QByteArray& bytes)
{
    static const char signature[png_signature_size] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    if (bytes.size() < png_signature_size || std::memcmp(bytes.constData(), signature, png_signature_size) != 0) {
        return false;
    }
    // First where the profiles are, so that nothing changes unless every chunk before the image
    // data is whole.
    std::vector<std::pair<int64_t, int64_t>> profiles; // offset, size
    int64_t at = png_signature_size;
    const int64_t size = bytes.size();
    for (;;) {
        if (size - at < chunk_overhead) {
            return false;
        }
        const int64_t length = big_endian_32(bytes.constData() + at);
        if (length > size - at - chunk_overhead) {
            return false;
        }
        const char* type = bytes.constData() + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        if (std::memcmp(type, "iCCP", 4) == 0) {
            profiles.emplace_back(at, length + chunk_overhead);
        }
        at += length + chunk_overhead;
    }
    for (auto profile = profiles.rbegin(); profile != profiles.rend(); ++profile) {
        bytes.remove(static_cast<int>(profile->first), static_cast<int>(profile->second));
    }
    return !profiles.empty();
}

QString png_header_remarks(const QByteArray& bytes)
{
    Reader reader;
    reader.bytes = reinterpret_cast<const png_byte*>(bytes.constData());
    reader.size = static_cast<size_t>(bytes.size());
    {
        Decoder decoder(reader);
        decoder.run(Extent::header);
    }
    return reader.messages.trimmed();
}

} // namespace scoring
