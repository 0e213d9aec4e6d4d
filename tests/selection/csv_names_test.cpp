// File names in the CSV as exact as the file system has them: a name that is not valid UTF-8
// comes back from the CSV, byte for byte, to the very file; terminal lines show control
// characters escaped.
#include "files/native_name.h"
#include "selection/ranking_csv.h"
#include "selection/terminal_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ostream>
#include <string>
#include <unistd.h>

namespace {

// The CSV's rows, split at CRLF and at the commas (the names here need no quotes).
std::vector<QList<QByteArray>> rows_of(const QByteArray& csv)
{
    std::vector<QList<QByteArray>> rows;
    for (const QByteArray& line : csv.split('\n')) {
        if (!line.isEmpty()) {
            rows.push_back(line.chopped(1).split(','));
        }
    }
    return rows;
}

TEST(CsvNames, ANameThatIsNotUtf8RoundTripsToTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Latin-1 bytes, as an old camera card or a Windows share may give them.
    const QByteArray bytes("caf\xe9 \xff%41.jpg");
    const QByteArray path = QFile::encodeName(dir.path()) + '/' + bytes;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "photo", 5), 5);
    ::close(fd);

    const RankedList ranked{{QStringLiteral("plain.jpg"), 3.0}, {name_from_native(bytes), 2.0}};
    const auto rows = rows_of(ranking_csv(ranked));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].last(), QByteArray(ranking_csv_bytes_column));
    EXPECT_EQ(rows[0].size(), 4);
    // The readable column shows the bad bytes as U+FFFD; the last one has them exactly.
    EXPECT_EQ(rows[2][1], QByteArray("caf\xef\xbf\xbd \xef\xbf\xbd%41.jpg"));
    EXPECT_EQ(rows[2][3], QByteArray("caf%E9%20%FF%2541.jpg"));
    EXPECT_EQ(QByteArray::fromPercentEncoding(rows[1][3]), QByteArray("plain.jpg"));
    const QByteArray recovered = QByteArray::fromPercentEncoding(rows[2][3]);
    EXPECT_EQ(recovered, bytes);
    const int back = ::open((QFile::encodeName(dir.path()) + '/' + recovered).constData(), O_RDONLY);
    EXPECT_GE(back, 0) << "the CSV's bytes do not name the file";
    if (back >= 0) {
        ::close(back);
    }
}

TEST(CsvNames, NamesThatAreTextKeepTheColumnsAsTheyWere)
{
    const RankedList ranked{{QStringLiteral("人像.jpg"), 3.0}, {QStringLiteral("line\nbreak.jpg"), 2.0}};
    EXPECT_EQ(ranking_csv(ranked).toStdString(),
              "rank,file_name,score\r\n1,人像.jpg,3.0\r\n2,\"line\nbreak.jpg\",2.0\r\n");
}

struct TerminalCase
{
    const char* name;
    const char* line;
    const char* shown;
};

void PrintTo(const TerminalCase& c, std::ostream* out)
{
    *out << c.name;
}

class TerminalTest : public testing::TestWithParam<TerminalCase>
{
};

TEST_P(TerminalTest, ShowsOneLineOfPlainText)
{
    EXPECT_EQ(terminal_text(QString::fromUtf8(GetParam().line)).toStdString(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Lines, TerminalTest,
                         testing::Values(TerminalCase{"plain", "图片a.jpg: 3.5分", "图片a.jpg: 3.5分"},
                                         TerminalCase{"escape_sequence", "\x1b]0;owned\x07\x1b[2J.jpg: 1分",
                                                      "\\x1b]0;owned\\x07\\x1b[2J.jpg: 1分"},
                                         TerminalCase{"newline", "a\nb.jpg: 1分", "a\\x0ab.jpg: 1分"},
                                         TerminalCase{"carriage_return_and_tab", "a\rb\t.jpg", "a\\x0db\\x09.jpg"},
                                         TerminalCase{"delete", "a\x7f.jpg", "a\\x7f.jpg"},
                                         TerminalCase{"c1_csi",
                                                      "a\xc2\x9b"
                                                      "2J.jpg",
                                                      "a\\u009b2J.jpg"},
                                         TerminalCase{"c1_next_line", "a\xc2\x85.jpg", "a\\u0085.jpg"},
                                         TerminalCase{"latin1_letters_stay", "café.jpg", "café.jpg"}),
                         [](const testing::TestParamInfo<TerminalCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(TerminalText, AnUndecodableByteShowsAsTheReplacementCharacter)
{
    EXPECT_EQ(terminal_text(name_from_native(QByteArray("a\x9b"
                                                        "2J.jpg")))
                  .toStdString(),
              "a\xef\xbf\xbd"
              "2J.jpg");
}

} // namespace
