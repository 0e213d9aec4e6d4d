// The batch tool's --recursive: the walk of the image folder (names relative to it, links
// never followed, no loops) and the places of the copies under the output folder.
#include "scoring/folder_listing.h"
#include "selection/copy_place.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST(RecursiveListing, NamesEveryFileByItsPathAndFollowsNoLink)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("2024/card1")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("2024/card2/empty")));
    touch(root + QStringLiteral("/top.jpg"));
    touch(root + QStringLiteral("/2024/card1/IMG_0001.dng"));
    touch(root + QStringLiteral("/2024/card1/IMG_0001.jpg"));
    touch(root + QStringLiteral("/2024/card2/phone.heic"));
    // A link back to the top (a loop if followed) and a link to a folder outside.
    ASSERT_TRUE(QFile::link(root, root + QStringLiteral("/2024/loop")));
    QTemporaryDir outside;
    touch(outside.path() + QStringLiteral("/elsewhere.jpg"));
    ASSERT_TRUE(QFile::link(outside.path(), root + QStringLiteral("/2024/card2/outside")));

    const scoring::FolderListing listing = scoring::list_folder(root, true);
    ASSERT_TRUE(listing.error.isEmpty()) << listing.error.toStdString();
    QStringList names = listing.names;
    names.sort();
    EXPECT_EQ(names, (QStringList{"2024/card1/IMG_0001.dng", "2024/card1/IMG_0001.jpg", "2024/card2/outside",
                                  "2024/card2/phone.heic", "2024/loop", "top.jpg"}));
    // Without --recursive, the folder as always: its own entries, subfolders included.
    QStringList flat = scoring::list_folder(root, false).names;
    flat.sort();
    EXPECT_EQ(flat, (QStringList{"2024", "top.jpg"}));
    EXPECT_FALSE(scoring::list_folder(root + QStringLiteral("/missing"), true).error.isEmpty());
}

TEST(CopyPlace, SubfoldersStayUnderTheOutputFolder)
{
    const struct
    {
        const char* name;
        const char* folder; // relative to the output folder; nullptr: refused
        const char* file_name;
    } cases[] = {
        {"a.jpg", "", "a.jpg"},           {"2024/card1/a.jpg", "/2024/card1", "a.jpg"},
        {"../a.jpg", nullptr, nullptr},   {"2024/../../a.jpg", nullptr, nullptr},
        {"/etc/a.jpg", nullptr, nullptr}, {"2024//a.jpg", nullptr, nullptr},
        {"./a.jpg", nullptr, nullptr},
    };
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        CopyPlace place = copy_place(out.path(), name);
        if (c.folder == nullptr) {
            EXPECT_FALSE(place.error.isEmpty()) << c.name;
            EXPECT_FALSE(make_copy_folder(out.path(), name, place)) << c.name;
            continue;
        }
        EXPECT_TRUE(place.error.isEmpty()) << c.name;
        EXPECT_EQ(place.folder, out.path() + QString::fromUtf8(c.folder)) << c.name;
        EXPECT_EQ(place.file_name, QString::fromUtf8(c.file_name)) << c.name;
        EXPECT_TRUE(make_copy_folder(out.path(), name, place)) << c.name;
        EXPECT_TRUE(QFileInfo(place.folder).isDir()) << c.name;
    }
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"2024"});
}

TEST(CopyPlace, ALinkInTheOutputFolderIsNotFollowed)
{
    QTemporaryDir out;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), out.path() + QStringLiteral("/2024")));
    const QString name = QStringLiteral("2024/card1/a.jpg");
    CopyPlace place = copy_place(out.path(), name);
    EXPECT_FALSE(make_copy_folder(out.path(), name, place));
    EXPECT_FALSE(place.error.isEmpty());
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

} // namespace
