// Which sidecar a photo's mark goes into, and which .xmp files of a folder are its photos'
// sidecars: under either naming, never a second beside an editor's own.
#include "selection/photo_sidecars.h"
#include "selection/ranking_sidecars.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks the naming rule first on plain sets of names, with no disk involved, then the writing of
// sidecars in temporary folders. Each ChoiceCase creates its photos and its old sidecars, all
// rated 1, runs write_ranking_sidecars with one pick, and compares every .xmp file left in the
// folder with the expected names and ratings. The pick gets 4, other photos 3, and an untouched
// sidecar keeps its 1, so the ratings tell which file each mark went into. The last test uses
// process ids to tell a dead run's temporary from a live one's.
struct SiblingCase
{
    const char* name;
    const char* entry;
    std::vector<const char*> siblings;
    bool sidecar;
};

void PrintTo(const SiblingCase& c, std::ostream* out)
{
    *out << c.name;
}

class SiblingTest : public testing::TestWithParam<SiblingCase>
{
};

TEST_P(SiblingTest, TellsASidecarFromAStrayFile)
{
    QSet<QString> siblings;
    for (const char* sibling : GetParam().siblings) {
        siblings.insert(QString::fromUtf8(sibling));
    }
    // The entry is in the set too, as it would be in a folder's listing, so a name must not count
    // as its own photo.
    siblings.insert(QString::fromUtf8(GetParam().entry));
    EXPECT_EQ(is_sidecar_of_a_sibling(QString::fromUtf8(GetParam().entry), siblings), GetParam().sidecar);
}

// The false cases mark the limits of the rule: another sidecar is no photo, so photo.jpg.xmp does
// not vouch for photo.xmp, and ".xmp" leaves an empty stem that is refused even with an empty name
// among the siblings.
INSTANTIATE_TEST_SUITE_P(Names, SiblingTest,
                         testing::Values(SiblingCase{"full_name", "photo.jpg.xmp", {"photo.jpg"}, true},
                                         SiblingCase{"stem_name", "photo.xmp", {"photo.jpg"}, true},
                                         SiblingCase{"upper_case", "IMG_1.CR2.XMP", {"IMG_1.CR2"}, true},
                                         SiblingCase{"raw_photo", "IMG_1.cr2.xmp", {"IMG_1.cr2"}, true},
                                         SiblingCase{"inner_dots", "a.b.xmp", {"a.b.jpeg"}, true},
                                         SiblingCase{"photo_gone", "photo.jpg.xmp", {"other.jpg"}, false},
                                         SiblingCase{"stray_xmp", "notes.xmp", {"photo.jpg", "notes.xmp.bak"}, false},
                                         SiblingCase{"only_other_sidecars", "photo.xmp", {"photo.jpg.xmp"}, false},
                                         SiblingCase{"not_xmp", "photo.jpg.txt", {"photo.jpg"}, false},
                                         SiblingCase{"bare_suffix", ".xmp", {""}, false}),
                         [](const testing::TestParamInfo<SiblingCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as failure. The file is closed when it goes out of scope, so the bytes
    // can be read back once this returns.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Failures come back as text in brackets, not as an exception, so a damaged or unrated sidecar
// shows up in the comparison beside its name.
std::string rating_of(const QString& path)
{
    Exiv2::XmpData data;
    if (Exiv2::XmpParser::decode(data, read_bytes(path).toStdString()) != 0) {
        return "(unreadable)";
    }
    const auto it = data.findKey(Exiv2::XmpKey("Xmp.xmp.Rating"));
    return it == data.end() ? "(absent)" : it->toString();
}

QByteArray rated(const char* rating)
{
    // The first literal ends with the attribute's opening quote and the last begins with its
    // closing one, so the rating goes in between them unescaped and must be plain text such as
    // "1".
    return QByteArray(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF
 xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about=""
 xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating=")") +
           rating + R"("/></rdf:RDF></x:xmpmeta>)";
}

struct ChoiceCase
{
    const char* name;
    SidecarNaming naming;
    // An old rating of 1 is a value this run gives to no photo, which is how an untouched sidecar
    // is recognised.
    std::vector<const char*> existing; // sidecars there before, each rated 1
    std::vector<const char*> photos;   // ranked best first, the first picked
    // Every sidecar of the folder afterwards and its rating.
    std::vector<std::pair<const char*, const char*>> after;
};

void PrintTo(const ChoiceCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChoiceTest : public testing::TestWithParam<ChoiceCase>
{
};

// Compares the full list of sidecars, not just the expected ones, so a second sidecar made beside
// an editor's own fails the case.
TEST_P(ChoiceTest, UpdatesTheEditorsOwnSidecar)
{
    const ChoiceCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RankedList ranked;
    double score = 9;
    for (const char* photo : c.photos) {
        ASSERT_TRUE(write_bytes(dir.filePath(QString::fromUtf8(photo)), "photo"));
        // Scores fall from 9 by one per photo, so the order in the case is the ranking itself.
        ranked.push_back({QString::fromUtf8(photo), score--});
    }
    for (const char* sidecar : c.existing) {
        ASSERT_TRUE(write_bytes(dir.filePath(QString::fromUtf8(sidecar)), rated("1")));
    }
    // With a count of 1 only the first photo is picked.
    const SidecarReport report = write_ranking_sidecars(dir.path(), ranked, 1, c.naming);
    EXPECT_TRUE(report.complete) << report.lines.join(QLatin1Char('\n')).toStdString();
    // Hidden files are listed too, so a leftover whose name starts with a dot and ends in .xmp
    // would be seen.
    const QStringList sidecars = QDir(dir.path()).entryList({QStringLiteral("*.xmp")}, QDir::Files | QDir::Hidden);
    std::vector<std::pair<std::string, std::string>> found;
    for (const QString& sidecar : sidecars) {
        found.emplace_back(sidecar.toStdString(), rating_of(dir.filePath(sidecar)));
    }
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [name, rating] : c.after) {
        expected.emplace_back(name, rating);
    }
    // The folder listing comes sorted by name, so the expected pairs are sorted as well and the
    // cases can list them in any order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

// In the last case a.png.xmp belongs to a.png alone, so a.jpg gets a new a.xmp; a.png then updates
// its own file although stem naming would lead it to a.xmp, which now holds the better photo's
// mark.
INSTANTIATE_TEST_SUITE_P(
    Folders, ChoiceTest,
    testing::Values(
        ChoiceCase{
            "full_default_finds_a_lightroom_sidecar", SidecarNaming::full, {"a.xmp"}, {"a.jpg"}, {{"a.xmp", "4"}}},
        ChoiceCase{
            "stem_finds_a_darktable_sidecar", SidecarNaming::stem, {"a.jpg.xmp"}, {"a.jpg"}, {{"a.jpg.xmp", "4"}}},
        ChoiceCase{"both_there_the_named_one_is_updated",
                   SidecarNaming::full,
                   {"a.xmp", "a.jpg.xmp"},
                   {"a.jpg"},
                   {{"a.jpg.xmp", "4"}, {"a.xmp", "1"}}},
        ChoiceCase{"none_there_the_named_one_is_made", SidecarNaming::full, {}, {"a.jpg"}, {{"a.jpg.xmp", "4"}}},
        // The better photo keeps the shared stem sidecar; the other gets one of its full name.
        ChoiceCase{"stem_sidecar_of_two_photos",
                   SidecarNaming::full,
                   {"a.xmp"},
                   {"a.jpg", "a.png"},
                   {{"a.xmp", "4"}, {"a.png.xmp", "3"}}},
        ChoiceCase{"stem_naming_second_photo_keeps_its_own",
                   SidecarNaming::stem,
                   {"a.png.xmp"},
                   {"a.jpg", "a.png"},
                   {{"a.xmp", "4"}, {"a.png.xmp", "3"}}}),
    [](const testing::TestParamInfo<ChoiceCase>& param_info) { return std::string(param_info.param.name); });

// A named temporary left by a killed run beside the photos goes with the next run; one of a
// running process stays.
TEST(RankingSidecars, AKilledRunsTemporaryBesideThePhotosGoes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Gives a process id that did exist but is no longer running. The child leaves by _exit, so it
    // runs no destructors or exit handlers and cannot remove the parent's temporary folder.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    // Waiting for the child also reaps it; until then its id would still belong to a zombie
    // process and could pass for a running one.
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const QString stale = QStringLiteral(".tarnovel-copy-%1-Ab3dE9").arg(child);
    // This test's own id stands for a run still in progress. The two names have the same form, so
    // the id is what sets them apart.
    const QString running = QStringLiteral(".tarnovel-copy-%1-Zz9Yy8").arg(::getpid());
    ASSERT_TRUE(write_bytes(dir.filePath(stale), "half a sidecar"));
    ASSERT_TRUE(write_bytes(dir.filePath(running), "being written"));
    ASSERT_TRUE(write_bytes(dir.filePath(QStringLiteral("a.jpg")), "photo"));
    write_ranking_sidecars(dir.path(), {{QStringLiteral("a.jpg"), 3.0}}, 1, SidecarNaming::full);
    EXPECT_FALSE(QFile::exists(dir.filePath(stale)));
    EXPECT_TRUE(QFile::exists(dir.filePath(running)));
}

} // namespace
