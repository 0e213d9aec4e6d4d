// Copying a photo into a folder through a temporary: unnamed where the filesystem allows, named
// otherwise. A copy killed in the middle leaves the target as it was, and a named temporary it
// left is removed by the next pass, which recognises only the program's own names of processes
// that no longer run.
#include "files/system_error_text.h"
#include "selection/atomic_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void write_all(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The id of a process that has ended (reaped, so no process has it unless the system reuses it).
pid_t ended_process()
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

const char* kind_name(TemporaryKind kind)
{
    return kind == TemporaryKind::named ? "named" : "unnamed";
}

} // namespace

// Found by argument-dependent lookup, so it lives beside the enum in the global namespace.
void PrintTo(TemporaryKind kind, std::ostream* os)
{
    *os << kind_name(kind);
}

namespace {

class AtomicCopy : public ::testing::TestWithParam<TemporaryKind>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        source_dir = root.filePath(QStringLiteral("in"));
        target_dir = root.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(source_dir));
        ASSERT_TRUE(QDir().mkpath(target_dir));
    }

    QTemporaryDir root;
    QString source_dir;
    QString target_dir;
};

TEST_P(AtomicCopy, ReplacesTheTargetWithContentAndModeAndLeavesNoTemporary)
{
    const QString source = source_dir + QStringLiteral("/photo.jpg");
    QByteArray content;
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) { // more than one chunk
        content.append(char(i * 7));
    }
    write_all(source, content);
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0640), 0);
    write_all(target_dir + QStringLiteral("/photo.jpg"), "the earlier photo");

    QString reason;
    ASSERT_TRUE(atomic_copy(source, target_dir, QStringLiteral("photo.jpg"), reason, GetParam()))
        << reason.toStdString();
    EXPECT_EQ(read_all(target_dir + QStringLiteral("/photo.jpg")), content);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(target_dir + QStringLiteral("/photo.jpg")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(target_dir), QStringList{QStringLiteral("photo.jpg")});
}

TEST_P(AtomicCopy, FailedCopyKeepsTheTargetAndLeavesNoTemporary)
{
    write_all(target_dir + QStringLiteral("/photo.jpg"), "the earlier photo");
    QString reason;
    EXPECT_FALSE(atomic_copy(source_dir + QStringLiteral("/gone.jpg"), target_dir, QStringLiteral("photo.jpg"), reason,
                             GetParam()));
    EXPECT_TRUE(reason.contains(QString::fromUtf8("文件或文件夹不存在"))) << reason.toStdString();
    EXPECT_EQ(read_all(target_dir + QStringLiteral("/photo.jpg")), QByteArray("the earlier photo"));
    EXPECT_EQ(entries(target_dir), QStringList{QStringLiteral("photo.jpg")});
}

// Kills a copy of a large photo while its temporary is being written: the target stays the
// earlier photo; a named temporary stays behind until remove_stale_copies, an unnamed one
// vanishes with the process.
TEST_P(AtomicCopy, KilledCopyKeepsTheTarget)
{
    const QString source = source_dir + QStringLiteral("/big.jpg");
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray block(1 << 20, 'x');
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(file.write(block), block.size());
        }
    }
    write_all(target_dir + QStringLiteral("/big.jpg"), "the earlier photo");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QString reason;
        ::_exit(atomic_copy(source, target_dir, QStringLiteral("big.jpg"), reason, GetParam()) ? 0 : 1);
    }
    // The child holds the temporary open while it writes: a named one shows in the folder, an
    // unnamed one only among the child's open files.
    const QByteArray folder = QFile::encodeName(QFileInfo(target_dir).canonicalFilePath());
    bool writing = false;
    for (int attempt = 0; attempt < 20000 && !writing; ++attempt) {
        for (const QString& name : entries(target_dir)) {
            writing = writing || is_copy_temporary_name(name);
        }
        for (int fd = 3; fd < 16 && !writing; ++fd) {
            char link[4096];
            const QByteArray proc = "/proc/" + QByteArray::number(child) + "/fd/" + QByteArray::number(fd);
            const ssize_t n = ::readlink(proc.constData(), link, sizeof link - 1);
            writing = n > 0 && QByteArray(link, int(n)).startsWith(folder + "/#");
        }
        if (!writing) {
            ::usleep(100);
        }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!writing || !WIFSIGNALED(status)) {
        GTEST_SKIP() << "the copy ended before it could be caught writing";
    }

    EXPECT_EQ(read_all(target_dir + QStringLiteral("/big.jpg")), QByteArray("the earlier photo"));
    const QStringList left = entries(target_dir);
    if (GetParam() == TemporaryKind::named) {
        ASSERT_EQ(left.size(), 2) << left.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(remove_stale_copies(target_dir), 1);
    }
    EXPECT_EQ(entries(target_dir), QStringList{QStringLiteral("big.jpg")});
}

INSTANTIATE_TEST_SUITE_P(Temporaries, AtomicCopy,
                         ::testing::Values(TemporaryKind::unnamed_if_possible, TemporaryKind::named),
                         [](const ::testing::TestParamInfo<TemporaryKind>& param_info) {
                             return kind_name(param_info.param);
                         });

TEST(StaleCopies, OnlyTheProgramsOwnTemporariesOfEndedProcessesGo)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString dead = QString::number(ended_process());
    const QString alive = QString::number(::getpid());
    const QString stale = QStringLiteral(".tarnovel-copy-%1-Ab3dE9").arg(dead);
    const QStringList kept = {
        QStringLiteral(".tarnovel-copy-%1-Zz9Yy8").arg(alive), // a copy of a running process
        QStringLiteral(".tarnovel-copy-%1-abc").arg(dead),     // not the pattern
        QStringLiteral(".tarnovel-copy-AbCdEf"),               // no process id
        QStringLiteral("tarnovel-copy-%1-Ab3dE9").arg(dead),   // no leading dot
        QStringLiteral("photo.jpg"),
    };
    for (const QString& name : kept + QStringList{stale}) {
        write_all(folder.filePath(name), "x");
    }
    const QString stale_folder = QStringLiteral(".tarnovel-copy-%1-Qwerty").arg(dead); // a folder: kept
    ASSERT_TRUE(QDir(folder.path()).mkdir(stale_folder));
    const QString stale_link = QStringLiteral(".tarnovel-copy-%1-Linked").arg(dead); // a link: kept
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("photo.jpg")), folder.filePath(stale_link)));

    EXPECT_EQ(remove_stale_copies(folder.path()), 1);
    QStringList expected = kept + QStringList{stale_folder, stale_link};
    expected.sort();
    QStringList left = entries(folder.path());
    left.sort();
    EXPECT_EQ(left, expected);
}

TEST(StaleCopies, NamesOfThePattern)
{
    long long pid = 0;
    EXPECT_TRUE(is_copy_temporary_name(QStringLiteral(".tarnovel-copy-1234-aB3xY9"), &pid));
    EXPECT_EQ(pid, 1234);
    EXPECT_FALSE(is_copy_temporary_name(QStringLiteral(".tarnovel-copy-1234-aB3xY9.jpg")));
    EXPECT_FALSE(is_copy_temporary_name(QStringLiteral(".tarnovel-copy--aB3xY9")));
    EXPECT_FALSE(is_copy_temporary_name(QStringLiteral(".tarnovel-copy-12345678901-aB3xY9")));
}

TEST(SystemErrorText, WordsTheUserReads)
{
    EXPECT_EQ(system_error_text(ENOSPC), QString::fromUtf8("设备上没有剩余空间"));
    EXPECT_EQ(system_error_text(EACCES), QString::fromUtf8("没有权限"));
    EXPECT_EQ(system_error_text(EISDIR), QString::fromUtf8("是一个文件夹，不是文件"));
    // An unlisted number keeps the system's words and its number.
    EXPECT_TRUE(system_error_text(EDOM).startsWith(QString::fromUtf8("系统错误%1：").arg(EDOM)));
}

} // namespace
