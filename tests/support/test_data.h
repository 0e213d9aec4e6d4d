// Where a test finds the photos and models it reads, on two levels:
//
// - the fixtures committed in tests/data/ (small photos, the small conformance models): always
//   there, so a plain clone runs every core test;
// - the full set (large models and photos): the folder named by TARNOVEL_TEST_DATA, else the
//   "shared" folder beside the repository. A test that needs a file only found there skips with
//   one line naming the file and where it was looked for; with TARNOVEL_TEST_DATA_REQUIRED=1 (CI
//   sets it when the full set is present) it fails instead, so a full run cannot shrink silently.
//
// A relative name is the same on both levels: "photos/bar55.jpg", "nn-conformance/zoo_conv.bin".
//
// In a GoogleTest body or SetUp():
//     TARNOVEL_GTEST_DATA(photo, "photos/bar55.jpg");   // const std::string photo, or skip
// In a QTest slot (not in a _data() function: put the relative name into the row instead):
//     TARNOVEL_QTEST_DATA(photo, "photos/bar55.jpg");   // const QString photo, or skip
// Both take a std::string or a C string and return from the enclosing function when the file is
// missing, so use them in the test's own body (a void function), not in a helper. Suites that run over a folder take
// their cases from test_data::file_cases("photos", {".jpg", ".png"}), which lists both levels, and name them with
// test_data::file_case_name.
//
// Every executable made with tarnovel_add_gtest / tarnovel_add_qtest links this library; include
// "tests/support/test_data.h". New fixtures go into tests/data/<folder>/ with their source and
// licence in that folder's NOTICE.md.
//
// Each skip is also appended to the file named by TARNOVEL_MISSING_DATA_LOG as one line,
// "test<TAB>relative name<TAB>message", which scripts/test.sh reads for its summary.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace test_data {

struct Found
{
    std::string relative; // the name asked for
    std::string path;     // the file, when it was found
    std::string missing;  // otherwise the one-line message naming it and where it was looked for

    explicit operator bool() const { return !path.empty(); }
};

// The committed fixture, else the full set's file.
Found find(const std::string& relative);

// The file names in `folder` (relative, like "photos") on both levels, plus those the full set is
// known to hold (tests/data/<folder>/full-set.txt), so case names stay the same with and without
// the full set. Only names ending in one of `extensions`; sorted, each once.
std::vector<std::string> names(const std::string& folder, const std::vector<std::string>& extensions);

// A file name as a GoogleTest parameter. It prints as written: GoogleTest would print a
// std::string holding non-ASCII bytes as escapes over two lines, and test names take that text.
struct FileCase
{
    std::string name;
};

inline void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

// names() as parameters.
std::vector<FileCase> file_cases(const std::string& folder, const std::vector<std::string>& extensions);

// A test name for a file case: every character but letters and digits becomes '_' ("bar55.jpg"
// is bar55_jpg). Usable as the name generator of INSTANTIATE_TEST_SUITE_P.
template <typename Info> std::string file_case_name(const Info& info)
{
    std::string name = info.param.name;
    for (char& ch : name) {
        const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (!alnum) {
            ch = '_';
        }
    }
    return name;
}

// The folders looked in, for messages.
std::string committed_dir();
std::string full_set_dir();

// True when a missing file should fail the test rather than skip it.
bool required();

// "executable::function(tag)" of a QTest function, as the skip log names it; `tag` may be null.
std::string qtest_name(const char* app, const char* function, const char* tag);

// Records a skip for the summary (see TARNOVEL_MISSING_DATA_LOG above).
void note_missing(const std::string& test, const Found& found);

} // namespace test_data

#define TARNOVEL_TEST_DATA_CONCAT_(a, b) a##b
#define TARNOVEL_TEST_DATA_FOUND_(var) TARNOVEL_TEST_DATA_CONCAT_(var, _test_data_found)

#define TARNOVEL_GTEST_DATA(var, relative)                                                                             \
    const ::test_data::Found TARNOVEL_TEST_DATA_FOUND_(var) = ::test_data::find(relative);                             \
    if (!TARNOVEL_TEST_DATA_FOUND_(var)) {                                                                             \
        const ::testing::TestInfo* info_ = ::testing::UnitTest::GetInstance()->current_test_info();                    \
        ::test_data::note_missing(std::string(info_->test_suite_name()) + "." + info_->name(),                         \
                                  TARNOVEL_TEST_DATA_FOUND_(var));                                                     \
        if (::test_data::required()) {                                                                                 \
            GTEST_FAIL() << TARNOVEL_TEST_DATA_FOUND_(var).missing;                                                    \
        }                                                                                                              \
        GTEST_SKIP() << TARNOVEL_TEST_DATA_FOUND_(var).missing;                                                        \
    }                                                                                                                  \
    const std::string var = TARNOVEL_TEST_DATA_FOUND_(var).path

#define TARNOVEL_QTEST_DATA(var, relative)                                                                             \
    const ::test_data::Found TARNOVEL_TEST_DATA_FOUND_(var) = ::test_data::find(relative);                             \
    if (!TARNOVEL_TEST_DATA_FOUND_(var)) {                                                                             \
        ::test_data::note_missing(                                                                                     \
            ::test_data::qtest_name(QTest::currentAppName(), QTest::currentTestFunction(), QTest::currentDataTag()),   \
            TARNOVEL_TEST_DATA_FOUND_(var));                                                                           \
        if (::test_data::required()) {                                                                                 \
            QFAIL(TARNOVEL_TEST_DATA_FOUND_(var).missing.c_str());                                                     \
        }                                                                                                              \
        QSKIP(TARNOVEL_TEST_DATA_FOUND_(var).missing.c_str());                                                         \
    }                                                                                                                  \
    const QString var = QString::fromStdString(TARNOVEL_TEST_DATA_FOUND_(var).path)
