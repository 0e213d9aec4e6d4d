// The score table keeps arrival order like a dict; the ranking is stable, highest first.
#include "selection/score_table.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Reduces a ranking to its names, in order, so that a test can compare the whole order at once.
QStringList names(const RankedList& ranked)
{
    QStringList out;
    for (const ScoreEntry& entry : ranked) {
        out << entry.name;
    }
    return out;
}

TEST(ScoreTable, RecordingANameAgainReplacesItsScoreInPlace)
{
    ScoreTable table;
    table.record(QStringLiteral("a.jpg"), 1.0);
    table.record(QStringLiteral("b.jpg"), 2.0);
    // Recording a.jpg again must change its score from 1.0 to 3.0 without moving it behind b.jpg,
    // because table order later decides ties.
    table.record(QStringLiteral("a.jpg"), 3.0);
    ASSERT_EQ(table.size(), 2);
    EXPECT_EQ(table.entries()[0].name, QStringLiteral("a.jpg"));
    EXPECT_EQ(table.entries()[0].score, 3.0);
    EXPECT_EQ(table.entries()[1].name, QStringLiteral("b.jpg"));
    table.clear();
    EXPECT_TRUE(table.isEmpty());
    // b.jpg was known before the clear. Recording it again has to create a fresh first entry,
    // which would go wrong if clearing dropped the entries but kept a memory of where each name
    // stood.
    table.record(QStringLiteral("b.jpg"), 5.0);
    ASSERT_EQ(table.size(), 1);
    EXPECT_EQ(table.entries()[0].score, 5.0);
}

TEST(RankScores, EqualScoresKeepTheOrderTheyArrivedIn)
{
    ScoreTable table;
    // b.jpg goes in first so that breaking ties by name would fail the test.
    table.record(QStringLiteral("b.jpg"), 4.2);
    table.record(QStringLiteral("a.jpg"), 4.2);
    EXPECT_EQ(names(rank_scores(table)), (QStringList{QStringLiteral("b.jpg"), QStringLiteral("a.jpg")}));
}

TEST(RankScores, HighestFirstWithTiesInTableOrder)
{
    ScoreTable table;
    // Two pairs tie: p1 and p3 at 5.0, p2 and p5 at 3.0. Each pair must come out in index order,
    // giving p1 p3 p2 p5 p0 p4.
    const double scores[] = {1.0, 5.0, 3.0, 5.0, 0.0, 3.0};
    for (int i = 0; i < 6; ++i) {
        table.record(QStringLiteral("p%1.jpg").arg(i), scores[i]);
    }
    EXPECT_EQ(names(rank_scores(table)).join(QLatin1Char(' ')),
              QStringLiteral("p1.jpg p3.jpg p2.jpg p5.jpg p0.jpg p4.jpg"));
}

// Each ordered comparison with NaN is false, so sorting with a bare greater-than breaks the strict
// weak ordering that the standard sorts require. The NaNs are mixed in between the numbers, and
// must end up last in arrival order.
TEST(RankScores, NaNRanksLastWithoutUpsettingTheOthers)
{
    ScoreTable table;
    table.record(QStringLiteral("n1.jpg"), std::numeric_limits<double>::quiet_NaN());
    table.record(QStringLiteral("low.jpg"), 0.5);
    table.record(QStringLiteral("n2.jpg"), std::numeric_limits<double>::quiet_NaN());
    table.record(QStringLiteral("high.jpg"), 9.0);
    EXPECT_EQ(names(rank_scores(table)).join(QLatin1Char(' ')), QStringLiteral("high.jpg low.jpg n1.jpg n2.jpg"));
}

TEST(RankScores, EmptyTableGivesEmptyList)
{
    EXPECT_TRUE(rank_scores(ScoreTable()).isEmpty());
}

struct ScoreRuleCase
{
    const char* name;
    double out;
    bool carries;
};

void PrintTo(const ScoreRuleCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScoreRule : public ::testing::TestWithParam<ScoreRuleCase>
{
};

// The rule the window, the batch tool and the result lines share: below 0 is a message-only
// result, everything else is a score.
TEST_P(ScoreRule, NegativeMeansMessageOnly)
{
    EXPECT_EQ(carries_score(GetParam().out), GetParam().carries);
}

// The edge rows follow from a plain "below zero" comparison. Negative zero equals zero and NaN is
// not less than anything, so both carry a score, while the smallest negative denormal is already a
// message. Testing for "zero or more" instead would flip the NaN row.
INSTANTIATE_TEST_SUITE_P(
    Table, ScoreRule,
    ::testing::Values(ScoreRuleCase{"zero", 0.0, true}, ScoreRuleCase{"negative_zero", -0.0, true},
                      ScoreRuleCase{"positive", 3.14159, true}, ScoreRuleCase{"half_below", -0.5, false},
                      ScoreRuleCase{"message_marker", -1.0, false},
                      ScoreRuleCase{"smallest_negative", -std::numeric_limits<double>::denorm_min(), false},
                      ScoreRuleCase{"infinity", std::numeric_limits<double>::infinity(), true},
                      ScoreRuleCase{"minus_infinity", -std::numeric_limits<double>::infinity(), false},
                      ScoreRuleCase{"nan", std::numeric_limits<double>::quiet_NaN(), true}),
    [](const ::testing::TestParamInfo<ScoreRuleCase>& param_info) { return std::string(param_info.param.name); });

} // namespace
