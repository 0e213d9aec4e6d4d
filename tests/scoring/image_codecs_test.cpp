// The image codecs opened at run time give what the linked library gives.
#include "scoring/image_codecs.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

namespace {

// A picture with every channel varying, so that a swapped or turned decode shows.
cv::Mat gradient(int width, int height)
{
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The cast keeps the low byte, so values wrap past 255. At x = 10, y = 4 the pixel is
            // (70, 20, 42), three different values that reveal swapped channels.
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 7), uchar(y * 5), uchar((x + y) * 3));
        }
    }
    return picture;
}

// Waiting on the second future must make the first one ready too: the zero timeout only asks for
// its state, so a separate open still running would show as not ready.
TEST(ImageCodecs, OpenWithoutProblem)
{
    const std::shared_future<void> first = scoring::open_image_codecs_ahead();
    const std::shared_future<void> again = scoring::open_image_codecs_ahead();
    ASSERT_TRUE(first.valid());
    again.wait();
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "a second call starts a second open";
    EXPECT_EQ(scoring::image_codecs_problem().toStdString(), "");
}

// Both directions are compared with the linked library: the encoded bytes must be identical, and
// then the same bytes must decode to the same pixels.
TEST(ImageCodecs, DecodeAndEncodeAsTheLinkedLibrary)
{
    struct Case
    {
        const char* extension;
        std::vector<int> parameters;
        int flags;
    };
    const Case cases[] = {
        {".jpg", {cv::IMWRITE_JPEG_QUALITY, 80}, cv::IMREAD_COLOR},
        {".jpg", {cv::IMWRITE_JPEG_QUALITY, 95}, cv::IMREAD_GRAYSCALE},
        {".png", {}, cv::IMREAD_COLOR},
        {".bmp", {}, cv::IMREAD_COLOR},
        {".tiff", {}, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION},
    };
    // Neither side is a multiple of 8, so JPEG has partly filled blocks at the edges, and the
    // unequal sides make a turned picture fail the size check.
    const cv::Mat picture = gradient(67, 41);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " flags " + std::to_string(c.flags));
        std::vector<uchar> expected_bytes;
        ASSERT_TRUE(cv::imencode(c.extension, picture, expected_bytes, c.parameters));
        std::vector<uchar> bytes;
        ASSERT_TRUE(scoring::image_encode(c.extension, picture, bytes, c.parameters));
        EXPECT_EQ(bytes, expected_bytes);

        // This is only a header over the vector's memory, so the bytes must outlive it.
        const cv::Mat buffer(1, int(bytes.size()), CV_8UC1, bytes.data());
        const cv::Mat expected = cv::imdecode(buffer, c.flags);
        cv::Mat decoded;
        scoring::image_decode(buffer, c.flags, &decoded);
        // Size and type stop the test on a mismatch, because cv::norm throws for pictures that
        // differ in them.
        ASSERT_EQ(decoded.size(), expected.size());
        ASSERT_EQ(decoded.type(), expected.type());
        EXPECT_EQ(cv::norm(decoded, expected, cv::NORM_INF), 0.0);
    }
}

TEST(ImageCodecs, NotAPictureDecodesToNothing)
{
    // The bytes match no picture signature. Both libraries must answer with an empty picture
    // rather than an exception.
    std::vector<uchar> bytes = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
    const cv::Mat buffer(1, int(bytes.size()), CV_8UC1, bytes.data());
    cv::Mat decoded;
    scoring::image_decode(buffer, cv::IMREAD_COLOR, &decoded);
    EXPECT_TRUE(decoded.empty());
    EXPECT_TRUE(cv::imdecode(buffer, cv::IMREAD_COLOR).empty());
}

} // namespace
