// Colour profiles are taken out of a PNG before the image library decodes it, so that libpng's
// remarks about them stay off the terminal: the pixels must be exactly those of the whole file,
// and anything that is not a whole PNG header must be left alone.
#include "scoring/png_signals.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QByteArray>
#include <QFile>

namespace {

QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(TARNOVEL_SOURCE_DIR "/tests/data/photos/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

cv::Mat decoded(const QByteArray& bytes)
{
    const cv::Mat buffer(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData()));
    return cv::imdecode(buffer, cv::IMREAD_COLOR);
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(cv::Mat(a != b).reshape(1)) == 0;
}

TEST(ColourProfiles, DroppedWithThePixelsUnchanged)
{
    const QByteArray whole = fixture("chelsea.png"); // carries a mislabelled sRGB profile
    ASSERT_FALSE(whole.isEmpty());
    EXPECT_TRUE(scoring::png_header_remarks(whole).contains(QLatin1String("iCCP")));
    QByteArray without = whole;
    ASSERT_TRUE(scoring::drop_colour_profiles(without));
    EXPECT_EQ(whole.size() - without.size(), 2625 + 12); // the one iCCP chunk
    EXPECT_FALSE(without.contains("iCCP"));
    EXPECT_TRUE(scoring::png_header_remarks(without).isEmpty()) << scoring::png_header_remarks(without).toStdString();
    const cv::Mat expected = decoded(whole);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(same_pixels(decoded(without), expected));
}

struct Untouched
{
    const char* name;
    QByteArray bytes;
};

TEST(ColourProfiles, OtherBytesAreLeftAsTheyAre)
{
    const QByteArray profiled = fixture("chelsea.png");
    const Untouched cases[] = {
        {"a PNG without a profile", fixture("coffee.png")},
        {"a JPEG", fixture("jesper.jpg")},
        {"a PNG cut inside its profile", profiled.left(100)},
        {"a PNG cut before its image data", profiled.left(2625 + 8 + 25 + 12)},
        {"nothing", QByteArray()},
    };
    for (const Untouched& c : cases) {
        QByteArray bytes = c.bytes;
        EXPECT_FALSE(scoring::drop_colour_profiles(bytes)) << c.name;
        EXPECT_EQ(bytes, c.bytes) << c.name;
    }
}

} // namespace
