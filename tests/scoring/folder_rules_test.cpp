// The suffix rule, the rejection message, the progress figure, path joining and the listing.
#include "scoring/folder_listing.h"
#include "scoring/messages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Each row's name is both the input to the rule and the source of the test's name.
struct SuffixCase
{
    const char* name;
    bool accepted;
};

// Test names and failure messages show the case, not the struct's bytes (which hold pointers).
void PrintTo(const SuffixCase& c, std::ostream* os)
{
    *os << c.name << (c.accepted ? " accepted" : " refused");
}

class SuffixRule : public testing::TestWithParam<SuffixCase>
{
};

// Runs once per row of the table; the streamed name tells which file name broke the rule.
TEST_P(SuffixRule, AcceptsExactlyTheListedSuffixesInAnyCase)
{
    const SuffixCase& c = GetParam();
    EXPECT_EQ(scoring::has_supported_suffix(QString::fromUtf8(c.name)), c.accepted) << c.name;
}

// Only the text after the last dot decides, so archive.jpg.zip and photo.jpg. are refused although
// both contain .jpg. A name without a dot counts as its own suffix, which is why png passes and
// notes does not.
INSTANTIATE_TEST_SUITE_P(Names, SuffixRule,
                         testing::Values(SuffixCase{"PHOTO.JPG", true}, SuffixCase{"a.Jpeg", true},
                                         SuffixCase{"b.jpe", true}, SuffixCase{"png", true},
                                         SuffixCase{"portrait.bmp", true}, SuffixCase{"c.tiff", false},
                                         SuffixCase{"d.webp", false}, SuffixCase{"e.gif", false},
                                         SuffixCase{"archive.jpg.zip", false}, SuffixCase{"x.", false},
                                         SuffixCase{"photo.jpg.", false}, SuffixCase{".png", true},
                                         SuffixCase{"notes", false}),
                         [](const testing::TestParamInfo<SuffixCase>& param_info) {
                             // "a.Jpeg" is a_Jpeg, ".png" _png.
                             std::string name = param_info.param.name;
                             // gtest takes only letters, digits and underscores in a test name,
                             // and names must be unique within the suite. Two rows differing only
                             // in punctuation, such as a.jpg and a_jpg, would clash here.
                             for (char& ch : name) {
                                 // The cast matters because std::isalnum is undefined for negative
                                 // values, which a plain char can hold for non-ASCII bytes.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST(SuffixRule, SuffixIsTheTextAfterTheLastDot)
{
    EXPECT_EQ(scoring::suffix_of(QStringLiteral("archive.jpg.zip")), QStringLiteral("zip"));
    EXPECT_EQ(scoring::suffix_of(QStringLiteral("png")), QStringLiteral("png"));
    // A trailing dot leaves an empty suffix. QString compares null and empty as equal, so either
    // result passes.
    EXPECT_EQ(scoring::suffix_of(QStringLiteral("x.")), QString());
}

TEST(SuffixRule, RejectionMessageIsExact)
{
    EXPECT_EQ(scoring::rejected_suffix_message(QStringLiteral("c.tiff")),
              QString::fromUtf8("后缀必须在['jpg', 'jpeg', 'jpe', 'png', 'bmp']中，c.tiff读取失败!"));
    // QStringList comparison includes order, so reordering the suffixes fails here as well as in
    // the message above.
    EXPECT_EQ(scoring::support_suffix(), (QStringList{"jpg", "jpeg", "jpe", "png", "bmp"}));
}

struct PercentCase
{
    int entry; // counted from 1
    int count;
    int percent;
};

void PrintTo(const PercentCase& c, std::ostream* os)
{
    *os << c.entry << " of " << c.count << " is " << c.percent << "%";
}

class Percent : public testing::TestWithParam<PercentCase>
{
};

// Dividing first is visible in the result: 29 / 100 * 100 is 28.999999999999996 in double and
// truncates to 28, while 29 * 100 / 100 would give 29.
TEST_P(Percent, DividesFirstInDoublePrecision)
{
    const PercentCase& c = GetParam();
    // percent_done takes an index from 0 and counts that entry as done: entry 1 of 3 goes in as
    // (0, 3) and gives 33.
    EXPECT_EQ(scoring::percent_done(c.entry - 1, c.count), c.percent) << c.entry << " of " << c.count;
}

// 2 of 3 gives 66, so the figure is cut off, not rounded. The n of n rows must reach 100 exactly;
// with 49, multiplying by the reciprocal instead of dividing would fall just short and show 99.
INSTANTIATE_TEST_SUITE_P(Table, Percent,
                         testing::Values(PercentCase{29, 100, 28}, PercentCase{29, 50, 57}, PercentCase{57, 100, 56},
                                         PercentCase{58, 100, 57}, PercentCase{1, 3, 33}, PercentCase{2, 3, 66},
                                         PercentCase{3, 3, 100}, PercentCase{100, 100, 100}, PercentCase{1, 1, 100},
                                         PercentCase{7, 7, 100}, PercentCase{49, 49, 100}),
                         [](const testing::TestParamInfo<PercentCase>& param_info) {
                             return std::to_string(param_info.param.entry) + "_of_" +
                                    std::to_string(param_info.param.count);
                         });

// The listing does no filtering: notes.txt and a folder named like a photo are expected in it too.
TEST(Listing, HoldsHiddenEntriesAndSubFoldersInTheSystemsOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList made = {QStringLiteral("b.jpg"), QStringLiteral(".hidden.png"), QStringLiteral("notes.txt"),
                              QString::fromUtf8("人像 照片.jpg"), QStringLiteral("a.png")};
    for (const QString& name : made) {
        // The file closes at the end of each turn, leaving an empty file; the listing needs only
        // names.
        QFile file(QDir(dir.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub.jpg")));

    const scoring::FolderListing listing = scoring::list_folder(dir.path());
    ASSERT_TRUE(listing.error.isEmpty()) << listing.error.toStdString();

    QStringList system_order;
    // The expected order comes from a second walk of the unchanged folder, since directory order
    // is not alphabetical in general. Names pass through Qt's encoding and back, so both lists
    // hold comparable strings.
    for (const auto& entry : std::filesystem::directory_iterator(QFile::encodeName(dir.path()).toStdString())) {
        system_order << QFile::decodeName(entry.path().filename().native().c_str());
    }
    EXPECT_EQ(listing.names, system_order);
    // Sorting both sides checks the contents apart from the order. Without it, an entry skipped by
    // both walks would go unnoticed.
    QStringList sorted = listing.names;
    sorted.sort();
    QStringList expected = made + QStringList{QStringLiteral("sub.jpg")};
    expected.sort();
    EXPECT_EQ(sorted, expected);
}

TEST(Listing, FolderTextEndingInASeparatorLists)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(QDir(dir.path()).filePath(QStringLiteral("a.jpg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The doubled-up form a user may type or paste must neither fail nor change the names
    // returned.
    const scoring::FolderListing listing = scoring::list_folder(dir.path() + QDir::separator());
    EXPECT_TRUE(listing.error.isEmpty());
    EXPECT_EQ(listing.names, QStringList{QStringLiteral("a.jpg")});
}

TEST(Listing, EmptyFolderListsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const scoring::FolderListing listing = scoring::list_folder(dir.path());
    // An empty list alone could also mean a failure; the empty error text tells the two apart.
    EXPECT_TRUE(listing.error.isEmpty());
    EXPECT_TRUE(listing.names.isEmpty());
}

} // namespace
