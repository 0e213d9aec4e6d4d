// Merging a rating into a sidecar: what Exiv2 reads back afterwards, what stays, and what is
// left alone. The expected values are written out by hand.
#include "selection/ranking_sidecars.h"
#include "selection/xmp_sidecar.h"
#include "tests/selection/sidecar_fixtures.h"
#include "tests/support/qt/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <map>
#include <ostream>
#include <string>

namespace {

// Takes its map by value, so the caller's copy keeps both keys. Erasing an absent key does
// nothing, which matters for sidecars that have no label.
Properties without_rating_and_label(Properties properties)
{
    properties.erase("Xmp.xmp.Rating");
    properties.erase("Xmp.xmp.Label");
    return properties;
}

struct MergeCase
{
    const char* name;
    // Decides too whether the other properties are compared afterwards, since a new sidecar has no
    // earlier ones to keep.
    QByteArray existing; // empty: no sidecar yet
    SidecarMark mark;
    SidecarResult::Outcome outcome;
    const char* rating; // what Exiv2 reads back; "(absent)" when missing
    // This and the rating are not looked at when the outcome is unreadable or unchanged; those
    // cases leave both empty.
    const char* label;
};

// Cases print as their names in the test list.
void PrintTo(const MergeCase& c, std::ostream* out)
{
    *out << c.name;
}

class MergeTest : public testing::TestWithParam<MergeCase>
{
};

// Merges one mark, then checks in one of two ways. Where nothing may be written, the bytes must
// match the input; otherwise the result is parsed again and the rating, the label and all other
// properties are compared separately.
TEST_P(MergeTest, ReadsBackAsExpectedAndKeepsTheRest)
{
    const MergeCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("photo.jpg.xmp"));
    if (!c.existing.isEmpty()) {
        ASSERT_TRUE(test_support::write_file(path, c.existing));
    }
    const SidecarResult result = merge_sidecar(path, c.mark);
    EXPECT_EQ(result.outcome, c.outcome) << result.error.toStdString();
    const QByteArray after = test_support::read_file(path);
    if (c.outcome == SidecarResult::Outcome::unreadable || c.outcome == SidecarResult::Outcome::unchanged) {
        EXPECT_EQ(after, c.existing) << "the file must be left byte for byte";
        // Hidden is included so that a temporary file with a leading dot would be counted; the one
        // entry allowed is the sidecar itself.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
        return;
    }
    const Properties read_back = properties_of(after);
    EXPECT_EQ(value_or_absent(read_back, "Xmp.xmp.Rating"), c.rating);
    EXPECT_EQ(value_or_absent(read_back, "Xmp.xmp.Label"), c.label);
    if (!c.existing.isEmpty()) {
        // Both sides go through the same parser, so the merge may lay out the XML differently but
        // may not lose, add or alter a property. For the darktable fixture this covers the
        // history, the tags and the link to the source photo.
        EXPECT_EQ(without_rating_and_label(read_back), without_rating_and_label(properties_of(c.existing)));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
}

using Outcome = SidecarResult::Outcome;

// Rating and label are decided separately: five stars with an empty label stay at five yet gain
// Green, while five stars with Blue leave nothing to write. Five stars and a reject (-1) are kept,
// but lower ratings give way in both directions, as when Lightroom's 2 becomes 4 or 1. Green goes
// when a photo is no longer a pick; Red stays.
INSTANTIATE_TEST_SUITE_P(
    Sidecars, MergeTest,
    testing::Values(
        MergeCase{"new_pick", {}, {4, true}, Outcome::written, "4", "Green"},
        MergeCase{"new_other", {}, {2, false}, Outcome::written, "2", "(absent)"},
        MergeCase{"darktable_pick", darktable_sidecar, {4, true}, Outcome::written, "4", "Green"},
        MergeCase{"darktable_other", darktable_sidecar, {3, false}, Outcome::written, "3", "(absent)"},
        // The photographer's Red stays on a pick: the pick label never replaces a label the user set.
        MergeCase{"lightroom_pick_keeps_its_red", lightroom_sidecar, {4, true}, Outcome::written, "4", "Red"},
        MergeCase{"lightroom_other_keeps_its_red", lightroom_sidecar, {1, false}, Outcome::written, "1", "Red"},
        MergeCase{"users_five_stars_and_blue_stay", sidecar_rated("5", "Blue"), {4, true}, Outcome::unchanged, "", ""},
        MergeCase{"users_five_stars_stay", sidecar_rated("5", ""), {4, true}, Outcome::written, "5", "Green"},
        MergeCase{"users_reject_stays", sidecar_rated("-1", "Red"), {2, false}, Outcome::unchanged, "", ""},
        MergeCase{
            "earlier_pick_loses_its_green", sidecar_rated("4", "Green"), {2, false}, Outcome::written, "2", "(absent)"},
        MergeCase{"already_so", sidecar_rated("4", "Green"), {4, true}, Outcome::unchanged, "", ""},
        MergeCase{"truncated", truncated_sidecar, {4, true}, Outcome::unreadable, "", ""},
        MergeCase{"not_xml", "rating: four stars\n", {4, true}, Outcome::unreadable, "", ""}),
    [](const testing::TestParamInfo<MergeCase>& param_info) { return std::string(param_info.param.name); });

// The order of edits carries meaning, so this looks at positions and not just at the set of
// properties. XMP array items count from 1: history[1] is the entry with darktable:num 0.
TEST(MergeSidecar, DarktableHistoryStaysInOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("portrait.jpg.xmp"));
    ASSERT_TRUE(test_support::write_file(path, darktable_sidecar));
    ASSERT_EQ(merge_sidecar(path, {4, true}).outcome, Outcome::written);
    const Properties read_back = properties_of(test_support::read_file(path));
    EXPECT_EQ(value_or_absent(read_back, "Xmp.darktable.history[1]/darktable:operation"), "exposure");
    EXPECT_EQ(value_or_absent(read_back, "Xmp.darktable.history[1]/darktable:params"), "00000000cdcc4c3e");
    EXPECT_EQ(value_or_absent(read_back, "Xmp.darktable.history[2]/darktable:operation"), "sharpen");
    EXPECT_EQ(value_or_absent(read_back, "Xmp.darktable.history_end"), "2");
    // Exiv2 joins the items of a bag with a comma and a space, so one string checks both tags and
    // their order.
    EXPECT_EQ(value_or_absent(read_back, "Xmp.dc.subject"), "portrait, family");
}

// The folder does not exist, so the merge fails even when the tests run as root, whom a read-only
// folder would not stop.
TEST(MergeSidecar, AnUnwritableFolderFailsWithTheReason)
{
    const SidecarResult result =
        merge_sidecar(QStringLiteral("/nonexistent-folder-for-tarnovel-tests/photo.jpg.xmp"), {4, true});
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_FALSE(result.error.isEmpty());
}

struct NamingCase
{
    const char* name;
    const char* photo;
    SidecarNaming naming;
    const char* sidecar;
};

// Cases print as their names in the test list.
void PrintTo(const NamingCase& c, std::ostream* out)
{
    *out << c.name;
}

class NamingTest : public testing::TestWithParam<NamingCase>
{
};

TEST_P(NamingTest, NamesTheSidecarAsTheEditorLooksForIt)
{
    // The left side is a std::string, so this compares the UTF-8 text and not pointers, for the
    // Chinese path as well.
    EXPECT_EQ(sidecar_path(QString::fromUtf8(GetParam().photo), GetParam().naming).toStdString(), GetParam().sidecar);
}

// Full naming appends .xmp to the whole name. Stem naming replaces the last suffix only, so
// a.b.jpeg gives a.b.xmp, and it leaves the folder part as it was, whether absolute, relative or
// missing.
INSTANTIATE_TEST_SUITE_P(
    Names, NamingTest,
    testing::Values(NamingCase{"full", "/photos/IMG_0001.jpg", SidecarNaming::full, "/photos/IMG_0001.jpg.xmp"},
                    NamingCase{"stem", "/photos/IMG_0001.jpg", SidecarNaming::stem, "/photos/IMG_0001.xmp"},
                    NamingCase{"stem_keeps_inner_dots", "/photos/a.b.jpeg", SidecarNaming::stem, "/photos/a.b.xmp"},
                    NamingCase{"stem_relative", "shoot/x.png", SidecarNaming::stem, "shoot/x.xmp"},
                    NamingCase{"stem_no_folder", "x.png", SidecarNaming::stem, "x.xmp"},
                    NamingCase{"full_chinese", "/照片/人像.jpg", SidecarNaming::full, "/照片/人像.jpg.xmp"}),
    [](const testing::TestParamInfo<NamingCase>& param_info) { return std::string(param_info.param.name); });

struct MarkCase
{
    const char* name;
    // How many places from the top count as picks; the remaining ranked - picked places share
    // three, two and one stars.
    int picked;
    int ranked;
    std::vector<int> ratings; // by place, best first
};

// Cases print as their names in the test list.
void PrintTo(const MarkCase& c, std::ostream* out)
{
    *out << c.name;
}

class MarkTest : public testing::TestWithParam<MarkCase>
{
};

// Asks for each place in turn, counted from 0, so with two picks places 0 and 1 must be marked as
// picks and place 2 must not. The ratings are collected and compared as one list, which shows the
// whole distribution when a case fails.
TEST_P(MarkTest, PicksGetFourStarsTheRestThirds)
{
    const MarkCase& c = GetParam();
    std::vector<int> ratings;
    for (int place = 0; place < c.ranked; ++place) {
        const SidecarMark mark = ranking_mark(place, c.picked, c.ranked);
        EXPECT_EQ(mark.pick, place < c.picked) << place;
        ratings.push_back(mark.rating);
    }
    EXPECT_EQ(ratings, c.ratings);
}

// The expected stars after the picks equal 3 - 3 * i / left in integer division, with i counted
// from 0. Nine left give three of each; two left give 3 and 3 - 3 / 2 = 2, so no photo gets one
// star; one left gets 3.
INSTANTIATE_TEST_SUITE_P(Rankings, MarkTest,
                         testing::Values(MarkCase{"two_of_eight", 2, 8, {4, 4, 3, 3, 2, 2, 1, 1}},
                                         MarkCase{"none_picked", 0, 3, {3, 2, 1}},
                                         MarkCase{"all_picked", 3, 3, {4, 4, 4}}, MarkCase{"one_left", 2, 3, {4, 4, 3}},
                                         MarkCase{"two_left", 1, 3, {4, 3, 2}},
                                         MarkCase{"nine_left", 1, 10, {4, 3, 3, 3, 2, 2, 2, 1, 1, 1}}),
                         [](const testing::TestParamInfo<MarkCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// With stem naming both photos map to a.xmp, which can hold just one mark. The higher place keeps
// it, and the other photo must be reported instead of overwriting it.
TEST(RankingSidecars, StemNamesSharedByTwoPhotosGoToTheBetterOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Best first: with one pick, a.png at place 0 earns four stars and a.jpg would get three.
    const RankedList ranked{{QStringLiteral("a.png"), 9.0}, {QStringLiteral("a.jpg"), 8.0}};
    const SidecarReport report = write_ranking_sidecars(dir.path(), ranked, 1, SidecarNaming::stem);
    EXPECT_FALSE(report.complete);
    ASSERT_EQ(report.lines.size(), 2);
    // The photo that lost its sidecar has to be named in the first entry, so the user sees which
    // one was left out.
    EXPECT_TRUE(report.lines[0].contains(QStringLiteral("a.jpg"))) << report.lines[0].toStdString();
    const Properties read_back = properties_of(test_support::read_file(dir.filePath(QStringLiteral("a.xmp"))));
    // Four can only be a.png's rating; a three here would mean that a.jpg had overwritten it.
    EXPECT_EQ(value_or_absent(read_back, "Xmp.xmp.Rating"), "4");
}

} // namespace
