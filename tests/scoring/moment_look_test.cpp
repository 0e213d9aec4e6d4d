// The look that groups bursts: frames of one photo as a camera's burst differs (a small shift
// or turn, an exposure step, shake, re-encoding) stay near-identical; another framing of it and
// other photos do not.
#include "scoring/moment_look.h"
#include "selection/moments.h"
#include "tests/support/test_data.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Both suites below use this list: one tries variations of each photo on its own, the other
// compares every pair, 15 for these six. A photo added here must therefore differ clearly from
// each of the others, and its path must still give a unique test name.
const char* const photos[] = {"photos/grace_hopper.jpg", "photos/donna_2.jpg", "photos/654px-Aksel_Andersson.jpg",
                              "photos/Alimehemet.jpg",   "photos/bar55.jpg",   "photos/chelsea.png"};

cv::Mat moved(const cv::Mat& image, double dx, double dy, double degrees)
{
    cv::Mat matrix = cv::getRotationMatrix2D(cv::Point2f(float(image.cols) / 2, float(image.rows) / 2), degrees, 1.0);
    // The third column of the 2 x 3 matrix is the shift in pixels. Here dx and dy are fractions of
    // the frame, so 0.01 on a 1000 px width moves it 10 px. The matrix holds doubles, hence
    // at<double>.
    matrix.at<double>(0, 2) += dx * image.cols;
    matrix.at<double>(1, 2) += dy * image.rows;
    cv::Mat out;
    // Reflection fills the strips the move uncovers with picture content; a black border would
    // change the look by itself.
    cv::warpAffine(image, out, matrix, image.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return out;
}

// An exposure step on linear light (the sRGB curve taken as a power of 2.2).
cv::Mat exposed(const cv::Mat& image, double ev)
{
    cv::Mat linear;
    image.convertTo(linear, CV_32F, 1.0 / 255);
    cv::pow(linear, 2.2, linear);
    linear *= std::pow(2.0, ev);
    // Clips highlights before the curve is put back. At +0.5 the light is multiplied by 1.414: a
    // pixel of 200 becomes 234, while 220 would pass 255 and stays there.
    cv::min(linear, 1.0, linear);
    cv::pow(linear, 1 / 2.2, linear);
    cv::Mat out;
    linear.convertTo(out, CV_8U, 255);
    return out;
}

cv::Mat shaken(const cv::Mat& image, int length)
{
    cv::Mat kernel = cv::Mat::zeros(length, length, CV_32F);
    // A horizontal smear: only the middle row is set, and its weights sum to 1, so the brightness
    // stays as it was.
    kernel.row(length / 2).setTo(1.0 / length);
    cv::Mat out;
    cv::filter2D(image, out, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
    return out;
}

cv::Mat reencoded(const cv::Mat& image, int quality)
{
    std::vector<uchar> bytes;
    cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
    return cv::imdecode(bytes, cv::IMREAD_COLOR);
}

double distance(const cv::Mat& a, const cv::Mat& b)
{
    return moments::look_distance(scoring::moment_look(a), scoring::moment_look(b));
}

class MomentLook : public testing::TestWithParam<const char*>
{
};

TEST_P(MomentLook, BurstFramesStayOneMomentAndAnotherFramingDoesNot)
{
    TARNOVEL_GTEST_DATA(path, GetParam());
    const cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    const struct
    {
        const char* what;
        cv::Mat frame;
    } frames[] = {
        {"shifted 1 %", moved(photo, 0.01, -0.006, 0.0)},
        {"turned 1 degree", moved(photo, 0.0, 0.0, 1.0)},
        {"half a stop over", exposed(photo, 0.5)},
        {"half a stop under", exposed(photo, -0.5)},
        {"shaken 7 px", shaken(photo, 7)},
        {"out of focus",
         [&photo] {
             cv::Mat soft;
             // A zero size makes OpenCV derive the kernel from the sigma of 2.0.
             cv::GaussianBlur(photo, soft, cv::Size(0, 0), 2.0);
             return soft;
         }()},
        {"re-encoded at 70", reencoded(photo, 70)},
        {"all at once", reencoded(shaken(exposed(moved(photo, -0.008, 0.01, -0.7), 0.3), 5), 80)},
    };
    for (const auto& frame : frames) {
        EXPECT_LT(distance(photo, frame.frame), moments::same_moment_distance) << frame.what;
    }
    // The same scene framed anew: 70 % of it, around another point.
    const cv::Rect crop(photo.cols * 3 / 10, photo.rows / 10, photo.cols * 7 / 10, photo.rows * 7 / 10);
    // In a 1000 x 800 photo the crop spans x 300 to 1000 and y 80 to 640. The divisions round
    // down, so it cannot reach past the edge.
    EXPECT_GT(distance(photo, photo(crop).clone()), moments::same_moment_distance) << "reframed";
}

INSTANTIATE_TEST_SUITE_P(Photos, MomentLook, testing::ValuesIn(photos),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                             std::string name = param_info.param;
                             for (char& c : name) {
                                 // GoogleTest accepts only letters, digits and underscores in
                                 // these names: "photos/bar55.jpg" becomes "photos_bar55_jpg". The
                                 // cast is needed because isalnum is undefined for negative chars.
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(MomentLook, DifferentPhotosAreDifferentMoments)
{
    std::vector<cv::Mat> decoded;
    for (const char* relative : photos) {
        TARNOVEL_GTEST_DATA(path, relative);
        decoded.push_back(cv::imread(path, cv::IMREAD_COLOR));
        ASSERT_FALSE(decoded.back().empty()) << relative;
    }
    for (size_t i = 0; i < decoded.size(); ++i) {
        for (size_t j = i + 1; j < decoded.size(); ++j) {
            // The margin of 1.5 keeps unrelated photos well clear of the threshold, not just
            // beyond it.
            EXPECT_GT(distance(decoded[i], decoded[j]), 1.5 * moments::same_moment_distance)
                << photos[i] << " ~ " << photos[j];
        }
    }
}

TEST(MomentLook, AFlatPictureAndNoPicture)
{
    // No picture gives an empty look, a picture without detail a full-length one of zeros, so
    // callers can tell the two apart.
    EXPECT_TRUE(scoring::moment_look(cv::Mat()).isEmpty());
    const QByteArray flat = scoring::moment_look(cv::Mat(40, 30, CV_8UC3, cv::Scalar(90, 90, 90)));
    EXPECT_EQ(flat, QByteArray(scoring::moment_look_bytes, '\0'));
}

} // namespace
