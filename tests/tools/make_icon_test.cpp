// The icon drawn by tarnovel-make-icon is a real ICO file that the toolkit reads.
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(MakeIcon, WritesAnIcoTheToolkitReads)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString icon_path = dir.filePath(QStringLiteral("icon.ico"));

    QProcess tool;
    tool.start(QStringLiteral(TARNOVEL_BINARY_DIR "/tarnovel-make-icon"), {QStringLiteral("--output"), icon_path});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    QFile file(icon_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray header = file.read(6);
    // ICONDIR: reserved 0, type 1 (icon), at least one image.
    ASSERT_EQ(header.size(), 6);
    EXPECT_EQ(header.left(4), QByteArray("\x00\x00\x01\x00", 4));
    EXPECT_GE(static_cast<unsigned char>(header[4]), 1);

    QImageReader reader(icon_path);
    EXPECT_EQ(reader.format(), QByteArray("ico"));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), QSize(128, 128));
    EXPECT_TRUE(image.hasAlphaChannel());
    // Transparent corners, opaque middle.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(64, 64)), 255);
}
