// Writing an output file whole: a regular file is replaced in one step, a device is written
// directly and stays a device, and a failure says why.
#include "selection/output_file.h"
#include "tests/support/qt/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A full device: /dev/full itself, or for root (who could replace /dev/full if the code were
// wrong) a node of the same device in the temporary folder.
QString full_device(const QTemporaryDir& dir)
{
    if (::geteuid() != 0) {
        return QStringLiteral("/dev/full");
    }
    const QString node = dir.filePath(QStringLiteral("full"));
    return ::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 7)) == 0 ? node : QString();
}

TEST(OutputFile, ANewFileIsWrittenWithNothingLeftBeside)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("ranking.csv"));
    EXPECT_EQ(write_output_file(path, "a,b\r\n").toStdString(), "");
    EXPECT_EQ(test_support::read_file(path), QByteArray("a,b\r\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("ranking.csv")});
}

TEST(OutputFile, AnExistingFileIsReplacedAndALinkKeptPointingAtIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("target.csv"));
    const QString link = dir.filePath(QStringLiteral("link.csv"));
    ASSERT_EQ(write_output_file(target, "old, longer than the new text\n").toStdString(), "");
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_EQ(write_output_file(link, "new\n").toStdString(), "");
    EXPECT_EQ(test_support::read_file(target), QByteArray("new\n"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST(OutputFile, AFullDeviceFailsAndStaysADevice)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString device = full_device(dir);
    if (device.isEmpty()) {
        GTEST_SKIP() << "cannot make a full device node in " << dir.path().toStdString();
    }
    const QString error = write_output_file(device, "rank,file_name,score\r\n");
    EXPECT_FALSE(error.isEmpty());
    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(device).constData(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << "the device was replaced by a file";
}

TEST(OutputFile, AMissingFolderFailsWithTheReason)
{
    EXPECT_FALSE(
        write_output_file(QStringLiteral("/nonexistent-folder-for-tarnovel-tests/ranking.csv"), "x").isEmpty());
}

} // namespace
