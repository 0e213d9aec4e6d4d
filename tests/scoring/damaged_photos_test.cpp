// Damaged photos are named by what the decoders themselves report, and whole ones, however
// unusual their encoding, decode to the pixels the image library gives.
#include "photo_fixtures.h"
#include "scoring/image_decoding.h"
#include "test_support.h"
#include "tests/support/test_data.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace {

using namespace scoring_test;

// Builds damaged and whole photos in memory, writes each to a temporary folder and passes it to
// decode_photo. A damaged one must give exactly the expected error text and no picture; a whole
// one must match cv::imread pixel for pixel. The recipes start from the same fixture picture and
// cut or alter its encoded bytes, mostly at places found from the file's own markers. A second
// suite repeats the pixel comparison on the stored test photos.
struct DamageCase
{
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    const char* file_name;
    // Called inside the test, so the bytes are built when the case runs and not when the table is
    // set up.
    std::function<QByteArray()> make;
    const char* reason; // nullptr: a whole photo, decoded like the image library decodes it
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of a dump of the
// struct's bytes.
void PrintTo(const DamageCase& c, std::ostream* out)
{
    *out << c.name;
}

QByteArray jpeg()
{
    return encoded(fixture_picture(), ".jpg");
}

QByteArray progressive_jpeg()
{
    return encoded(fixture_picture(), ".jpg", true);
}

QByteArray png()
{
    return encoded(fixture_picture(), ".png");
}

QByteArray bmp()
{
    return encoded(fixture_picture(), ".bmp");
}

// `bytes` with `count` bytes from `at` replaced by the same bytes with every bit flipped.
QByteArray flipped(QByteArray bytes, int at, int count)
{
    for (int i = at; i < at + count; ++i) {
        // A flipped byte always differs from the old one, 0x5A becoming 0xA5; at + count must not
        // pass the end of the array.
        bytes[i] = static_cast<char>(~static_cast<unsigned char>(bytes[i]));
    }
    return bytes;
}

int middle_of_scan(const QByteArray& file)
{
    // With a scan from 600 to an end marker at 1800 this gives 1200, well inside the entropy-coded
    // data.
    return (jpeg_scan_start(file) + jpeg_end_marker(file)) / 2;
}

const char* const truncated = "图片已损坏（数据不完整，文件提前结束）";
const char* const corrupt = "图片已损坏（图像数据有误）";

// Each format begins with a whole photo as the control for its damaged ones. The 12 bytes cut in
// png_missing_end_chunk are the entire IEND chunk: length, type and CRC of 4 bytes each, with no
// data. The BMP loses 1000 bytes, so 18486 declared leaves 17486.
const DamageCase damage_cases[] = {
    {"jpeg_whole", "photo.jpg", jpeg, nullptr},
    {"jpeg_trailing_garbage_after_end_marker", "photo.jpg", [] { return jpeg() + QByteArray(300, '\x5A'); }, nullptr},
    {"jpeg_progressive_whole", "photo.jpg", progressive_jpeg, nullptr},
    {"jpeg_truncated_inside_header", "photo.jpg", [] { return jpeg().left(100); }, "图片已损坏（文件头无法读取）"},
    {"jpeg_truncated_right_after_scan_header", "photo.jpg",
     [] {
         const QByteArray file = jpeg();
         // Headers stay complete but no coded picture data follows them.
         return file.left(jpeg_scan_start(file));
     },
     truncated},
    {"jpeg_truncated_at_half_of_scan", "photo.jpg",
     [] {
         const QByteArray file = jpeg();
         return file.left(middle_of_scan(file));
     },
     truncated},
    {"jpeg_missing_end_marker", "photo.jpg",
     [] {
         const QByteArray file = jpeg();
         // The picture data is all there; the lack of the end marker alone must count as
         // truncation.
         return file.left(jpeg_end_marker(file));
     },
     truncated},
    {"jpeg_progressive_truncated_at_half", "photo.jpg",
     [] {
         const QByteArray file = progressive_jpeg();
         // A progressive JPEG spreads the picture over several scans, so the cut is measured on
         // the whole file.
         return file.left(file.size() / 2);
     },
     truncated},
    {"jpeg_flipped_bytes_in_entropy_data", "photo.jpg",
     [] {
         const QByteArray file = jpeg();
         // The file keeps its length and its end marker, so the decoder meets bad data and not an
         // early end.
         return flipped(file, middle_of_scan(file), 24);
     },
     corrupt},
    {"jpeg_marker_inside_entropy_data", "photo.jpg",
     [] {
         QByteArray file = jpeg();
         const int at = middle_of_scan(file);
         // In entropy-coded data 0xFF must be followed by 0x00 or a restart marker; 0xFF 0xC4
         // announces a Huffman table instead.
         file[at] = '\xFF';
         file[at + 1] = '\xC4';
         return file;
     },
     corrupt},
    {"png_whole", "photo.png", png, nullptr},
    {"png_interlaced_whole", "photo.png", [] { return interlaced_png(fixture_picture()); }, nullptr},
    {"png_bad_crc", "photo.png",
     [] {
         QByteArray file = png();
         const int idat = file.indexOf("IDAT");
         // A PNG chunk stores a 4-byte big-endian length just before its type. Only the low two
         // bytes are read, so the first IDAT must be shorter than 65536 bytes: 0x20 0x00 gives
         // 8192. The casts keep bytes above 0x7F from turning negative.
         const int length =
             (static_cast<unsigned char>(file[idat - 2]) << 8) | static_cast<unsigned char>(file[idat - 1]);
         return flipped(file, idat + 4 + length, 1); // first byte of the chunk's CRC
     },
     "图片已损坏（校验和不符）"},
    {"png_truncated_at_half", "photo.png", [] { return png().left(png().size() / 2); }, truncated},
    {"png_interlaced_truncated", "photo.png",
     [] {
         const QByteArray file = interlaced_png(fixture_picture());
         // Interlacing stores coarse passes first, so this much may already cover the picture
         // roughly; it must still be refused.
         return file.left(file.size() * 3 / 4);
     },
     truncated},
    {"png_missing_end_chunk", "photo.png", [] { return png().left(png().size() - 12); }, truncated},
    {"bmp_whole", "photo.bmp", bmp, nullptr},
    {"bmp_shorter_than_its_header_says", "photo.bmp", [] { return bmp().left(bmp().size() - 1000); },
     "图片已损坏（文件头声明18486字节，文件只有17486字节）"},
};

class DamagedPhoto : public testing::TestWithParam<DamageCase>
{
};

TEST_P(DamagedPhoto, IsNamedByTheDecodersSignalsOrDecodedLikeTheImageLibrary)
{
    const DamageCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QString::fromLatin1(c.file_name));
    const QByteArray bytes = c.make();
    ASSERT_TRUE(write_file(path, bytes));

    const scoring::DecodedPhoto photo = scoring::decode_photo(path);
    if (c.reason == nullptr) {
        // Stops here on an error, printing the decoder's text, since there would be no picture to
        // compare.
        ASSERT_TRUE(photo.error.isEmpty()) << photo.error.toStdString();
        const cv::Mat expected = cv::imread(path.toStdString(), cv::IMREAD_COLOR);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(photo.bgr.size(), expected.size());
        // NORM_INF is the largest single difference, so one channel of one pixel off by 1 already
        // fails.
        EXPECT_EQ(cv::norm(photo.bgr, expected, cv::NORM_INF), 0.0);
    } else {
        // A partly decoded picture must not come back along with the error.
        EXPECT_TRUE(photo.bgr.empty());
        EXPECT_EQ(photo.error.toStdString(), std::string(c.reason));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedPhoto, testing::ValuesIn(damage_cases),
                         [](const testing::TestParamInfo<DamageCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// The program decodes from memory where cv::imread decodes by path: on every test photo the
// pixels must be those of cv::imread, or the scores would change.
class EveryPhoto : public testing::TestWithParam<test_data::FileCase>
{
};

TEST_P(EveryPhoto, GivesThePixelsOfDecodingByPath)
{
    TARNOVEL_GTEST_DATA(path, "photos/" + GetParam().name);
    const scoring::DecodedPhoto photo = scoring::decode_photo(QString::fromStdString(path));
    const cv::Mat by_path = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_TRUE(photo.error.isEmpty()) << photo.error.toStdString();
    // cv::norm needs pictures of equal size, so a mismatch has to end the test before it.
    ASSERT_EQ(photo.bgr.size(), by_path.size());
    EXPECT_EQ(cv::norm(photo.bgr, by_path, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Photos, EveryPhoto, testing::ValuesIn(test_data::file_cases("photos", {".jpg", ".png"})),
                         test_data::file_case_name<testing::TestParamInfo<test_data::FileCase>>);

} // namespace
