// The small picture of a photo that the batch tool's report page shows, made from the picture
// the scoring pass already decoded, so a report costs no second decode.
#pragma once

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

namespace scoring {

// The long side of a thumbnail at most: enough for a grid tile on a high-density screen, small
// enough that a page of a few hundred photos stays a few megabytes.
constexpr int thumbnail_long_side = 320;

struct Thumbnail
{
    QByteArray jpeg; // the picture as a JPEG file; empty when it could not be made
    int width = 0;
    int height = 0;
    cv::Rect face; // the face box in the thumbnail's pixels; empty when there was none
    QString error; // why there is no JPEG; empty on success
};

// `bgr` is the decoded photo as scored (CV_8UC3, already turned upright by its EXIF
// orientation); `face` is the face the detector chose, in that picture's pixels (an empty
// rectangle: none). The picture is shrunk, never enlarged, to fit thumbnail_long_side, and the
// box is scaled alike and clipped to the thumbnail. Pure: any number of threads may call it.
Thumbnail make_thumbnail(const cv::Mat& bgr, const cv::Rect& face);

} // namespace scoring
