// Small photo files made in the test from a generated picture: whole, and damaged in the ways
// the decoders can tell (truncated, corrupt entropy data, bad checksum, short BMP), or declaring
// more pixels than they hold (decompression bombs).
#pragma once

#include <QByteArray>
#include <opencv2/core.hpp>

namespace scoring_test {

// A 96 x 64 picture with gradients and noise, so its compressed data is not trivial.
cv::Mat fixture_picture();

QByteArray encoded(const cv::Mat& bgr, const char* extension, bool progressive = false);
// A PNG with Adam7 interlacing, written through libpng (the image library writes none).
QByteArray interlaced_png(const cv::Mat& bgr);
// A PNG of `width` x `height` black pixels, written row by row, so a huge one costs little to make.
QByteArray black_png(int width, int height);

// Where a JPEG's entropy-coded data starts (just after its SOS segment) and ends (its EOI).
int jpeg_scan_start(const QByteArray& jpeg);
int jpeg_end_marker(const QByteArray& jpeg);

// The same file with the size in its header replaced: a JPEG's SOF, a PNG's IHDR, a BMP's
// info header. The data behind the header stays as it was.
QByteArray with_declared_size(QByteArray file, int width, int height);

} // namespace scoring_test
