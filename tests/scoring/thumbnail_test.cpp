// The report thumbnail: its size, its colours and where the face box lands.
#include "scoring/thumbnail.h"

#include <cmath>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

// A picture whose left half is red and right half blue, so that a sideways or mirrored
// thumbnail shows.
cv::Mat halves(int width, int height)
{
    cv::Mat picture(height, width, CV_8UC3, cv::Scalar(255, 0, 0));
    picture(cv::Rect(0, 0, width / 2, height)).setTo(cv::Scalar(0, 0, 255));
    return picture;
}

cv::Mat decoded(const scoring::Thumbnail& thumbnail)
{
    const std::vector<uchar> bytes(thumbnail.jpeg.begin(), thumbnail.jpeg.end());
    return cv::imdecode(bytes, cv::IMREAD_COLOR);
}

struct SizeCase
{
    int width, height;
    cv::Rect face;
    int thumb_width, thumb_height;
    cv::Rect thumb_face;
};

TEST(Thumbnail, ShrinksToTheLongSideAndScalesTheFaceBox)
{
    const SizeCase cases[] = {
        {4000, 3000, {1000, 500, 800, 800}, 320, 240, {80, 40, 64, 64}},    // landscape camera photo
        {3000, 4000, {1500, 2000, 600, 600}, 240, 320, {120, 160, 48, 48}}, // upright portrait
        {640, 640, {}, 320, 320, {}},                                       // no face
        {200, 100, {10, 20, 30, 40}, 200, 100, {10, 20, 30, 40}},           // small: never enlarged
        {4000, 3000, {3900, 2900, 400, 400}, 320, 240, {312, 232, 8, 8}},   // box past the edge: clipped
        {6001, 1, {}, 320, 1, {}},                                          // a sliver keeps one row
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const scoring::Thumbnail thumbnail = scoring::make_thumbnail(halves(c.width, c.height), c.face);
        ASSERT_TRUE(thumbnail.error.isEmpty()) << thumbnail.error.toStdString();
        EXPECT_EQ(thumbnail.width, c.thumb_width);
        EXPECT_EQ(thumbnail.height, c.thumb_height);
        EXPECT_EQ(thumbnail.face, c.thumb_face);
        const cv::Mat picture = decoded(thumbnail);
        ASSERT_FALSE(picture.empty());
        EXPECT_EQ(picture.cols, c.thumb_width);
        EXPECT_EQ(picture.rows, c.thumb_height);
    }
}

TEST(Thumbnail, KeepsTheColoursWhereTheyWere)
{
    const scoring::Thumbnail thumbnail = scoring::make_thumbnail(halves(4000, 3000), cv::Rect());
    const cv::Mat picture = decoded(thumbnail);
    ASSERT_FALSE(picture.empty());
    const cv::Scalar left = cv::mean(picture(cv::Rect(10, 10, 100, 200)));
    const cv::Scalar right = cv::mean(picture(cv::Rect(210, 10, 100, 200)));
    EXPECT_GT(left[2], 200); // red on the left
    EXPECT_LT(left[0], 50);
    EXPECT_GT(right[0], 200); // blue on the right
    EXPECT_LT(right[2], 50);
}

TEST(Thumbnail, LooksLikeOneAreaAverageOfTheWholePicture)
{
    // Gradients under a soft pattern, so that a shifted, mirrored or mis-weighed shrink shows
    // against OpenCV's one exact area average of the same picture.
    cv::Mat picture(3000, 4000, CV_8UC3);
    for (int y = 0; y < picture.rows; ++y) {
        for (int x = 0; x < picture.cols; ++x) {
            const double pattern = 128 + 100 * std::sin(x / 37.0) * std::cos(y / 53.0);
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / 4000),
                                                    static_cast<uchar>(y * 255 / 3000), static_cast<uchar>(pattern));
        }
    }
    const scoring::Thumbnail thumbnail = scoring::make_thumbnail(picture, cv::Rect());
    cv::Mat reference;
    cv::resize(picture, reference, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
    const cv::Mat shown = decoded(thumbnail);
    ASSERT_EQ(shown.size(), reference.size());
    cv::Mat difference;
    cv::absdiff(shown, reference, difference);
    const cv::Scalar mean = cv::mean(difference);
    for (int c = 0; c < 3; ++c) {
        // The JPEG encoding alone loses up to 4 levels here; the thumbnail moved by two pixels
        // would differ by 27 in the pattern, mirrored by 64 to 128.
        EXPECT_LT(mean[c], 6.0) << "channel " << c;
    }
}

TEST(Thumbnail, NoPictureIsAnErrorNotACrash)
{
    const cv::Mat grey(100, 100, CV_8UC1, cv::Scalar(0));
    for (const cv::Mat& picture : {cv::Mat(), grey}) {
        const scoring::Thumbnail thumbnail = scoring::make_thumbnail(picture, cv::Rect(1, 1, 5, 5));
        EXPECT_TRUE(thumbnail.jpeg.isEmpty());
        EXPECT_FALSE(thumbnail.error.isEmpty());
    }
}

} // namespace
