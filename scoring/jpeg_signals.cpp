// libjpeg with an error manager of its own: warnings are counted and kept instead of printed,
// errors unwind through longjmp to the caller instead of ending the process.
#include "scoring/jpeg_signals.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>
#include <vector>

namespace scoring {

namespace {

struct ErrorManager
{
    jpeg_error_mgr base; // first, so libjpeg's pointer to it is a pointer to the whole
    std::jmp_buf unwind;
    JpegFault first_damage = JpegFault::none;
    QString messages;
};

// The data source over the caller's bytes; at their end it says so and hands libjpeg an end
// marker, as libjpeg's own sources do, so the decoder finishes with a warning.
struct MemorySource
{
    jpeg_source_mgr base;
    const JOCTET* bytes = nullptr;
    size_t size = 0;
    bool ran_out = false;
};

const JOCTET fake_end[2] = {0xFF, JPEG_EOI};

void init_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo)
{
    auto* source = reinterpret_cast<MemorySource*>(cinfo->src);
    source->ran_out = true;
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->base.next_input_byte = fake_end;
    source->base.bytes_in_buffer = 2;
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr* source = cinfo->src;
    while (count > static_cast<long>(source->bytes_in_buffer)) {
        count -= static_cast<long>(source->bytes_in_buffer);
        fill_input_buffer(cinfo);
    }
    if (count > 0) {
        source->next_input_byte += count;
        source->bytes_in_buffer -= static_cast<size_t>(count);
    }
}

void term_source(j_decompress_ptr) {}

void use_memory_source(j_decompress_ptr cinfo, MemorySource& source, const QByteArray& bytes)
{
    source.bytes = reinterpret_cast<const JOCTET*>(bytes.constData());
    source.size = static_cast<size_t>(bytes.size());
    source.base.init_source = init_source;
    source.base.fill_input_buffer = fill_input_buffer;
    source.base.skip_input_data = skip_input_data;
    source.base.resync_to_restart = jpeg_resync_to_restart;
    source.base.term_source = term_source;
    source.base.next_input_byte = source.bytes;
    source.base.bytes_in_buffer = source.size;
    cinfo->src = &source.base;
}

QString formatted(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    return QString::fromLocal8Bit(text);
}

// The warnings that mean the pixels are not what the file was meant to hold.
JpegFault damage_of_warning(int code)
{
    switch (code) {
    case JWRN_JPEG_EOF:
        return JpegFault::truncated;
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
        return JpegFault::corrupt;
    default:
        return JpegFault::none; // e.g. an unknown JFIF revision: the picture is still whole
    }
}

void emit_message(j_common_ptr cinfo, int level)
{
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level >= 0) {
        return; // trace messages
    }
    const QString text = formatted(cinfo);
    manager->messages += text + QLatin1Char('\n');
    if (manager->first_damage == JpegFault::none) {
        manager->first_damage = damage_of_warning(cinfo->err->msg_code);
    }
    cinfo->err->num_warnings++;
}

[[noreturn]] void error_exit(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    manager->messages += formatted(cinfo) + QLatin1Char('\n');
    std::longjmp(manager->unwind, 1);
}

// What an error means; `in_data` tells whether the header had been read whole before it.
JpegFault fault_of_error(int code, bool ran_out, bool in_data, JpegFault earlier_damage)
{
    switch (code) {
    case JERR_BAD_PRECISION:
    case JERR_SOF_UNSUPPORTED:
    case JERR_NOT_COMPILED:
    case JERR_CONVERSION_NOTIMPL:
        return JpegFault::unsupported;
    default:
        break;
    }
    if (earlier_damage != JpegFault::none) {
        return earlier_damage; // e.g. a marker in the entropy data, then the garbage after it
    }
    if (ran_out) {
        return JpegFault::truncated;
    }
    return in_data ? JpegFault::corrupt : JpegFault::unreadable;
}

// Whether the first APP1 block (the one the image library reads its EXIF from) leaves the
// picture as stored: none at all, or a well-formed EXIF block whose first directory holds no
// orientation or orientation 1. Anything unusual answers no, and the image library decides.
bool stands_as_stored(j_decompress_ptr cinfo)
{
    const jpeg_saved_marker_ptr* link = &cinfo->marker_list;
    jpeg_saved_marker_ptr app1 = nullptr;
    for (jpeg_saved_marker_ptr marker = *link; marker != nullptr; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1) {
            app1 = marker;
            break;
        }
    }
    if (app1 == nullptr) {
        return true;
    }
    const JOCTET* data = app1->data;
    const size_t size = app1->data_length;
    static const JOCTET exif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (size < 6 + 8 || std::memcmp(data, exif, 6) != 0 || app1->original_length != app1->data_length) {
        return false;
    }
    const JOCTET* tiff = data + 6;
    const size_t tiff_size = size - 6;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    const bool big = tiff[0] == 'M' && tiff[1] == 'M';
    if (!little && !big) {
        return false;
    }
    auto u16 = [&](size_t at) {
        return little ? unsigned(tiff[at]) | unsigned(tiff[at + 1]) << 8
                      : unsigned(tiff[at]) << 8 | unsigned(tiff[at + 1]);
    };
    auto u32 = [&](size_t at) {
        return little ? u16(at) | size_t(u16(at + 2)) << 16 : size_t(u16(at)) << 16 | u16(at + 2);
    };
    if (u16(2) != 42) {
        return false;
    }
    const size_t directory = u32(4);
    if (directory < 8 || directory + 2 > tiff_size) {
        return false;
    }
    const size_t entries = u16(directory);
    if (directory + 2 + entries * 12 > tiff_size) {
        return false;
    }
    int found = 0;
    unsigned orientation = 1;
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = directory + 2 + i * 12;
        if (u16(entry) != 0x0112) {
            continue;
        }
        ++found;
        if (u16(entry + 2) != 3 || u32(entry + 4) != 1) {
            return false;
        }
        orientation = u16(entry + 8);
    }
    return found <= 1 && orientation == 1;
}

// One decoder over `bytes`. Everything libjpeg allocates belongs to `cinfo` and is released by
// jpeg_destroy_decompress, also after a longjmp; nothing with a destructor lives between
// setjmp and longjmp except what is declared before setjmp.
class Decoder
{
public:
    explicit Decoder(const QByteArray& bytes)
    {
        cinfo_.err = jpeg_std_error(&errors_.base);
        errors_.base.error_exit = error_exit;
        errors_.base.emit_message = emit_message;
        jpeg_create_decompress(&cinfo_);
        use_memory_source(&cinfo_, source_, bytes);
    }
    ~Decoder() { jpeg_destroy_decompress(&cinfo_); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    JpegReport run(bool header_only, bool whole)
    {
        JpegReport report;
        if (setjmp(errors_.unwind) != 0) {
            report = JpegReport();
            report.library_text = errors_.messages;
            if (header_only && source_.ran_out && !whole) {
                report.fault = JpegFault::incomplete_header;
            } else {
                report.fault =
                    fault_of_error(errors_.base.msg_code, source_.ran_out, header_read_, errors_.first_damage);
            }
            return report;
        }
        jpeg_read_header(&cinfo_, TRUE);
        header_read_ = true;
        report.width = cinfo_.image_width;
        report.height = cinfo_.image_height;
        report.coefficient_bytes = whole_picture_coefficient_bytes();
        if (header_only) {
            if (source_.ran_out && !whole) {
                report.fault = JpegFault::incomplete_header;
            }
            report.library_text = errors_.messages;
            return report;
        }
        // One eighth of the size: the inverse transform shrinks to the DC term, while every
        // coefficient is still entropy-decoded, which is where damage shows.
        cinfo_.scale_num = 1;
        cinfo_.scale_denom = 8;
        cinfo_.dct_method = JDCT_IFAST;
        cinfo_.do_fancy_upsampling = FALSE;
        if (cinfo_.num_components != 4) {
            cinfo_.out_color_space = JCS_GRAYSCALE;
        }
        jpeg_start_decompress(&cinfo_);
        row_.resize(size_t(cinfo_.output_width) * size_t(cinfo_.output_components));
        JSAMPROW row = row_.data();
        while (cinfo_.output_scanline < cinfo_.output_height) {
            jpeg_read_scanlines(&cinfo_, &row, 1);
        }
        jpeg_finish_decompress(&cinfo_);
        report.fault = errors_.first_damage;
        report.library_text = errors_.messages;
        return report;
    }

    // The whole picture at full size into `bgr`, when `eligible` lets libjpeg alone do it.
    JpegDecode decode(bool orientation, cv::Mat& bgr)
    {
        JpegDecode result;
        jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xFFFF);
        if (setjmp(errors_.unwind) != 0) {
            result.decoded = decoding_;
            result.report.library_text = errors_.messages;
            result.report.fault =
                fault_of_error(errors_.base.msg_code, source_.ran_out, header_read_, errors_.first_damage);
            return result;
        }
        jpeg_read_header(&cinfo_, TRUE);
        header_read_ = true;
        result.report.width = cinfo_.image_width;
        result.report.height = cinfo_.image_height;
        result.report.coefficient_bytes = whole_picture_coefficient_bytes();
        if (!eligible(orientation)) {
            return result;
        }
        decoding_ = true;
        result.decoded = true;
        // What the image library asks of libjpeg: B, G, R straight from its colour conversion,
        // the default transform, upsampling and block smoothing.
        cinfo_.out_color_space = JCS_EXT_BGR;
        cinfo_.out_color_components = 3;
        jpeg_start_decompress(&cinfo_);
        const int rows = int(cinfo_.output_height);
        const int columns = int(cinfo_.output_width);
        if (bgr.rows != rows || bgr.cols != columns || bgr.type() != CV_8UC3) {
            bgr.create(rows, columns, CV_8UC3);
        }
        while (cinfo_.output_scanline < cinfo_.output_height) {
            JSAMPROW row = bgr.ptr<JSAMPLE>(int(cinfo_.output_scanline));
            jpeg_read_scanlines(&cinfo_, &row, 1);
        }
        jpeg_finish_decompress(&cinfo_);
        result.report.fault = errors_.first_damage;
        result.report.library_text = errors_.messages;
        return result;
    }

private:
    bool eligible(bool orientation)
    {
        const bool colours = (cinfo_.num_components == 1 && cinfo_.jpeg_color_space == JCS_GRAYSCALE) ||
                             (cinfo_.num_components == 3 &&
                              (cinfo_.jpeg_color_space == JCS_YCbCr || cinfo_.jpeg_color_space == JCS_RGB));
        // A stream without tables of its own (motion-JPEG frames) gets the standard ones from
        // the image library.
        const bool tables = cinfo_.ac_huff_tbl_ptrs[0] != nullptr || cinfo_.ac_huff_tbl_ptrs[1] != nullptr ||
                            cinfo_.dc_huff_tbl_ptrs[0] != nullptr || cinfo_.dc_huff_tbl_ptrs[1] != nullptr;
        return colours && tables && cinfo_.data_precision == 8 && (!orientation || stands_as_stored(&cinfo_));
    }

    // After the header: a block of 64 coefficients of 2 bytes for every 8 x 8 block of every
    // component, at the component's own sampling.
    int64_t whole_picture_coefficient_bytes()
    {
        if (!jpeg_has_multiple_scans(&cinfo_)) {
            return 0;
        }
        int64_t bytes = 0;
        for (int c = 0; c < cinfo_.num_components; ++c) {
            const jpeg_component_info& component = cinfo_.comp_info[c];
            bytes += int64_t(component.width_in_blocks) * int64_t(component.height_in_blocks) * DCTSIZE2 *
                     int64_t(sizeof(JCOEF));
        }
        return bytes;
    }

    jpeg_decompress_struct cinfo_{};
    ErrorManager errors_{};
    MemorySource source_{};
    bool header_read_ = false; // a member: it changes between setjmp and longjmp
    bool decoding_ = false;    // likewise
    std::vector<JSAMPLE> row_;
};

} // namespace

JpegReport read_jpeg_header(const QByteArray& bytes, bool whole)
{
    Decoder decoder(bytes);
    return decoder.run(true, whole);
}

JpegReport check_jpeg_data(const QByteArray& bytes)
{
    Decoder decoder(bytes);
    return decoder.run(false, true);
}

JpegDecode decode_jpeg_bgr(const QByteArray& bytes, bool orientation, cv::Mat& bgr)
{
    Decoder decoder(bytes);
    return decoder.decode(orientation, bgr);
}

} // namespace scoring
