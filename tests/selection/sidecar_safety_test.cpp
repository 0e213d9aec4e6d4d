// Sidecars that are not what they seem (links, FIFOs, sockets, huge files, odd namespaces) and the
// ratings and labels every editor reads: what merge_sidecar leaves, byte for byte.
#include "selection/ranking_sidecars.h"
#include "selection/xmp_sidecar.h"
#include "tests/selection/sidecar_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Outcome = SidecarResult::Outcome;

// Encodes a path as Qt does when it opens a file, so the POSIX calls below and QFile name the same
// file. Passing native(path).constData() straight into a call works because the temporary lives
// until that call returns; a pointer kept any longer would dangle.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// ---- Files that are not plain sidecars -------------------------------------------------------

struct HostileCase
{
    // Becomes part of the gtest name, so it must be unique in the suite and hold nothing but
    // letters, digits and underscores.
    const char* name;
    // Makes what lies at `path` in `dir`; `outside` is a folder beside it, whose contents must not change.
    std::function<void(const QString& dir, const QString& path, const QString& outside)> make;
    Outcome outcome;
    // Searched for as UTF-8 anywhere in the error, so the words around it may change without
    // breaking the case.
    const char* said; // a part of the reason
};

// gtest finds this through argument-dependent lookup; without it a case would be printed as a dump
// of the struct's bytes.
void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.name;
}

class HostileSidecarTest : public testing::TestWithParam<HostileCase>
{
};

// A snapshot of one folder, from file name to content, that can be compared before and after a
// merge. Subfolders are not entered: like FIFOs and sockets, they appear only as "(special)", so a
// changed type or a new or missing name still shows.
std::map<QString, QByteArray> listing(const QString& dir)
{
    std::map<QString, QByteArray> entries;
    // System is needed for FIFOs, sockets and dangling links, which QDir otherwise leaves out;
    // Hidden brings in dot files, so a leftover temporary file with such a name would show too.
    for (const QFileInfo& info :
         QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // The link test has to come first, because isFile() follows links and is true for a link
        // to a regular file. Recording the target instead of the content notices a link that was
        // replaced or redirected. Special files are not opened: reading a FIFO with no writer
        // would block the test.
        entries[info.fileName()] = info.isSymLink() ? "-> " + native(info.symLinkTarget())
                                   : info.isFile()  ? read_bytes(info.filePath())
                                                    : QByteArray("(special)");
    }
    return entries;
}

// Builds one odd file, asks for a pick's mark and expects the stated outcome, a reason containing
// the stated words, and no difference in either folder. The second folder catches a merge that
// follows a link and writes, creates or deletes something at its far end.
TEST_P(HostileSidecarTest, IsLeftAloneWithAReason)
{
    const HostileCase& c = GetParam();
    QTemporaryDir dir;
    QTemporaryDir outside;
    ASSERT_TRUE(dir.isValid() && outside.isValid());
    const QString path = dir.filePath(QStringLiteral("photo.jpg.xmp"));
    // Must run before the snapshots, so that what the case itself creates counts as the starting
    // state and not as a change.
    c.make(dir.path(), path, outside.path());
    const auto here_before = listing(dir.path());
    const auto outside_before = listing(outside.path());
    // Four stars and a pick would be written into the same darktable sidecar if it were a plain
    // file, so a refusal here is due to what lies at the path and not to a mark with nothing to
    // change.
    const SidecarResult result = merge_sidecar(path, {4, true});
    EXPECT_EQ(result.outcome, c.outcome) << result.error.toStdString();
    EXPECT_TRUE(result.error.contains(QString::fromUtf8(c.said))) << result.error.toStdString();
    EXPECT_EQ(listing(dir.path()), here_before);
    EXPECT_EQ(listing(outside.path()), outside_before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileSidecarTest,
    testing::Values(HostileCase{"link_to_an_xmp_file_elsewhere",
                                [](const QString&, const QString& path, const QString& outside) {
                                    // The target is a valid sidecar, so following the link would
                                    // parse and rewrite it without trouble; the snapshot of the
                                    // outside folder would then differ.
                                    write_bytes(outside + "/other.xmp", darktable_sidecar);
                                    QFile::link(outside + "/other.xmp", path);
                                },
                                Outcome::refused, "符号链接"},
                    HostileCase{"dangling_link",
                                [](const QString&, const QString& path, const QString& outside) {
                                    // Nothing exists under the target name. Writing through the
                                    // link would create planted.xmp, which would turn up as a new
                                    // entry in the outside folder.
                                    QFile::link(outside + "/planted.xmp", path);
                                },
                                Outcome::refused, "符号链接"},
                    HostileCase{"link_to_dev_zero",
                                [](const QString&, const QString& path, const QString&) {
                                    // Reading this device never reaches an end, so the link has to
                                    // be noticed before anything tries to load the whole content.
                                    QFile::link(QStringLiteral("/dev/zero"), path);
                                },
                                Outcome::refused, "符号链接"},
                    HostileCase{"fifo",
                                [](const QString&, const QString& path, const QString&) {
                                    ::mkfifo(native(path).constData(), 0600);
                                },
                                Outcome::refused, "命名管道"},
                    HostileCase{"socket",
                                [](const QString&, const QString& path, const QString&) {
                                    // A stream socket is enough: nothing listens or connects,
                                    // since only the entry it leaves in the folder matters.
                                    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                                    sockaddr_un address = {};
                                    address.sun_family = AF_UNIX;
                                    const QByteArray bytes = native(path);
                                    // sun_path is a fixed array of 108 bytes on Linux. At most 100
                                    // are copied, so the zeros from the initialiser still end the
                                    // string.
                                    std::copy(bytes.begin(), bytes.begin() + std::min<int>(bytes.size(), 100),
                                              address.sun_path);
                                    // bind() is what creates the socket file, and closing the
                                    // descriptor does not remove it, so it is still there when the
                                    // merge runs. The check stops a failed bind from passing
                                    // unnoticed as a missing file.
                                    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
                                        << "cannot make the socket";
                                    ::close(fd);
                                },
                                Outcome::refused, "套接字"},
                    HostileCase{"larger_than_the_limit",
                                [](const QString&, const QString& path, const QString&) {
                                    write_bytes(path, darktable_sidecar);
                                    // Growing the file pads it with zero bytes and keeps the valid
                                    // sidecar at its start. One byte past the limit is the
                                    // smallest size that counts as too large, so an off-by-one in
                                    // the comparison would show here.
                                    QFile(path).resize(sidecar_size_limit + 1);
                                },
                                Outcome::refused, "文件太大"},
                    // "xmp" bound to another URI: its xmp:Rating is not the rating editors read.
                    HostileCase{"standard_prefix_bound_elsewhere",
                                [](const QString&, const QString& path, const QString&) {
                                    // Unlike the truncated fixture, this packet is well formed.
                                    // The expected text is the URI itself, so the reason has to
                                    // name the binding it objects to.
                                    write_bytes(path, R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF
 xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about=""
 xmlns:xmp="http://odd.example/ns/" xmp:Rating="3"/></rdf:RDF></x:xmpmeta>)");
                                },
                                Outcome::refused, "http://odd.example/ns/"}),
    [](const testing::TestParamInfo<HostileCase>& param_info) { return std::string(param_info.param.name); });

// Both names start out as one inode. If the merge wrote into the existing file, the second name
// would change with it; the old bytes there, next to a new rating at the first name, show that the
// entry was replaced by a new file. That new file must take over the old permissions.
TEST(SidecarFiles, AHardLinkIsBrokenNotWrittenThroughAndTheModeIsKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("photo.jpg.xmp"));
    const QString other = dir.filePath(QStringLiteral("other_name.xmp"));
    ASSERT_TRUE(write_bytes(path, darktable_sidecar));
    ASSERT_EQ(::link(native(path).constData(), native(other).constData()), 0);
    // Read-only for everyone, and unlike the usual mode of a new file, so the later check cannot
    // pass by accident. The merge must still succeed: replacing a folder entry needs write
    // permission on the folder, not on the old file.
    ASSERT_EQ(::chmod(native(path).constData(), 0444), 0);
    ASSERT_EQ(merge_sidecar(path, {4, true}).outcome, Outcome::written);
    EXPECT_EQ(read_bytes(other), darktable_sidecar);
    EXPECT_EQ(value_or_absent(properties_of(read_bytes(path)), "Xmp.xmp.Rating"), "4");
    struct stat info = {};
    ASSERT_EQ(::stat(native(path).constData(), &info), 0);
    // The mask drops the file type bits of st_mode and keeps the permission, setuid, setgid and
    // sticky bits.
    EXPECT_EQ(info.st_mode & 07777, mode_t(0444));
}

// ---- Namespaces: one sidecar's declarations do not reach the next --------------------------------

const QByteArray odd_prefixes = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF
 xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about=""
 xmlns:xmp="http://odd.example/xmp/" xmlns:dc="http://odd.example/dc/" xmlns:lr="http://odd.example/lr/"
 xmlns:mine="http://first.example/" mine:note="first" xmp:Rating="3" dc:format="odd"/></rdf:RDF></x:xmpmeta>)";
// Binds xmp as the standard does and adds a prefix of its own. The test makes a sibling by
// replacing "second" with "first", which changes both the URI and the value of the note, so two
// files use mine for different URIs.
const QByteArray own_prefix = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF
 xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about=""
 xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:mine="http://second.example/" mine:note="second"
 xmp:Rating="2"/></rdf:RDF></x:xmpmeta>)";

// Exiv2 keeps its namespace registry for the whole process, so a prefix taken from one packet
// could alter how the next is read or written. The outputs without the odd files come first as a
// baseline; the same inputs then run after the odd files and must give identical bytes. Swapping
// the two halves would spoil the baseline.
TEST(SidecarNamespaces, AnOddSidecarEarlierDoesNotChangeALaterOnesOutput)
{
    // Each later sidecar alone, in a fresh folder, then after the odd ones.
    const QByteArray laters[] = {darktable_sidecar, lightroom_sidecar, own_prefix, QByteArray()};
    // alone[i] is the output for laters[i]. The loop below pushes in the same order and leaves the
    // test at the first failure, so the indices stay matched.
    std::vector<QByteArray> alone;
    for (const QByteArray& later : laters) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("later.jpg.xmp"));
        // The empty entry stands for a photo without a sidecar: no file is made, and the merge has
        // to create one, including its namespace declarations.
        if (!later.isEmpty()) {
            write_bytes(path, later);
        }
        ASSERT_EQ(merge_sidecar(path, {4, true}).outcome, Outcome::written);
        alone.push_back(read_bytes(path));
    }
    QTemporaryDir dir;
    const QString odd = dir.filePath(QStringLiteral("odd.jpg.xmp"));
    ASSERT_TRUE(write_bytes(odd, odd_prefixes));
    // A refusal must leave no trace either. This call precedes the repeated merges, so a binding
    // it left in the registry could reach their output.
    EXPECT_EQ(merge_sidecar(odd, {3, false}).outcome, Outcome::refused);
    EXPECT_EQ(read_bytes(odd), odd_prefixes);
    const QString first = dir.filePath(QStringLiteral("first.jpg.xmp"));
    // A prefix of its own ("mine") bound to one URI here and to another in the next file.
    ASSERT_TRUE(write_bytes(first, QByteArray(own_prefix).replace("second", "first")));
    EXPECT_EQ(merge_sidecar(first, {3, false}).outcome, Outcome::written);
    for (size_t i = 0; i < alone.size(); ++i) {
        const QString path = dir.filePath(QStringLiteral("later%1.jpg.xmp").arg(i));
        if (!laters[i].isEmpty()) {
            write_bytes(path, laters[i]);
        }
        ASSERT_EQ(merge_sidecar(path, {4, true}).outcome, Outcome::written);
        // Folder and file name differ from the baseline run, so equal bytes also mean that neither
        // finds its way into the packet.
        EXPECT_EQ(read_bytes(path), alone[i]) << i;
        // Equality alone would also hold if both runs were wrong in the same way; these three
        // checks look at the bindings themselves.
        EXPECT_TRUE(read_bytes(path).contains("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"")) << i;
        EXPECT_FALSE(read_bytes(path).contains("odd.example")) << i;
        EXPECT_FALSE(read_bytes(path).contains("first.example")) << i;
    }
}

// ---- Ratings and labels as every editor reads them -------------------------------------------

QByteArray sidecar_with(const char* attributes, const char* elements = "")
{
    // The attributes land inside the start tag of the description and the elements in its body,
    // both unescaped. The four editor prefixes are declared whether used or not, so a case can
    // name any of them, and the raw string ends in a space that separates the last declaration
    // from the first attribute.
    return QByteArray(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF
 xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about=""
 xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:MicrosoftPhoto="http://ns.microsoft.com/photo/1.0/"
 xmlns:digiKam="http://www.digikam.org/ns/1.0/" xmlns:darktable="http://darktable.sf.net/" )") +
           attributes + ">" + elements + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// darktable keeps its labels as numbers in a sequence: in these fixtures 0 is red, 2 is green and
// 3 is blue.
const char* const darktable_labels_green_blue =
    "<darktable:colorlabels><rdf:Seq><rdf:li>2</rdf:li><rdf:li>3</rdf:li></rdf:Seq></darktable:colorlabels>";
const char* const darktable_labels_green =
    "<darktable:colorlabels><rdf:Seq><rdf:li>2</rdf:li></rdf:Seq></darktable:colorlabels>";
const char* const darktable_labels_red =
    "<darktable:colorlabels><rdf:Seq><rdf:li>0</rdf:li></rdf:Seq></darktable:colorlabels>";

struct LabelCase
{
    const char* name;
    QByteArray existing;
    // The rating, then whether the photo is a pick.
    SidecarMark mark;
    Outcome outcome;
    // Just the keys listed are checked. Cases that expect no change leave this empty, because they
    // compare the file's bytes instead.
    std::map<std::string, std::string> expected; // key -> value, "(absent)" for none
};

void PrintTo(const LabelCase& c, std::ostream* out)
{
    *out << c.name;
}

class LabelTest : public testing::TestWithParam<LabelCase>
{
};

// One merge on an existing sidecar, then the rating and label fields of several editors are read
// back and compared, so that no editor shows a different answer from the others.
TEST_P(LabelTest, EveryEditorReadsTheSameAnswer)
{
    const LabelCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg.xmp"));
    ASSERT_TRUE(write_bytes(path, c.existing));
    const SidecarResult result = merge_sidecar(path, c.mark);
    EXPECT_EQ(result.outcome, c.outcome) << result.error.toStdString();
    // Comparing bytes is stricter than comparing values: rewriting "5.0" as "5" would mean the
    // same but fail here.
    if (c.outcome == Outcome::unchanged) {
        EXPECT_EQ(read_bytes(path), c.existing);
        return;
    }
    const Properties read_back = properties_of(read_bytes(path));
    for (const auto& [key, value] : c.expected) {
        EXPECT_EQ(value_or_absent(read_back, key), value) << key;
    }
}

// Ratings are compared as numbers: "5.0" and " 5" count as five and stay, "five" is replaced.
// Other editors' fields are updated only where present, so three stars turn MicrosoftPhoto's 1
// into 50, but the field is not added. A pick gets Green unless some editor already holds another
// colour; digiKam's 0 counts as no label and becomes 4, its 1 stays. A photo no longer picked
// loses green alone: darktable's 2 and 3 become just 3.
INSTANTIATE_TEST_SUITE_P(
    Labels, LabelTest,
    testing::Values(
        LabelCase{
            "five_point_zero_is_five_stars", sidecar_with(R"(xmp:Rating="5.0")"), {4, false}, Outcome::unchanged, {}},
        LabelCase{"spaced_five_is_five_stars", sidecar_with(R"(xmp:Rating=" 5")"), {4, false}, Outcome::unchanged, {}},
        LabelCase{
            "four_point_zero_is_already_four", sidecar_with(R"(xmp:Rating="4.0")"), {4, false}, Outcome::unchanged, {}},
        LabelCase{"reject_stays",
                  sidecar_with(R"(xmp:Rating="-1" MicrosoftPhoto:Rating="1")"),
                  {3, false},
                  Outcome::unchanged,
                  {}},
        LabelCase{"not_a_number_is_replaced",
                  sidecar_with(R"(xmp:Rating="five")"),
                  {3, false},
                  Outcome::written,
                  {{"Xmp.xmp.Rating", "3"}}},
        LabelCase{"microsoft_percent_follows",
                  sidecar_with(R"(xmp:Rating="1" MicrosoftPhoto:Rating="1")"),
                  {3, false},
                  Outcome::written,
                  {{"Xmp.xmp.Rating", "3"}, {"Xmp.MicrosoftPhoto.Rating", "50"}}},
        LabelCase{"microsoft_percent_not_added",
                  sidecar_with(R"(xmp:Rating="1")"),
                  {4, true},
                  Outcome::written,
                  {{"Xmp.xmp.Rating", "4"}, {"Xmp.MicrosoftPhoto.Rating", "(absent)"}}},
        LabelCase{"digikam_label_becomes_green",
                  sidecar_with(R"(xmp:Rating="1" digiKam:ColorLabel="0")"),
                  {4, true},
                  Outcome::written,
                  {{"Xmp.xmp.Label", "Green"}, {"Xmp.digiKam.ColorLabel", "4"}}},
        LabelCase{"digikam_users_red_stays_on_a_pick",
                  sidecar_with(R"(xmp:Rating="1" digiKam:ColorLabel="1")"),
                  {4, true},
                  Outcome::written,
                  {{"Xmp.xmp.Rating", "4"}, {"Xmp.xmp.Label", "(absent)"}, {"Xmp.digiKam.ColorLabel", "1"}}},
        LabelCase{"digikam_former_pick_loses_green",
                  sidecar_with(R"(xmp:Rating="4" xmp:Label="Green" digiKam:ColorLabel="4")"),
                  {2, false},
                  Outcome::written,
                  {{"Xmp.xmp.Label", "(absent)"}, {"Xmp.digiKam.ColorLabel", "(absent)"}}},
        LabelCase{"darktable_former_pick_loses_only_green",
                  sidecar_with(R"(xmp:Rating="4" xmp:Label="Green")", darktable_labels_green_blue),
                  {2, false},
                  Outcome::written,
                  {{"Xmp.xmp.Label", "(absent)"}, {"Xmp.darktable.colorlabels", "3"}}},
        LabelCase{"darktable_green_alone_goes",
                  sidecar_with(R"(xmp:Rating="4")", darktable_labels_green),
                  {2, false},
                  Outcome::written,
                  {{"Xmp.darktable.colorlabels", "(absent)"}}},
        LabelCase{"darktable_users_red_stays_on_a_pick",
                  sidecar_with(R"(xmp:Rating="1")", darktable_labels_red),
                  {4, true},
                  Outcome::written,
                  {{"Xmp.xmp.Label", "(absent)"}, {"Xmp.darktable.colorlabels", "0"}}},
        LabelCase{"users_red_label_stays_on_a_pick",
                  sidecar_with(R"(xmp:Rating="2" xmp:Label="Red")"),
                  {4, true},
                  Outcome::written,
                  {{"Xmp.xmp.Rating", "4"}, {"Xmp.xmp.Label", "Red"}}}),
    [](const testing::TestParamInfo<LabelCase>& param_info) { return std::string(param_info.param.name); });

} // namespace
