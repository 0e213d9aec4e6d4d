// Writing on a full filesystem: every output file of the program (the CSV, a sidecar, a copy)
// fails with the system's own reason, the file that was there keeps every byte and its mode, and
// no temporary is left.
#include "files/system_error_text.h"
#include "selection/atomic_copy.h"
#include "selection/output_file.h"
#include "selection/xmp_sidecar.h"
#include "tests/selection/sidecar_fixtures.h"
#include "tests/selection/small_filesystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>

namespace {

// Runs each writer against a small filesystem that has been filled up, then checks its error text,
// the folder's listing, and the old file's bytes and mode. A FullCase carries its writer as a
// function returning the error text, so one test body serves the CSV, the sidecar merge and the
// copy. The old file is written and made read-only, and the folder listed, before fill();
// lift_limit() comes before the checks. A last test covers the modes after writes that succeed.
// mode_of serves both tests and gives 0 when stat fails, which matches none of the modes expected
// here.
mode_t mode_of(const QString& path)
{
    struct stat info = {};
    // The mask drops the file type bits that st_mode also holds, so the result compares directly
    // with a value such as 0440.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

struct FullCase
{
    // Becomes part of the generated test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores.
    const char* name;
    const char* file;  // the target's name in the full folder
    QByteArray before; // empty: no file there yet
    // Writes into `folder` (the full one); gives the error text, empty on success.
    std::function<QString(const QString& folder, const QString& path)> write;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure, not
// a dump of the struct's bytes.
void PrintTo(const FullCase& c, std::ostream* out)
{
    *out << c.name;
}

class FullDiskTest : public testing::TestWithParam<FullCase>
{
};

// A photo-sized source outside the full folder, for the copy.
QString copy_source()
{
    // Static, so the copy cases share one source; the folder is removed when the process exits.
    static QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("photo.jpg"));
    if (!QFile::exists(path)) {
        // Written on the first call only. The folder lies outside the small filesystem, so this
        // works even when the first call comes after fill().
        write_bytes(path, QByteArray(100000, '\x5a'));
    }
    return path;
}

// Takes a case through set-up, one write on the full disk, and the checks. A writer that wrongly
// succeeds returns an empty string and fails the check for the reason.
TEST_P(FullDiskTest, FailsWithTheReasonAndKeepsTheFile)
{
    const FullCase& c = GetParam();
    SmallFilesystem small;
    ASSERT_TRUE(small.ok());
    const QString path = QDir(small.path()).filePath(QString::fromUtf8(c.file));
    // With no earlier file the name is missing from entries_before as well, so the listing check
    // also proves that a failed write leaves no new file behind.
    if (!c.before.isEmpty()) {
        ASSERT_TRUE(write_bytes(path, c.before));
        // Owner and group read is 0440, the mode checked at the end. It is set after the bytes are
        // written, because an ordinary user could not open a read-only file for writing.
        ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    }
    const QStringList entries_before = small.entries();
    small.fill();
    // The only write made between fill() and lift_limit(), so the error can only come from the
    // writer under test.
    const QString error = c.write(small.path(), path);
    small.lift_limit();
    // The system's own words for the errno the filesystem gave, never "Unknown error".
    EXPECT_TRUE(error.contains(system_error_text(small.full_error()))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("Unknown"))) << error.toStdString();
    EXPECT_EQ(small.entries(), entries_before) << "a temporary was left, or a file appeared";
    if (!c.before.isEmpty()) {
        EXPECT_EQ(read_bytes(path), c.before);
        EXPECT_EQ(mode_of(path), mode_t(0440));
    }
}

// Twenty thousand bytes for the large CSV cases, against the six bytes of "rank\r\n" in the small
// one: a write must fail properly whether it is long or would fit in a small buffer.
const QByteArray big_text(20000, 'r');

INSTANTIATE_TEST_SUITE_P(
    Writes, FullDiskTest,
    testing::Values(FullCase{"csv_over_an_old_one", "ranking.csv", "rank,file_name,score\r\n1,a.jpg,3.0\r\n",
                             [](const QString&, const QString& path) { return write_output_file(path, big_text); }},
                    FullCase{"new_csv",
                             "ranking.csv",
                             {},
                             [](const QString&, const QString& path) { return write_output_file(path, big_text); }},
                    FullCase{"small_csv_over_an_old_one", "ranking.csv", "rank,file_name,score\r\n",
                             [](const QString&, const QString& path) { return write_output_file(path, "rank\r\n"); }},
                    // The 2 kB darktable sidecar that a full disk used to turn into an empty file.
                    FullCase{"darktable_sidecar", "portrait.jpg.xmp", darktable_sidecar,
                             [](const QString&, const QString& path) {
                                 return merge_sidecar(path, {4, true}).error;
                             }},
                    FullCase{"new_sidecar",
                             "portrait.jpg.xmp",
                             {},
                             [](const QString&, const QString& path) {
                                 return merge_sidecar(path, {4, true}).error;
                             }},
                    FullCase{"copy_over_an_old_one", "photo.jpg", "an older photo",
                             [](const QString& folder, const QString&) {
                                 QString reason;
                                 // atomic_copy returns a bool and puts its reason in the last
                                 // argument. Success is turned into an empty string here, to fit
                                 // what the test body expects of a writer.
                                 return atomic_copy(copy_source(), folder, QStringLiteral("photo.jpg"), reason)
                                            ? QString()
                                            : reason;
                             }},
                    FullCase{"named_temporary_copy",
                             "photo.jpg",
                             {},
                             [](const QString& folder, const QString&) {
                                 QString reason;
                                 // The same copy with the temporary's kind given explicitly, and
                                 // with no earlier photo, so the unchanged listing also shows that
                                 // the named temporary was removed.
                                 return atomic_copy(copy_source(), folder, QStringLiteral("photo.jpg"), reason,
                                                    TemporaryKind::named)
                                            ? QString()
                                            : reason;
                             }}),
    [](const testing::TestParamInfo<FullCase>& param_info) { return std::string(param_info.param.name); });

TEST(OutputFileModes, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString kept = dir.filePath(QStringLiteral("read_only.xmp"));
    ASSERT_TRUE(write_bytes(kept, "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0444), 0);
    // Succeeds although the file is 0444: its mode guards its contents against being opened for
    // writing, not the folder entry against being replaced.
    EXPECT_EQ(write_output_file(kept, "new", OutputLinks::refuse).toStdString(), "");
    EXPECT_EQ(read_bytes(kept), QByteArray("new"));
    EXPECT_EQ(mode_of(kept), mode_t(0444));

    // The umask belongs to the whole process, so it is put back straight after the write, before
    // the results are checked. With 027 a new file asked for as 0666 comes out as 0640.
    const mode_t saved = ::umask(027);
    const QString fresh = dir.filePath(QStringLiteral("fresh.csv"));
    const QString error = write_output_file(fresh, "x");
    ::umask(saved);
    EXPECT_EQ(error.toStdString(), "");
    EXPECT_EQ(mode_of(fresh), mode_t(0640));
}

} // namespace
