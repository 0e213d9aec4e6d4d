// libpng with error and warning callbacks of its own and a memory reader that knows when the
// bytes ran out.
#include "scoring/png_signals.h"

#include <csetjmp>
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

    // False when libpng raised an error; `reader_` then says which.
    bool run()
    {
        if (png_ == nullptr || info_ == nullptr) {
            return false;
        }
        // Returns 0 when called directly and 1 after a jump from on_error(). It must come before
        // the reading calls below, which can raise errors.
        if (setjmp(png_jmpbuf(png_)) != 0) {
            return false;
        }
        png_set_read_fn(png_, &reader_, read_bytes);
        png_read_info(png_, info_);
        // Gives 7 passes for an interlaced image and 1 otherwise. It must precede
        // png_read_update_info(), after which the row size is final.
        const int passes = png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        // The buffer is a member, so a jump out of the loop cannot skip its destructor.
        row_.resize(png_get_rowbytes(png_, info_));
        const png_uint_32 height = png_get_image_height(png_, info_);
        for (int pass = 0; pass < passes; ++pass) {
            for (png_uint_32 y = 0; y < height; ++y) {
                // Each row overwrites the last; an interlaced image of 10 rows takes 70 calls.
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
        clean = decoder.run();
    }
    // Copied on success too, so that warnings reach the log.
    report.library_text = reader.messages;
    if (!clean) {
        // With neither flag set, the fault is unreadable, which includes libpng structures that
        // could not be created.
        report.fault = reader.crc_error ? PngFault::bad_crc
                       : reader.ran_out ? PngFault::truncated
                                        : PngFault::unreadable;
    }
    return report;
}

} // namespace scoring
