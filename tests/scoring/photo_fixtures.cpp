// Making the photo fixtures.
#include "photo_fixtures.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <png.h>
#include <stdexcept>
#include <vector>

namespace scoring_test {

// Builds image files in memory for the decoder tests: pictures are compressed by OpenCV or libpng,
// and byte-level helpers then find positions in a file or overwrite the size it declares. Both PNG
// makers go through write_png(), whose output libpng hands piece by piece to append_bytes(). Sizes
// are patched in each format's own byte order, big-endian for JPEG and PNG, little-endian for BMP.
// Encoding errors and unknown formats throw std::runtime_error, while a missing end marker comes
// back as -1.
cv::Mat fixture_picture()
{
    cv::Mat picture(64, 96, CV_8UC3);
    // The fixed seed gives the same picture, and so the same noise, on every run.
    cv::RNG random(7);
    for (int y = 0; y < picture.rows; ++y) {
        for (int x = 0; x < picture.cols; ++x) {
            const int noise = random.uniform(0, 40);
            picture.at<cv::Vec3b>(y, x) =
                cv::Vec3b(cv::saturate_cast<uchar>(x * 2 + noise), cv::saturate_cast<uchar>(y * 3 + noise),
                          cv::saturate_cast<uchar>(128 + noise));
        }
    }
    cv::circle(picture, cv::Point(48, 32), 20, cv::Scalar(30, 200, 90), -1);
    return picture;
}

QByteArray encoded(const cv::Mat& bgr, const char* extension, bool progressive)
{
    std::vector<uchar> bytes;
    std::vector<int> options;
    if (progressive) {
        options = {cv::IMWRITE_JPEG_PROGRESSIVE, 1};
    }
    if (!cv::imencode(extension, bgr, bytes, options)) {
        throw std::runtime_error("imencode failed");
    }
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

namespace {

void append_bytes(png_structp png, png_bytep data, size_t size)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

// libpng needs a function here: given null, it falls back to its own flush, which treats the I/O
// pointer as a FILE.
void no_flush(png_structp) {}

// Writes rows from `row_of(y)` (RGB, 8 bits) with the given interlacing.
template <typename RowOf> QByteArray write_png(int width, int height, int interlace, RowOf row_of)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, where its structs are freed and the
    // error becomes an exception.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed to write");
    }
    png_set_write_fn(png, &out, append_bytes, no_flush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // With Adam7, libpng takes the full picture once per pass and picks that pass's pixels itself.
    // So row_of is called several times for the same y and must give the same row each time.
    const int passes = interlace == PNG_INTERLACE_NONE ? 1 : png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y) {
            png_write_row(png, row_of(y));
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

QByteArray interlaced_png(const cv::Mat& bgr)
{
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return write_png(rgb.cols, rgb.rows, PNG_INTERLACE_ADAM7, [&](int y) { return rgb.ptr<png_byte>(y); });
}

QByteArray black_png(int width, int height)
{
    std::vector<png_byte> row(size_t(width) * 3, 0);
    // The same row serves every y, so the memory needed depends on the width alone.
    return write_png(width, height, PNG_INTERLACE_NONE, [&](int) { return row.data(); });
}

int jpeg_scan_start(const QByteArray& jpeg)
{
    const int sos = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    if (sos < 0) {
        throw std::runtime_error("no SOS");
    }
    // The length counts its own two bytes but not the marker, hence the extra 2 below: a marker at
    // 600 with length 12 puts the data at 614. The casts keep bytes of 0x80 and above from turning
    // negative.
    const int length = (static_cast<unsigned char>(jpeg[sos + 2]) << 8) | static_cast<unsigned char>(jpeg[sos + 3]);
    return sos + 2 + length;
}

int jpeg_end_marker(const QByteArray& jpeg)
{
    // The last match is taken, so the end marker of an embedded thumbnail is passed over.
    return jpeg.lastIndexOf(QByteArray("\xFF\xD9", 2));
}

namespace {

void put_big_endian(QByteArray& bytes, int at, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i) {
        // The highest byte goes first: 600 in two bytes becomes 02 58.
        bytes[at + i] = static_cast<char>(value >> (8 * (size - 1 - i)));
    }
}

void put_little_endian(QByteArray& bytes, int at, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i) {
        // The lowest byte goes first: 600 in four bytes becomes 58 02 00 00.
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}

} // namespace

QByteArray with_declared_size(QByteArray file, int width, int height)
{
    if (file.startsWith("\xFF\xD8")) {
        // SOFn: marker, length (2), precision (1), height (2), width (2).
        for (const char sof : {'\xC0', '\xC2'}) {
            const int at = file.indexOf(QByteArray("\xFF", 1) + sof);
            if (at >= 0) {
                // The field has two bytes, so sizes above 65535 lose their upper bits.
                put_big_endian(file, at + 5, uint32_t(height), 2);
                put_big_endian(file, at + 7, uint32_t(width), 2);
                return file;
            }
        }
        throw std::runtime_error("no SOF");
    }
    if (file.startsWith("\x89PNG")) {
        // The width follows the 8-byte signature and the chunk's 4-byte length and 4-byte type.
        put_big_endian(file, 16, uint32_t(width), 4);
        put_big_endian(file, 20, uint32_t(height), 4);
        return file;
    }
    if (file.startsWith("BM")) {
        // The width follows the 14-byte file header and the info header's own 4-byte size.
        put_little_endian(file, 18, uint32_t(width), 4);
        put_little_endian(file, 22, uint32_t(height), 4);
        return file;
    }
    throw std::runtime_error("unknown format");
}

} // namespace scoring_test
