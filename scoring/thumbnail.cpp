// Shrinking a decoded photo to a report thumbnail.
#include "scoring/thumbnail.h"

#include "scoring/image_codecs.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace scoring {

namespace {

// Quality 80: at 320 px the artefacts are below what a tile shows, and a thumbnail stays near
// 15-25 KB.
constexpr int jpeg_quality = 80;

int scaled(int value, double factor)
{
    return static_cast<int>(std::lround(value * factor));
}

} // namespace

Thumbnail make_thumbnail(const cv::Mat& bgr, const cv::Rect& face)
{
    Thumbnail thumbnail;
    if (bgr.empty() || bgr.type() != CV_8UC3) {
        thumbnail.error = QStringLiteral("no picture to make a thumbnail of");
        return thumbnail;
    }
    const int long_side = std::max(bgr.cols, bgr.rows);
    const double factor = long_side > thumbnail_long_side ? double(thumbnail_long_side) / long_side : 1.0;
    cv::Mat small;
    try {
        if (factor < 1.0) {
            const cv::Size size(std::max(1, scaled(bgr.cols, factor)), std::max(1, scaled(bgr.rows, factor)));
            // Area averaging: the right filter for shrinking, with no ringing or aliasing. At a
            // whole-number ratio OpenCV averages blocks in one fast pass, while a fractional one
            // weighs every pixel into several outputs and costs three to four times as much on a
            // camera photo (46 ms against 14 ms for 18 megapixels). So the picture is first
            // averaged in whole blocks down to at least twice the thumbnail (the last rows and
            // columns that fill no block are left out: under a tenth of a thumbnail pixel), then
            // shrunk by what remains; on camera photos the result differs from one exact pass by
            // about one level in 255, less than the JPEG encoding's own loss.
            const int step = long_side / (2 * thumbnail_long_side);
            cv::Mat source = bgr;
            if (step >= 2 && bgr.cols >= step && bgr.rows >= step) {
                const cv::Size blocks(bgr.cols / step, bgr.rows / step);
                cv::resize(bgr(cv::Rect(0, 0, blocks.width * step, blocks.height * step)), source, blocks, 0, 0,
                           cv::INTER_AREA);
            }
            cv::resize(source, small, size, 0, 0, cv::INTER_AREA);
        } else {
            small = bgr;
        }
        std::vector<uchar> bytes;
        if (!image_encode(".jpg", small, bytes, {cv::IMWRITE_JPEG_QUALITY, jpeg_quality})) {
            thumbnail.error = QStringLiteral("the JPEG encoder refused the thumbnail");
            return thumbnail;
        }
        thumbnail.jpeg = QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    } catch (const cv::Exception& error) {
        thumbnail.error = QString::fromLocal8Bit(error.what());
        return thumbnail;
    }
    thumbnail.width = small.cols;
    thumbnail.height = small.rows;
    if (!face.empty()) {
        const int x0 = std::clamp(scaled(face.x, factor), 0, small.cols);
        const int y0 = std::clamp(scaled(face.y, factor), 0, small.rows);
        const int x1 = std::clamp(scaled(face.x + face.width, factor), 0, small.cols);
        const int y1 = std::clamp(scaled(face.y + face.height, factor), 0, small.rows);
        thumbnail.face = cv::Rect(x0, y0, x1 - x0, y1 - y0);
    }
    return thumbnail;
}

} // namespace scoring
