// The words of the message area and the ranked list, shared by the window and the batch tool.
#include "selection/message_lines.h"
#include "selection/ranking_csv.h"

#include <gtest/gtest.h>

namespace {

// Compares whole returned strings, so a change of one character in the wording, the separators or
// the line ends fails a test. The scores in result_line, ranking_row, copied_line and ranking_csv
// are expected in the same form: rounded to four decimals, with trailing zeros dropped but one
// decimal kept. The tests share no state and can run in any order.
TEST(MessageLines, ResultLineWritesTheScoreText)
{
    EXPECT_EQ(result_line(QStringLiteral("a.jpg"), 3.14159), QStringLiteral("a.jpg: 3.1416分"));
    EXPECT_EQ(result_line(QStringLiteral("b.jpg"), 0.0), QStringLiteral("b.jpg: 0.0分"));
}

// A negative score marks a text that is a message already, so result_line returns it untouched.
// The second check shows that this holds for -0.5 too, not just for -1.
TEST(MessageLines, NegativeScoreShowsTheTextAlone)
{
    const QString message = QStringLiteral("后缀必须在['jpg', 'jpeg', 'jpe', 'png', 'bmp']中，x.gif读取失败!");
    EXPECT_EQ(result_line(message, -1.0), message);
    EXPECT_EQ(result_line(QStringLiteral("c.jpg"), -0.5), QStringLiteral("c.jpg"));
}

TEST(MessageLines, FixedTexts)
{
    EXPECT_EQ(copying_line(), QStringLiteral("筛选图片复制中..."));
    EXPECT_EQ(finished_line(), QStringLiteral("已完成!"));
    EXPECT_EQ(ranking_header(), QStringLiteral("分数\t文件名"));
    EXPECT_EQ(ranking_row(ScoreEntry{QStringLiteral("a.jpg"), 3.0}), QStringLiteral("3.0\ta.jpg"));
}

TEST(MessageLines, CopiedLineIsTheDesignedText)
{
    EXPECT_EQ(copied_line(ScoreEntry{QStringLiteral("a.jpg"), 4.2}, 2, QStringLiteral("out/")),
              QStringLiteral("图片a.jpg分数为4.2分，排名第2，已复制到目录out/"));
}

// QString::arg replaces place markers in the text it is called on, so filling in one value at a
// time would treat the "%1" inside a file name as a marker. These names fail if the lines are
// built that way.
TEST(MessageLines, NamesWithPercentSignsAreKeptLiterally)
{
    EXPECT_EQ(result_line(QStringLiteral("%1%2.jpg"), 1.0), QStringLiteral("%1%2.jpg: 1.0分"));
    EXPECT_EQ(copied_line(ScoreEntry{QStringLiteral("%2.jpg"), 1.0}, 1, QStringLiteral("%1")),
              QStringLiteral("图片%2.jpg分数为1.0分，排名第1，已复制到目录%1"));
}

TEST(RankingCsv, HeaderRowsAndRfc4180Quoting)
{
    // The third name needs its quotes doubled inside a quoted field, the second needs quoting for
    // its comma alone, and 0.00004 rounds to zero at four decimals and is written as 0.0.
    const RankedList ranked{
        ScoreEntry{QStringLiteral("plain.jpg"), 4.0}, ScoreEntry{QStringLiteral("a,b.jpg"), 3.14159},
        ScoreEntry{QStringLiteral("say \"hi\".jpg"), 2.5}, ScoreEntry{QStringLiteral("照片.jpg"), 0.00004}};
    EXPECT_EQ(QString::fromUtf8(ranking_csv(ranked)), QStringLiteral("rank,file_name,score\r\n"
                                                                     "1,plain.jpg,4.0\r\n"
                                                                     "2,\"a,b.jpg\",3.1416\r\n"
                                                                     "3,\"say \"\"hi\"\".jpg\",2.5\r\n"
                                                                     "4,照片.jpg,0.0\r\n"));
    EXPECT_EQ(csv_field(QStringLiteral("line\nbreak")), QStringLiteral("\"line\nbreak\""));
}

} // namespace
