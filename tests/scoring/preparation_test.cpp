// Image preparation on the test photos: decoding, the face rectangle, scaling and
// normalisation.
#include "scoring/face_finder.h"
#include "scoring/image_decoding.h"
#include "scoring/preparation.h"
#include "scoring/task_pool.h"
#include "test_support.h"
#include "tests/support/cascade.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include <cctype>
#include <ostream>

namespace {

// A test photo's path as the scoring library takes it.
QString qpath(const std::string& path)
{
    return QString::fromStdString(path);
}

// Returns a reference into `loaded`, so the caller must keep that object alive; both callers hold
// it in a static. Without a finder there is nothing to refer to, so the failure is recorded and
// the program ends.
const scoring::FaceFinder& load_or_abort(const scoring::LoadedFaceFinder& loaded)
{
    if (!loaded.finder) {
        ADD_FAILURE() << loaded.error.toStdString();
        std::abort();
    }
    return *loaded.finder;
}

// The detector the program uses.
const scoring::FaceFinder& finder()
{
    static const scoring::LoadedFaceFinder loaded =
        scoring::load_face_finder(QString::fromStdString(test_support::cascade_file()));
    return load_or_abort(loaded);
}

// The detector's fall-back to the image library's classifier, made deterministic, on a cascade
// that answers as the program's but that its own evaluator does not take.
const scoring::FaceFinder& library_finder()
{
    static const QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("fallback.xml"));
    static const scoring::LoadedFaceFinder loaded = [] {
        if (!test_support::write_file(path.toStdString(), test_support::fallback_cascade_text())) {
            ADD_FAILURE() << "cannot write " << path.toStdString();
        }
        scoring::LoadedFaceFinder finder = scoring::load_face_finder(path);
        EXPECT_FALSE(finder.note.isEmpty()) << "the cascade did not fall back";
        return finder;
    }();
    return load_or_abort(loaded);
}

cv::Mat decoded_bgr(const QString& path)
{
    const scoring::DecodedPhoto photo = scoring::decode_photo(path);
    EXPECT_FALSE(photo.bgr.empty()) << path.toStdString() << ": " << photo.error.toStdString();
    return photo.bgr;
}

cv::Mat to_rgb(const cv::Mat& bgr)
{
    cv::Mat rgb;
    if (!bgr.empty()) {
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    }
    return rgb;
}

cv::Mat decoded_rgb(const QString& path)
{
    return to_rgb(decoded_bgr(path));
}

// The preparation's steps written out plainly, as a second implementation, for one rectangle
// (or the whole picture).
cv::Mat expected_crop(const cv::Mat& rgb, const cv::Rect& rect)
{
    cv::Mat resized;
    // Uses resize's default, bilinear interpolation, and stretches the rectangle to a square
    // without keeping its proportions.
    cv::resize(rgb(rect), resized, cv::Size(224, 224));
    return resized;
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type come first because cv::norm throws when they differ. NORM_INF is the largest
    // difference of any value, so 0 means that all pixels are equal.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

TEST(Normalisation, RedValue255BeforeTheFloatConversion)
{
    // The comparison is exact, so the function must do the same double arithmetic in the same
    // order: divide by 255, subtract the mean, divide by the deviation. Red 255 gives about 2.249.
    EXPECT_EQ(scoring::normalised_value(0, 255), (1.0 - 0.485) / 0.229);
    EXPECT_EQ(scoring::normalised_value(1, 0), (0.0 - 0.456) / 0.224);
    EXPECT_EQ(scoring::normalised_value(2, 128), (128 / 255.0 - 0.406) / 0.225);
}

TEST(Normalisation, TensorHoldsPlanesRGBRoundedOnceToFloat)
{
    cv::Mat red(224, 224, CV_8UC3, cv::Scalar(255, 0, 0)); // R, G, B order
    // One pixel with three different values shows both the channel order and the position within a
    // plane.
    red.at<cv::Vec3b>(10, 20) = cv::Vec3b(1, 2, 3);
    const std::vector<float> tensor = scoring::to_input_tensor(red);
    ASSERT_EQ(tensor.size(), 3u * 224 * 224);
    const size_t plane = 224 * 224;
    EXPECT_EQ(tensor[0], static_cast<float>((1.0 - 0.485) / 0.229));
    EXPECT_EQ(tensor[plane], static_cast<float>((0.0 - 0.456) / 0.224));
    EXPECT_EQ(tensor[2 * plane], static_cast<float>((0.0 - 0.406) / 0.225));
    // Row 10, column 20 is index 2260. If rows and columns were swapped, the pixel would be at
    // 4490 and the checks below would fail.
    const size_t at = 10 * 224 + 20;
    EXPECT_EQ(tensor[at], static_cast<float>((1 / 255.0 - 0.485) / 0.229));
    EXPECT_EQ(tensor[plane + at], static_cast<float>((2 / 255.0 - 0.456) / 0.224));
    EXPECT_EQ(tensor[2 * plane + at], static_cast<float>((3 / 255.0 - 0.406) / 0.225));
}

TEST(Decoding, GreyJpegGivesThreeEqualPlanesBeforeNormalisation)
{
    TARNOVEL_GTEST_DATA(photo, "photos/Alimehemet.jpg");
    const cv::Mat bgr = decoded_bgr(qpath(photo));
    ASSERT_EQ(bgr.channels(), 3);
    const cv::Mat face = scoring::detect_face_bgr(bgr, finder());
    std::vector<cv::Mat> planes;
    cv::split(face, planes);
    EXPECT_TRUE(same_pixels(planes[0], planes[1]));
    EXPECT_TRUE(same_pixels(planes[1], planes[2]));
    // After normalisation the planes differ only by each channel's mean and deviation.
    const std::vector<float> tensor = scoring::to_input_tensor(face);
    const size_t plane = 224 * 224;
    for (size_t i = 0; i < plane; i += 997) {
        const uint8_t value = planes[0].data[i];
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(tensor[c * plane + i], static_cast<float>(scoring::normalised_value(c, value)));
        }
    }
}

TEST(Decoding, PngWithAlphaUsesItsColourChannels)
{
    TARNOVEL_GTEST_DATA(border_photo, "photos/anne_helene_transparent_border.png");
    TARNOVEL_GTEST_DATA(tulips_photo, "photos/tulips_alpha.png");
    const cv::Mat border = decoded_rgb(qpath(border_photo));
    ASSERT_EQ(border.channels(), 3);
    EXPECT_EQ(border.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 255)); // the colour under alpha 0

    const QString tulips = qpath(tulips_photo);
    const scoring::DecodedPhoto photo = scoring::decode_photo(tulips);
    const cv::Mat with_alpha = cv::imread(tulips.toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(with_alpha.channels(), 4);
    cv::Mat colour;
    // This conversion drops the alpha channel without blending, so equality shows that decoding
    // leaves the colours under transparent pixels unblended too.
    cv::cvtColor(with_alpha, colour, cv::COLOR_BGRA2BGR);
    EXPECT_TRUE(same_pixels(photo.bgr, colour));
}

TEST(Decoding, FromMemoryMatchesDecodingByPathAndKeepsOrientation)
{
    for (const char* name : {"grace_hopper.jpg", "camera.png", "wayne_exif_orientation6.jpg"}) {
        TARNOVEL_GTEST_DATA(photo, std::string("photos/") + name);
        const QString path = qpath(photo);
        const cv::Mat by_path = cv::imread(path.toStdString(), cv::IMREAD_COLOR);
        EXPECT_TRUE(same_pixels(scoring::cv_imread(path), by_path)) << name;
    }
    TARNOVEL_GTEST_DATA(wayne, "photos/wayne_exif_orientation6.jpg");
    // cv::Size is width by height. Orientation 6 stands for a quarter turn, so an upright 600 x
    // 800 result shows that it was applied. The comparison above could not show this if both
    // readers ignored it.
    EXPECT_EQ(scoring::cv_imread(qpath(wayne)).size(), cv::Size(600, 800));
}

TEST(Decoding, PathWithSpacesAndNonAsciiCharacters)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = QDir(dir.path()).filePath(QString::fromUtf8("照片 文件夹"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(QString::fromUtf8("人像 一.jpg"));
    TARNOVEL_GTEST_DATA(grace_hopper, "photos/grace_hopper.jpg");
    ASSERT_TRUE(QFile::copy(qpath(grace_hopper), path));
    const scoring::DecodedPhoto photo = scoring::decode_photo(path);
    EXPECT_EQ(photo.bgr.size(), cv::Size(512, 600));
    EXPECT_TRUE(scoring::cv_imread(path).size() == cv::Size(512, 600));
}

struct FaceCase
{
    const char* photo;
    cv::Rect first; // empty: no face, the whole picture is used
};

// GoogleTest finds this by argument-dependent lookup and prints the photo's name for a case;
// otherwise it would print the struct's raw bytes.
void PrintTo(const FaceCase& c, std::ostream* os)
{
    *os << c.photo;
}

std::string face_case_name(const testing::TestParamInfo<FaceCase>& param_info)
{
    // GoogleTest accepts only letters, digits and underscores in these names, so "coffee.png"
    // becomes "coffee_png". Names must also be unique: two photos that differ only in punctuation
    // would clash.
    std::string name = param_info.param.photo;
    for (char& ch : name) {
        // isalnum() is undefined for negative values, which a plain char can hold, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}

class FaceCrop : public testing::TestWithParam<FaceCase>
{
};

TEST_P(FaceCrop, TensorComesFromTheFirstOneThreadRectangleOrTheWholePicture)
{
    const FaceCase& c = GetParam();
    TARNOVEL_GTEST_DATA(photo, std::string("photos/") + c.photo);
    const cv::Mat bgr = decoded_bgr(qpath(photo));
    ASSERT_FALSE(bgr.empty());
    const cv::Rect area = c.first.empty() ? cv::Rect(0, 0, bgr.cols, bgr.rows) : c.first;
    const cv::Mat expected = expected_crop(to_rgb(bgr), area);
    scoring::TaskPool pool(4);
    for (const scoring::FaceFinder* faces : {&finder(), &library_finder()}) {
        const bool program = faces == &finder();
        EXPECT_TRUE(same_pixels(scoring::detect_face_bgr(bgr, *faces), expected)) << c.photo << " program " << program;
        // The same with the detection spread over threads, several times.
        for (int run = 0; run < 3; ++run) {
            EXPECT_TRUE(same_pixels(scoring::detect_face_bgr(bgr, *faces, &pool), expected))
                << c.photo << " program " << program << " run " << run;
        }
    }
}

// Rectangles as measured with the image library on one thread (photos/ATTRIBUTION.md).
INSTANTIATE_TEST_SUITE_P(SharedPhotos, FaceCrop,
                         testing::Values(FaceCase{"grace_hopper.jpg", cv::Rect(146, 98, 237, 237)},
                                         FaceCase{"astronaut.png", cv::Rect(175, 65, 98, 98)},
                                         FaceCase{"bar55.jpg", cv::Rect(7, 155, 82, 82)},
                                         FaceCase{"2008_007676.jpg", cv::Rect(220, 53, 49, 49)},
                                         FaceCase{"anne_helene_transparent_border.png", cv::Rect(164, 164, 104, 104)},
                                         FaceCase{"coffee.png", cv::Rect()}, FaceCase{"chelsea.png", cv::Rect()}),
                         face_case_name);

// The B, G, R path against the R, G, B one it replaces: the grey picture and the face crop are
// the same bytes, on every photo of the set (grey, CMYK, 16-bit, alpha, rotated, 24 MP).
cv::Mat grey_through_rgb(const cv::Mat& bgr)
{
    cv::Mat grey;
    cv::cvtColor(to_rgb(bgr), grey, cv::COLOR_BGR2GRAY);
    return grey;
}

// The R, G, B path written out: the detector on the grey picture of the R, G, B picture (made as
// the network's scores were), and its first face, or the whole picture, cut from that picture.
cv::Mat face_through_rgb(const cv::Mat& bgr, const scoring::FaceFinder& faces)
{
    const std::vector<cv::Rect> found = faces.find_faces(grey_through_rgb(bgr), nullptr);
    return expected_crop(to_rgb(bgr), found.empty() ? cv::Rect(0, 0, bgr.cols, bgr.rows) : found.front());
}

cv::Mat grey_from_bgr(const cv::Mat& bgr)
{
    cv::Mat grey;
    // Reading B, G, R data as R, G, B gives blue the weight 0.299 as well, the same grey as
    // grey_through_rgb() but without the swapped copy.
    cv::cvtColor(bgr, grey, cv::COLOR_RGB2GRAY);
    return grey;
}

class BgrPath : public testing::TestWithParam<test_data::FileCase>
{
};

TEST_P(BgrPath, GreyAndFaceAreThoseOfTheRgbPicture)
{
    TARNOVEL_GTEST_DATA(file, "photos/" + GetParam().name);
    const scoring::DecodedPhoto photo = scoring::decode_photo(qpath(file));
    ASSERT_FALSE(photo.bgr.empty()) << photo.error.toStdString();
    EXPECT_TRUE(same_pixels(grey_from_bgr(photo.bgr), grey_through_rgb(photo.bgr)));
    const cv::Mat expected = face_through_rgb(photo.bgr, finder());
    EXPECT_TRUE(same_pixels(scoring::detect_face_bgr(photo.bgr, finder()), expected));
    scoring::TaskPool pool(4);
    EXPECT_TRUE(same_pixels(scoring::detect_face_bgr(photo.bgr, finder(), &pool), expected));
}

INSTANTIATE_TEST_SUITE_P(Photos, BgrPath, testing::ValuesIn(test_data::file_cases("photos", {".jpg", ".png"})),
                         test_data::file_case_name<testing::TestParamInfo<test_data::FileCase>>);

// Every one of the 2^24 colours once, in a 4096 x 4096 picture, then random pictures of widths
// that leave every possible tail after the conversion's vector loop.
TEST(BgrGrey, EveryColourAndEveryRowTailGiveTheRgbPathsGrey)
{
    cv::Mat all(4096, 4096, CV_8UC3);
    for (int y = 0; y < all.rows; ++y) {
        cv::Vec3b* row = all.ptr<cv::Vec3b>(y);
        for (int x = 0; x < all.cols; ++x) {
            // Runs from 0 to 2^24 - 1, and its three bytes become the three channels. For y = 1, x
            // = 2 it is 4098, which gives (2, 16, 0).
            const uint32_t colour = uint32_t(y) * 4096u + uint32_t(x);
            row[x] = cv::Vec3b(uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16));
        }
    }
    EXPECT_TRUE(same_pixels(grey_from_bgr(all), grey_through_rgb(all)));
    for (int width = 1; width <= 70; ++width) {
        cv::Mat noise(5, width, CV_8UC3);
        // The upper bound of randu is exclusive, so 256 is needed for 255 to occur.
        cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
        EXPECT_TRUE(same_pixels(grey_from_bgr(noise), grey_through_rgb(noise))) << "width " << width;
    }
}

} // namespace
