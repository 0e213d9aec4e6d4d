// Frames kept from one photo to the next: the decoder and the colour conversion write into the
// kept memory, the pictures are the same as in fresh memory, and a pass that hands frames on
// scores every photo as scoring it alone does.
#include "scoring/frames.h"
#include "scoring/image_decoding.h"
#include "scoring/memory_budget.h"
#include "scoring/model_cache.h"
#include "scoring/photo_scoring.h"
#include "scoring/scoring_pass.h"
#include "test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// A picture with detail everywhere, so that a stale pixel from an earlier photo would show.
cv::Mat textured(int rows, int cols, int seed)
{
    cv::Mat picture(rows, cols, CV_8UC3);
    cv::theRNG().state = std::uint64_t(seed) + 1;
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
    return picture;
}

std::vector<uchar> jpeg_of(const cv::Mat& picture)
{
    std::vector<uchar> bytes;
    cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, 90});
    return bytes;
}

// The same JPEG with an orientation tag: 6 turns it a quarter clockwise.
std::vector<uchar> with_orientation(std::vector<uchar> jpeg, std::uint16_t orientation)
{
    const std::vector<uchar> tiff = {
        'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, uchar(orientation), uchar(orientation >> 8),
        0,   0,   0,  0, 0, 0};
    std::vector<uchar> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    app1[2] = uchar((app1.size() - 2) >> 8);
    app1[3] = uchar(app1.size() - 2);
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(Frames, ThePicturesOfLaterPhotosUseTheSameMemoryWhileItIsLargeEnough)
{
    scoring::Frames frames;
    EXPECT_TRUE(frames.empty());
    const cv::Mat first = frames.colour(300, 400);
    const cv::Mat smaller = frames.colour(200, 500);
    EXPECT_EQ(smaller.data, first.data);
    EXPECT_EQ(smaller.rows, 200);
    EXPECT_EQ(smaller.cols, 500);
    EXPECT_EQ(smaller.type(), CV_8UC3);
    const cv::Mat grey = frames.grey(300, 400);
    EXPECT_EQ(frames.grey(300, 400).data, grey.data);
    EXPECT_GE(frames.bytes(), 4 * 300 * 400);
    const cv::Mat larger = frames.colour(600, 800);
    EXPECT_EQ(larger.rows, 600);
    EXPECT_EQ(frames.colour(600, 800).data, larger.data);
}

TEST(Frames, SuitAPhotoThatFitsWithAtMostAQuarterToSpare)
{
    scoring::Frames frames;
    frames.colour(1, 4096); // stores grow in rows of 4096 bytes: 3 rows, 12288 bytes
    frames.grey(1, 4096);   // 1 row
    // Colour needs 3 bytes a pixel and may have a quarter more; grey 1 and a quarter more.
    EXPECT_TRUE(frames.suits(4096));  // 12288 colour, 4096 grey: exactly
    EXPECT_TRUE(frames.suits(3277));  // 12288 <= 3.75 * 3277 = 12288.75; 4096 <= 4096.25
    EXPECT_FALSE(frames.suits(3276)); // too much to spare
    EXPECT_FALSE(frames.suits(4097)); // too small
    EXPECT_FALSE(frames.suits(0));
    EXPECT_FALSE(scoring::Frames().suits(1));
}

struct DecodeCase
{
    const char* name;
    std::uint16_t orientation; // 0: no tag
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class FramesDecode : public ::testing::TestWithParam<DecodeCase>
{
};

// The decoder writes into the kept memory (a turned photo gets memory of its own), and the
// pixels are those of a decode into fresh memory, also after a different photo used it.
TEST_P(FramesDecode, GivesTheFreshPixels)
{
    std::vector<uchar> bytes = jpeg_of(textured(48, 64, 1));
    if (GetParam().orientation != 0) {
        bytes = with_orientation(bytes, GetParam().orientation);
    }
    const cv::Mat fresh = cv::imdecode(bytes, cv::IMREAD_COLOR);
    ASSERT_FALSE(fresh.empty());

    scoring::Frames frames;
    cv::Mat earlier = frames.colour(48, 64);
    ASSERT_FALSE(cv::imdecode(jpeg_of(textured(48, 64, 2)), cv::IMREAD_COLOR, &earlier).empty());
    const uchar* store = earlier.data;

    cv::Mat picture = frames.colour(48, 64);
    cv::imdecode(bytes, cv::IMREAD_COLOR, &picture);
    EXPECT_TRUE(same_pixels(picture, fresh));
    if (GetParam().orientation == 0) {
        EXPECT_EQ(picture.data, store) << "the decoder did not write into the kept memory";
    }
    cv::Mat grey = frames.grey(picture.rows, picture.cols);
    const uchar* grey_store = grey.data;
    cv::cvtColor(picture, grey, cv::COLOR_RGB2GRAY);
    cv::Mat fresh_grey;
    cv::cvtColor(fresh, fresh_grey, cv::COLOR_RGB2GRAY);
    EXPECT_TRUE(same_pixels(grey, fresh_grey));
    EXPECT_EQ(grey.data, grey_store) << "the colour conversion did not write into the kept memory";
}

INSTANTIATE_TEST_SUITE_P(Jpegs, FramesDecode,
                         ::testing::Values(DecodeCase{"upright", 0}, DecodeCase{"tagged_upright", 1},
                                           DecodeCase{"mirrored", 2}, DecodeCase{"turned_quarter", 6}),
                         [](const ::testing::TestParamInfo<DecodeCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// Photos of two sizes, several at once, so that later photos decode into frames earlier ones
// left: every score is the one the photo gets scored alone.
TEST(FramesInAPass, EveryPhotoScoresAsItDoesAlone)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    ASSERT_EQ(scoring_test::enter_work_dir(work.path()).toStdString(), "");
    const QString param = work.filePath(QStringLiteral("model.param"));
    const QString bin = work.filePath(QStringLiteral("model.bin"));
    ASSERT_TRUE(scoring_test::write_mean_colour_model(param, bin));
    const QString folder = work.filePath(QStringLiteral("photos"));
    ASSERT_TRUE(QDir().mkpath(folder));
    constexpr int photos = 12;
    for (int i = 0; i < photos; ++i) {
        const bool wide = i % 3 != 0;
        const std::vector<uchar> bytes = jpeg_of(textured(wide ? 360 : 400, wide ? 480 : 300, 10 + i));
        ASSERT_TRUE(
            scoring_test::write_file(QDir(folder).filePath(QStringLiteral("p%1.jpg").arg(i, 2, 10, QChar('0'))),
                                     QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()))));
    }
    scoring::PassSettings settings;
    settings.dir_path = folder;
    settings.param_path = param;
    settings.bin_path = bin;
    settings.cascade_path = QStringLiteral("data/haarcascade_frontalface_alt.xml");
    settings.workers = 3;
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    std::vector<double> in_pass;
    const std::atomic<bool> stop{false};
    ASSERT_TRUE(scoring::run_scoring_pass(names, settings, stop, [&in_pass](const scoring::PhotoResult& result, int) {
        in_pass.push_back(scoring::result_score(result));
    }));
    ASSERT_EQ(in_pass.size(), size_t(photos));

    scoring::ModelCache cache(param, bin, settings.cascade_path);
    const std::shared_ptr<const scoring::Models> models = cache.refresh();
    for (int i = 0; i < photos; ++i) {
        const QString file = QDir(folder).filePath(names[i]);
        const scoring::Prediction alone = scoring::predict_probed(
            file, scoring::probe_photo(file, static_cast<int64_t>(scoring::memory_budget_bytes())), *models);
        ASSERT_EQ(alone.problem, scoring::Problem::none) << names[i].toStdString();
        EXPECT_EQ(in_pass[size_t(i)], alone.score) << names[i].toStdString();
    }
}

} // namespace
