// A JPEG decoded in one pass by libjpeg gives the image library's own pixels.
#include "scoring/image_decoding.h"
#include "scoring/jpeg_signals.h"
#include "tests/support/test_data.h"

#include <QByteArray>
#include <QFile>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

namespace {

cv::Mat library_decode(const QByteArray& bytes, int flags = cv::IMREAD_COLOR)
{
    // The Mat constructor wants a non-const pointer but copies nothing, and decoding only reads
    // the bytes.
    const cv::Mat buffer(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData()));
    return cv::imdecode(buffer, flags);
}

// A failed ASSERT leaves only this helper, and the calling test goes on. The first check keeps two
// failed decodes from passing as equal empty pictures.
void expect_same(const cv::Mat& decoded, const cv::Mat& expected)
{
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(decoded.size(), expected.size());
    ASSERT_EQ(decoded.type(), expected.type());
    EXPECT_EQ(cv::norm(decoded, expected, cv::NORM_INF), 0.0);
}

cv::Mat scene(int width, int height, int channels)
{
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each channel follows its own pattern, wrapping at 256: x = 3, y = 5 gives (20, 15,
            // 42). The exclusive or adds sharp edges, which put more detail into the JPEG than a
            // smooth gradient.
            picture.at<cv::Vec3b>(y, x) =
                cv::Vec3b(uchar((x * 5 + y) & 255), uchar((y * 3) & 255), uchar(((x ^ y) * 7) & 255));
        }
    }
    if (channels == 1) {
        cv::Mat grey(height, width, CV_8UC1);
        cv::extractChannel(picture, grey, 1);
        return grey;
    }
    return picture;
}

QByteArray encoded(const cv::Mat& picture, const std::vector<int>& parameters)
{
    std::vector<uchar> bytes;
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(cv::imencode(".jpg", picture, bytes, parameters));
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// `jpeg` with an EXIF block holding `orientation` (0: an EXIF block without one) just after SOI.
QByteArray with_exif(const QByteArray& jpeg, int orientation)
{
    // Little-endian TIFF header whose last four bytes say that the directory starts at offset 8,
    // right behind it. The explicit length keeps the NULs.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    const int entries = orientation > 0 ? 1 : 0;
    tiff.append(char(entries)).append(char(0));
    if (entries == 1) {
        // tag 0x0112, type SHORT, count 1, value
        tiff.append(QByteArray("\x12\x01\x03\x00\x01\x00\x00\x00", 8));
        // The value field is always four bytes wide, so the two-byte orientation is padded with
        // zeros.
        tiff.append(char(orientation)).append(QByteArray(3, '\0'));
    }
    tiff.append(QByteArray(4, '\0')); // no next directory
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    // The length counts its own two bytes but not the marker. With an orientation the TIFF part is
    // 8 + 2 + 12 + 4 = 26 bytes, the body 32 and the length 34. It is written high byte first,
    // unlike the little-endian TIFF data.
    const int length = body.size() + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char(length >> 8)).append(char(length & 255)).append(body);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// Each JPEG is decoded three ways: in one pass heeding the orientation, in one pass ignoring it,
// and through decode_photo_bytes. Whatever gets decoded must match the image library exactly.
TEST(JpegOnePass, MadeJpegsDecodeAsTheImageLibraryDecodesThem)
{
    struct Case
    {
        const char* what;
        int width, height, channels;
        std::vector<int> parameters;
        int exif_orientation; // -1: no EXIF block
        bool one_pass;        // decoded by libjpeg alone (else left to the image library)
    };
    const Case cases[] = {
        {"4:2:0, quality 90", 333, 217, 3, {cv::IMWRITE_JPEG_QUALITY, 90}, -1, true},
        {"optimised tables, quality 100",
         64,
         48,
         3,
         {cv::IMWRITE_JPEG_OPTIMIZE, 1, cv::IMWRITE_JPEG_QUALITY, 100},
         -1,
         true},
        {"odd size, quality 40", 81, 95, 3, {cv::IMWRITE_JPEG_QUALITY, 40}, -1, true},
        {"progressive", 257, 129, 3, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}, -1, true},
        {"restart markers", 200, 150, 3, {cv::IMWRITE_JPEG_RST_INTERVAL, 3}, -1, true},
        {"grey", 123, 77, 1, {}, -1, true},
        {"EXIF, orientation 1", 90, 60, 3, {}, 1, true},
        {"EXIF without orientation", 90, 60, 3, {}, 0, true},
        {"EXIF, orientation 3", 90, 60, 3, {}, 3, false},
        {"EXIF, orientation 6", 90, 60, 3, {}, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes = encoded(scene(c.width, c.height, c.channels), c.parameters);
        if (c.exif_orientation >= 0) {
            bytes = with_exif(bytes, c.exif_orientation);
        }
        cv::Mat direct;
        const scoring::JpegDecode one_pass = scoring::decode_jpeg_bgr(bytes, true, direct);
        EXPECT_EQ(one_pass.decoded, c.one_pass);
        // A turned photo is left undecoded without being called damaged, so the fault stays none
        // in every case, including those where one_pass is false.
        EXPECT_EQ(one_pass.report.fault, scoring::JpegFault::none);
        if (one_pass.decoded) {
            expect_same(direct, library_decode(bytes));
        }
        // A raw file's preview ignores the orientation: always one pass.
        cv::Mat unturned;
        EXPECT_TRUE(scoring::decode_jpeg_bgr(bytes, false, unturned).decoded);
        expect_same(unturned, library_decode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION));
        // And the photo as the program decodes it, whichever way it went.
        const scoring::DecodedPhoto photo = scoring::decode_photo_bytes(bytes, int64_t(1) << 30, "made.jpg");
        EXPECT_EQ(photo.error.toStdString(), "");
        expect_same(photo.bgr, library_decode(bytes));
    }
}

// The one-pass decode and the separate check must name the same fault for each damaged file, so
// that the message does not depend on which of them met the damage.
TEST(JpegOnePass, DamageIsFoundAsTheCheckFindsIt)
{
    const QByteArray whole = encoded(scene(300, 200, 3), {cv::IMWRITE_JPEG_QUALITY, 92});
    QByteArray corrupt = whole;
    // The index moves twice per round, so 20 marker pairs overwrite 40 bytes from the middle of
    // the file.
    for (int i = whole.size() / 2; i < whole.size() / 2 + 40; ++i) {
        corrupt[i] = char(0xFF);
        corrupt[i + 1] = char(0xD3); // restart markers where none belong
        ++i;
    }
    // In turn: half the file, a file missing only its two-byte end marker, the overwritten one,
    // and one that stops before any picture data.
    const QByteArray cases[] = {whole.left(whole.size() / 2), whole.left(whole.size() - 2), corrupt, whole.left(40)};
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        cv::Mat direct;
        const scoring::JpegDecode one_pass = scoring::decode_jpeg_bgr(bytes, true, direct);
        const scoring::JpegReport check = scoring::check_jpeg_data(bytes);
        // Without this, the comparison below would also pass if both overlooked the damage.
        EXPECT_NE(check.fault, scoring::JpegFault::none);
        EXPECT_EQ(one_pass.report.fault, check.fault);
    }
}

class SharedJpeg : public testing::TestWithParam<test_data::FileCase>
{
};

TEST_P(SharedJpeg, DecodesAsTheImageLibrary)
{
    TARNOVEL_GTEST_DATA(path, "photos/" + GetParam().name);
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The limit of 2 GiB is built as a 64-bit value, since shifting a plain int by 31 would
    // overflow.
    const scoring::DecodedPhoto photo =
        scoring::decode_photo_bytes(bytes, int64_t(1) << 31, QString::fromStdString(GetParam().name));
    EXPECT_EQ(photo.error.toStdString(), "");
    expect_same(photo.bgr, library_decode(bytes));
}

// The photos are listed when the tests are registered, before any of them runs, and each file
// becomes a test of its own.
INSTANTIATE_TEST_SUITE_P(Photos, SharedJpeg, testing::ValuesIn(test_data::file_cases("photos", {".jpg", ".jpeg"})),
                         test_data::file_case_name<testing::TestParamInfo<test_data::FileCase>>);

} // namespace
