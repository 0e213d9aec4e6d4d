// The formats of cameras, phones and editors, as the batch tool reads them: every committed
// fixture (tests/data/camera, made by scripts/make-camera-fixtures.py from one JPEG) decodes to
// the picture of that JPEG, within what its re-encoding explains, turned upright; damaged ones
// are named; the window's rule still reads only JPEG, PNG and BMP.
#include "scoring/camera_messages.h"
#include "scoring/folder_listing.h"
#include "scoring/image_decoding.h"
#include "scoring/messages.h"
#include "scoring/photo_header.h"
#include "scoring/raw_decoder.h"
#include "scoring/tiff_structure.h"
#include "tests/support/test_data.h"

#include <QFile>
#include <cstring>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tuple>

namespace {

QString camera_file(const char* name)
{
    return QString::fromStdString(test_data::committed_dir()) + QStringLiteral("/camera/") + QString::fromUtf8(name);
}

constexpr int64_t budget = int64_t(1) << 30;

scoring::DecodeOptions camera_options(bool raw_full = false)
{
    scoring::DecodeOptions options;
    options.camera_formats = true;
    options.raw_full = raw_full;
    return options;
}

scoring::DecodedPhoto decode(const char* name, scoring::DecodeOptions options, int64_t with_budget = budget)
{
    const QString path = camera_file(name);
    return scoring::load_photo(path, scoring::probe_photo(path, with_budget, options));
}

// The source photo as the image library decodes it: the oracle, from outside the decoders.
cv::Mat source_picture()
{
    return cv::imread(camera_file("grace_hopper.jpg").toStdString(), cv::IMREAD_COLOR);
}

// Mean absolute difference per channel value, after scaling `expected` to `actual`'s size.
double mean_difference(const cv::Mat& actual, cv::Mat expected)
{
    if (expected.size() != actual.size()) {
        cv::resize(expected, expected, actual.size(), 0, 0, cv::INTER_AREA);
    }
    cv::Mat difference;
    cv::absdiff(actual, expected, difference);
    const cv::Scalar mean = cv::mean(difference);
    return (mean[0] + mean[1] + mean[2]) / 3;
}

struct GoodCase
{
    const char* file;
    int width;
    int height;
    double most_difference; // 0: the very pixels of the JPEG
};

void PrintTo(const GoodCase& c, std::ostream* out)
{
    *out << c.file;
}

class CameraPhoto : public testing::TestWithParam<GoodCase>
{
};

TEST_P(CameraPhoto, DecodesToTheSourcePictureUpright)
{
    const GoodCase& c = GetParam();
    const scoring::DecodedPhoto photo = decode(c.file, camera_options());
    ASSERT_TRUE(photo.error.isEmpty()) << photo.error.toStdString();
    ASSERT_EQ(photo.bgr.type(), CV_8UC3);
    EXPECT_EQ(photo.bgr.cols, c.width);
    EXPECT_EQ(photo.bgr.rows, c.height);
    const cv::Mat source = source_picture();
    const double difference = mean_difference(photo.bgr, source);
    EXPECT_LE(difference, c.most_difference);
    // Turned a quarter either way, or upside down, the source fits worse: the picture is upright.
    for (const cv::RotateFlags turn : {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_COUNTERCLOCKWISE}) {
        cv::Mat turned;
        cv::rotate(source, turned, turn);
        EXPECT_GT(mean_difference(photo.bgr, turned), difference + 10) << "turn " << int(turn);
    }
    // The bytes-in-memory entry (the fuzzing target's) gives the same picture.
    QFile file(camera_file(c.file));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const scoring::DecodedPhoto from_bytes =
        scoring::decode_photo_bytes(file.readAll(), budget, QString::fromUtf8(c.file), camera_options());
    ASSERT_TRUE(from_bytes.error.isEmpty()) << from_bytes.error.toStdString();
    EXPECT_EQ(cv::norm(from_bytes.bgr, photo.bgr, cv::NORM_INF), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, CameraPhoto,
    testing::Values(GoodCase{"grace_hopper.jpg", 256, 300, 0},
                    // The camera's preview is the JPEG itself.
                    GoodCase{"grace_hopper.dng", 256, 300, 0},
                    // Half-size demosaic of the mosaic made from the JPEG's pixels.
                    GoodCase{"grace_hopper_nopreview.dng", 128, 150, 8},
                    GoodCase{"grace_hopper_rotated.dng", 128, 150, 8},
                    // A preview stored as the sensor saw it, turned by the raw file's orientation.
                    GoodCase{"grace_hopper_rotated_preview.dng", 256, 300, 3},
                    GoodCase{"grace_hopper.heic", 256, 300, 4}, GoodCase{"grace_hopper_rotated.heic", 256, 300, 4},
                    GoodCase{"grace_hopper.png", 256, 300, 0}, GoodCase{"grace_hopper_16bit.tif", 256, 300, 0},
                    GoodCase{"grace_hopper_pages.tif", 256, 300, 0}, GoodCase{"grace_hopper_cmyk.tif", 256, 300, 6},
                    GoodCase{"grace_hopper.webp", 256, 300, 4},
                    // Lossless frames: the first is the photo, the second grey.
                    GoodCase{"grace_hopper_animated.webp", 256, 300, 0}),
    [](const testing::TestParamInfo<GoodCase>& param) {
        std::string name = param.param.file;
        for (char& ch : name) {
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

TEST(CameraPhoto, RawOrientationMapsPixelsAsLibRawDoes)
{
    // LibRaw's flip_index: output (row, col) reads the image at (row, col) swapped when flip & 4,
    // then its row mirrored when flip & 2 and its column when flip & 1.
    cv::Mat source(2, 3, CV_8UC3);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
            source.at<cv::Vec3b>(r, c) = cv::Vec3b(uchar(10 * r + c), 0, 0);
        }
    }
    for (int flip = 0; flip < 8; ++flip) {
        const cv::Mat turned = scoring::apply_raw_flip(source.clone(), flip);
        const bool swap = (flip & 4) != 0;
        ASSERT_EQ(turned.rows, swap ? 3 : 2) << flip;
        ASSERT_EQ(turned.cols, swap ? 2 : 3) << flip;
        for (int r = 0; r < turned.rows; ++r) {
            for (int c = 0; c < turned.cols; ++c) {
                int row = swap ? c : r;
                int col = swap ? r : c;
                row = (flip & 2) != 0 ? 1 - row : row;
                col = (flip & 1) != 0 ? 2 - col : col;
                EXPECT_EQ(turned.at<cv::Vec3b>(r, c), source.at<cv::Vec3b>(row, col)) << flip << " " << r << " " << c;
            }
        }
    }
}

TEST(CameraPhoto, FullDemosaicOnRequest)
{
    const scoring::DecodedPhoto photo = decode("grace_hopper.dng", camera_options(true));
    ASSERT_TRUE(photo.error.isEmpty()) << photo.error.toStdString();
    EXPECT_EQ(photo.bgr.cols, 256);
    EXPECT_EQ(photo.bgr.rows, 300);
    EXPECT_LE(mean_difference(photo.bgr, source_picture()), 8);
}

// 2024-05-17 10:30:00, as the fixtures' EXIF blocks and DNG tags say.
constexpr int64_t fixture_time = 1715941800;

TEST(CaptureTime, ReadFromEveryFormatsMetadata)
{
    for (const char* file : {"grace_hopper.jpg", "grace_hopper.png", "grace_hopper.webp", "grace_hopper.heic",
                             "grace_hopper_16bit.tif", "grace_hopper.dng", "grace_hopper_nopreview.dng"}) {
        EXPECT_EQ(decode(file, camera_options()).capture_time, fixture_time) << file;
    }
    // No date in the file: unknown.
    EXPECT_EQ(decode("grace_hopper_animated.webp", camera_options()).capture_time, -1);
}

TEST(CaptureTime, ExifDates)
{
    const struct
    {
        const char* text;
        int64_t seconds; // oracle: Python's calendar.timegm
    } cases[] = {
        {"2024:05:17 10:30:00", 1715941800},
        {"2024-05-17 10:30:00", 1715941800},
        {"1970:01:01 00:00:00", 0},
        {"2000:02:29 23:59:59", 951868799},
        {"2100:02:28 12:00:00", 4107499200},
        {"2023:02:29 00:00:00", -1}, // no such day
        {"2024:04:31 00:00:00", -1},
        {"0000:00:00 00:00:00", -1}, // a clock never set
        {"    :  :     :  :  ", -1},
        {"2024:05:17 24:00:00", -1},
        {"2024:05:17", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scoring::exif_date_seconds(c.text, int64_t(std::strlen(c.text))), c.seconds) << c.text;
    }
}

struct BadCase
{
    const char* file;
    QString reason;
};

TEST(CameraPhoto, DamagedFilesAreNamed)
{
    const BadCase cases[] = {
        {"grace_hopper_truncated.dng", scoring::camera_fault_text(scoring::CameraFault::raw_damaged)},
        {"grace_hopper_badpreview.dng", scoring::camera_fault_text(scoring::CameraFault::raw_preview_damaged)},
        {"grace_hopper_noimage.heic", scoring::camera_fault_text(scoring::CameraFault::heif_no_image)},
    };
    for (const BadCase& c : cases) {
        const scoring::DecodedPhoto photo = decode(c.file, camera_options());
        EXPECT_TRUE(photo.bgr.empty()) << c.file;
        EXPECT_EQ(photo.error, c.reason) << c.file;
    }
}

TEST(CameraPhoto, CutFilesAreNamedDamaged)
{
    // The image library would fill the rest of a cut TIFF, or refuse a cut WebP without a reason.
    // ImageMagick writes a TIFF's directory after its data: cut, the header itself is gone.
    const BadCase cases[] = {
        {"grace_hopper_16bit.tif", scoring::decode_failure_truncated()},
        {"grace_hopper.webp", scoring::decode_failure_truncated()},
        {"grace_hopper_cmyk.tif", scoring::decode_failure_damaged_header()},
    };
    for (const BadCase& c : cases) {
        QFile whole(camera_file(c.file));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        const scoring::DecodedPhoto photo = scoring::decode_photo_bytes(bytes.left(bytes.size() * 2 / 3), budget,
                                                                        QString::fromUtf8(c.file), camera_options());
        EXPECT_EQ(photo.error, c.reason) << c.file;
    }
}

TEST(CameraPhoto, DeclaredSizesBeyondTheBudgetAreRefusedUnread)
{
    // A TIFF declaring 100000 x 100000 pixels, a 100-megapixel raw at full size.
    const scoring::PhotoProbe bomb = scoring::probe_photo(camera_file("bomb.tif"), budget, camera_options());
    EXPECT_TRUE(bomb.error.startsWith(QStringLiteral("图片太大（100000×100000像素"))) << bomb.error.toStdString();
    const scoring::PhotoProbe full = scoring::probe_photo(camera_file("huge.dng"), budget, camera_options(true));
    EXPECT_TRUE(full.error.startsWith(QStringLiteral("图片太大（10000×10000像素"))) << full.error.toStdString();
    // At half size it fits the budget and is admitted; its sensor data is missing.
    const scoring::PhotoProbe half = scoring::probe_photo(camera_file("huge.dng"), budget, camera_options());
    EXPECT_TRUE(half.error.isEmpty()) << half.error.toStdString();
    EXPECT_EQ(half.header.width * half.header.height, int64_t(5000) * 5000);
    EXPECT_LE(half.working_bytes, budget);
    EXPECT_EQ(scoring::load_photo(camera_file("huge.dng"), half).error,
              scoring::camera_fault_text(scoring::CameraFault::raw_damaged));
    // A smaller budget refuses it at half size too.
    const scoring::PhotoProbe small = scoring::probe_photo(camera_file("huge.dng"), budget / 4, camera_options());
    EXPECT_TRUE(small.error.startsWith(QStringLiteral("图片太大（5000×5000像素"))) << small.error.toStdString();
}

// The bytes-in-memory entry (the fuzzing target's) refuses what the probe refuses, with the same
// reason, and gives LibRaw the allowance the probe worked out, so an admitted file fails alike.
TEST(CameraPhoto, BytesEntryAnswersAsTheFileEntry)
{
    const struct
    {
        const char* file;
        scoring::DecodeOptions options;
        int64_t budget;
    } cases[] = {
        {"bomb.tif", camera_options(), budget},
        {"huge.dng", camera_options(true), budget},
        {"huge.dng", camera_options(), budget},
        {"huge.dng", camera_options(), budget / 4},
    };
    for (const auto& c : cases) {
        const scoring::DecodedPhoto by_file = decode(c.file, c.options, c.budget);
        QFile file(camera_file(c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const scoring::DecodedPhoto by_bytes =
            scoring::decode_photo_bytes(file.readAll(), c.budget, QString::fromUtf8(c.file), c.options);
        EXPECT_FALSE(by_file.error.isEmpty()) << c.file;
        EXPECT_EQ(by_bytes.error.toStdString(), by_file.error.toStdString())
            << c.file << " full " << c.options.raw_full << " budget " << c.budget;
    }
}

TEST(CameraPhoto, TheWindowsRuleReadsOnlyItsThreeFormats)
{
    for (const char* file : {"grace_hopper.dng", "grace_hopper.heic", "grace_hopper_16bit.tif", "grace_hopper.webp"}) {
        EXPECT_EQ(decode(file, scoring::DecodeOptions()).error, scoring::decode_failure_unknown_format()) << file;
    }
}

TEST(CameraPhoto, FormatIsTheContents)
{
    const struct
    {
        QByteArray start;
        scoring::PhotoFormat format;
    } cases[] = {
        {QByteArray("\0\0\0\x18"
                    "ftypcrx \0\0\0\1crx isom",
                    24),
         scoring::PhotoFormat::raw}, // CR3
        {QByteArray("\0\0\0\x18"
                    "ftypmif1\0\0\0\0mif1heic",
                    24),
         scoring::PhotoFormat::heif},
        {QByteArray("\0\0\0\x14"
                    "ftypavif\0\0\0\0avif",
                    20),
         scoring::PhotoFormat::heif},
        {QByteArray("\0\0\0\x14"
                    "ftypmp42\0\0\0\0isom",
                    20),
         scoring::PhotoFormat::unknown},                                                    // a video
        {QByteArray("IIRO\x08\0\0\0", 8), scoring::PhotoFormat::raw},                       // ORF
        {QByteArray("IIU\0\x08\0\0\0", 8), scoring::PhotoFormat::raw},                      // RW2
        {QByteArray("FUJIFILMCCD-RAW 0201FF383501"), scoring::PhotoFormat::raw},            // RAF
        {QByteArray("II*\0\x10\0\0\0CR\x02\0\0\0\0\0\0\0", 18), scoring::PhotoFormat::raw}, // CR2
    };
    for (const auto& c : cases) {
        EXPECT_EQ(int(scoring::read_photo_header(c.start, true).format), int(c.format)) << c.start.toHex().constData();
    }
}

TEST(CameraPhoto, ATiffsDirectoryIsReadWhereItLies)
{
    // ImageMagick writes the directory after the data, beyond the probe's first read.
    QFile file(camera_file("grace_hopper_cmyk.tif"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const int64_t at = scoring::tiff_first_directory_offset(bytes);
    ASSERT_GT(at, 64 * 1024);
    bool complete = false;
    const scoring::PhotoHeader in_place =
        scoring::read_tiff_header_at(bytes.left(64 * 1024), at, bytes.mid(int(at)), complete);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(in_place == scoring::read_photo_header(bytes, true));
    EXPECT_EQ(in_place.width, 256);
    EXPECT_EQ(in_place.height, 300);
    // The probe's header is the one the whole file gives, or loading would call the file changed.
    const scoring::PhotoProbe probe =
        scoring::probe_photo(camera_file("grace_hopper_cmyk.tif"), budget, camera_options());
    EXPECT_TRUE(probe.error.isEmpty()) << probe.error.toStdString();
    EXPECT_TRUE(probe.header == scoring::read_photo_header(bytes, true));
}

TEST(CameraPhoto, ATiffsDeclaredLayoutCannotOverflowItsCost)
{
    // One directory: 0x7fffffff x 0x7fffffff pixels of 65535 samples of 65535 bits.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    const auto put16 = [&](int v) { tiff.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto put32 = [&](uint32_t v) {
        put16(int(v & 0xffff));
        put16(int(v >> 16));
    };
    put16(4);
    for (const auto& [tag, type, value] :
         {std::tuple<int, int, uint32_t>{256, 4, 0x7fffffff}, {257, 4, 0x7fffffff}, {258, 3, 65535}, {277, 3, 65535}}) {
        put16(tag);
        put16(type);
        put32(1);
        put32(value);
    }
    put32(0);
    const scoring::DecodedPhoto photo =
        scoring::decode_photo_bytes(tiff, budget, QStringLiteral("x.tif"), camera_options());
    EXPECT_TRUE(photo.error.startsWith(QStringLiteral("图片太大（2147483647×2147483647像素")))
        << photo.error.toStdString();
}

TEST(CameraPhoto, SuffixRule)
{
    const struct
    {
        const char* name;
        bool window;
        bool batch;
    } cases[] = {
        {"a.jpg", true, true},   {"a.PNG", true, true},   {"a.tif", false, true},      {"a.TIFF", false, true},
        {"a.webp", false, true}, {"a.heic", false, true}, {"a.HIF", false, true},      {"a.dng", false, true},
        {"a.CR2", false, true},  {"a.cr3", false, true},  {"a.nef", false, true},      {"a.arw", false, true},
        {"a.raf", false, true},  {"a.orf", false, true},  {"a.rw2", false, true},      {"a.xmp", false, false},
        {"a.txt", false, false}, {"dng", false, true},    {"a.dng.xmp", false, false},
    };
    // A name without "." is its own suffix, as in the window's rule.
    for (const auto& c : cases) {
        EXPECT_EQ(scoring::is_photo_name(QString::fromUtf8(c.name), false), c.window) << c.name;
        EXPECT_EQ(scoring::is_photo_name(QString::fromUtf8(c.name), true), c.batch) << c.name;
    }
}

} // namespace
