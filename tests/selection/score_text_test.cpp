// Score text: the rounding on the exact binary value and the shortest fixed-point digits.
#include "files/file_path.h"
#include "selection/score_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct ScoreCase
{
    double score;
    const char* text;
};

// GoogleTest prints a parameter through this operator. The table has no name generator, so its
// tests are numbered and this text is what identifies a failing row.
std::ostream& operator<<(std::ostream& out, const ScoreCase& c)
{
    return out << c.text;
}

class ScoreTextTest : public ::testing::TestWithParam<ScoreCase>
{
};

TEST_P(ScoreTextTest, WritesTheRoundedScore)
{
    EXPECT_EQ(score_text(GetParam().score).toStdString(), GetParam().text);
}

// 0.03125 and 0.09375 are exact in binary and lie on a tie at four decimals, so they go to the
// even digit: 0.0312 and 0.0938. 0.00015 as a double lies just under its tie and gives 0.0001.
// Multiplying by 10000 before rounding can lose that difference, because the product is itself
// rounded. A negative value that rounds to zero keeps its sign, as -0.0.
INSTANTIATE_TEST_SUITE_P(
    Table, ScoreTextTest,
    ::testing::Values(
        // The published cases.
        ScoreCase{3.0, "3.0"}, ScoreCase{3.14159, "3.1416"}, ScoreCase{2.5, "2.5"}, ScoreCase{0.00004, "0.0"},
        ScoreCase{3.700000047683716, "3.7"}, ScoreCase{0.03125, "0.0312"}, ScoreCase{0.09375, "0.0938"},
        ScoreCase{0.00005, "0.0001"}, ScoreCase{1.00005, "1.0001"}, ScoreCase{12345.678, "12345.678"},
        ScoreCase{1e16, "10000000000000000.0"},
        // Doubles just below a tie round down, just above round up.
        ScoreCase{0.00015, "0.0001"}, ScoreCase{2.00025, "2.0002"}, ScoreCase{0.00025, "0.0003"},
        ScoreCase{0.00035, "0.0003"}, ScoreCase{0.99995, "1.0"}, ScoreCase{999999.99995, "999999.9999"},
        // Shortest digits of the rounded double.
        ScoreCase{0.15, "0.15"}, ScoreCase{0.1 + 0.2, "0.3"}, ScoreCase{static_cast<double>(4.2f), "4.2"},
        ScoreCase{123456789012.34567, "123456789012.3457"}, ScoreCase{4503599627370495.5, "4503599627370495.5"},
        ScoreCase{1e22, "10000000000000000000000.0"},
        // Zero, tiny and negative values.
        ScoreCase{0.0, "0.0"}, ScoreCase{1e-320, "0.0"}, ScoreCase{-1.5, "-1.5"}, ScoreCase{-0.00004, "-0.0"}));

TEST(ScoreText, NeverWritesAnExponent)
{
    const QString text = score_text(1e300);
    EXPECT_FALSE(text.contains(QLatin1Char('e')));
    EXPECT_TRUE(text.startsWith(QLatin1String("1000")));
    EXPECT_TRUE(text.endsWith(QLatin1String(".0")));
    // 1e300 has 301 digits before the point, and ".0" adds two characters.
    EXPECT_EQ(text.size(), 303);
}

// These values have no digits to round, so they come out as bare words without a ".0" ending.
TEST(ScoreText, NamesValuesThatAreNoNumber)
{
    EXPECT_EQ(score_text(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("nan"));
    EXPECT_EQ(score_text(std::numeric_limits<double>::infinity()), QStringLiteral("inf"));
    EXPECT_EQ(score_text(-std::numeric_limits<double>::infinity()), QStringLiteral("-inf"));
}

struct JoinCase
{
    const char* folder;
    const char* name;
    const char* path;
};

// As with the score cases, this prints the row in a failure message, since these tests carry
// numbers instead of names.
std::ostream& operator<<(std::ostream& out, const JoinCase& c)
{
    return out << c.path;
}

class JoinPathTest : public ::testing::TestWithParam<JoinCase>
{
};

TEST_P(JoinPathTest, PutsOneSeparatorBetween)
{
    EXPECT_EQ(join_path(QString::fromUtf8(GetParam().folder), QString::fromUtf8(GetParam().name)).toStdString(),
              GetParam().path);
}

// A folder that already ends in a slash, the root included, gets no second one. An empty folder
// adds no slash at all, because "/a.jpg" would point at the root instead of the current folder.
INSTANTIATE_TEST_SUITE_P(Table, JoinPathTest,
                         ::testing::Values(JoinCase{"photos", "a.jpg", "photos/a.jpg"},
                                           JoinCase{"photos/", "a.jpg", "photos/a.jpg"},
                                           JoinCase{"/", "a.jpg", "/a.jpg"},
                                           JoinCase{"照片", "张三.jpg", "照片/张三.jpg"},
                                           JoinCase{"", "a.jpg", "a.jpg"}));

} // namespace
