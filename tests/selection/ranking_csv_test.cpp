// CSV cells as a spreadsheet reads them: quoted where RFC 4180 asks, and never run as a formula.
#include "selection/ranking_csv.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct CellCase
{
    const char* name;
    // Input and expected output are both UTF-8.
    const char* cell;
    const char* written;
};

// Cases print as their names in the test list.
void PrintTo(const CellCase& c, std::ostream* out)
{
    *out << c.name;
}

class CellTest : public testing::TestWithParam<CellCase>
{
};

TEST_P(CellTest, IsWrittenSafely)
{
    EXPECT_EQ(csv_field(QString::fromUtf8(GetParam().cell)).toStdString(), GetParam().written);
}

// A leading =, +, -, @, tab or carriage return gets an apostrophe in front, unless the whole cell
// is a number: -0.5 stays bare while -2+3.jpg becomes '-2+3.jpg. The apostrophe goes inside the
// quotes when a cell needs both, as with the carriage return or the formula with a comma. A tab
// alone asks for no quotes, and an equals sign further in is harmless to the cell's first
// character.
INSTANTIATE_TEST_SUITE_P(
    Cells, CellTest,
    testing::Values(CellCase{"plain", "portrait.jpg", "portrait.jpg"}, CellCase{"chinese", "人像.jpg", "人像.jpg"},
                    CellCase{"comma", "a,b.jpg", "\"a,b.jpg\""},
                    CellCase{"quote", "say \"cheese\".jpg", "\"say \"\"cheese\"\".jpg\""},
                    CellCase{"equals", "=1+2.jpg", "'=1+2.jpg"}, CellCase{"plus", "+cmd.jpg", "'+cmd.jpg"},
                    CellCase{"minus", "-2+3.jpg", "'-2+3.jpg"}, CellCase{"at", "@SUM(A1).jpg", "'@SUM(A1).jpg"},
                    CellCase{"tab", "\t=1.jpg", "'\t=1.jpg"}, CellCase{"carriage_return", "\r=1.jpg", "\"'\r=1.jpg\""},
                    CellCase{"formula_with_comma", "=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
                    CellCase{"equals_inside", "a=b.jpg", "a=b.jpg"}, CellCase{"score", "3.1416", "3.1416"},
                    CellCase{"negative_number", "-0.5", "-0.5"}, CellCase{"signed_exponent", "+1e-05", "+1e-05"},
                    CellCase{"empty", "", ""}),
    [](const testing::TestParamInfo<CellCase>& param_info) { return std::string(param_info.param.name); });

TEST(RankingCsv, AFileNameThatReadsAsAFormulaIsText)
{
    const RankedList ranked{{QStringLiteral("=cmd.jpg"), 2.5}, {QStringLiteral("b.jpg"), 1.0}};
    // The apostrophe belongs to the name cell alone; rank and score remain plain numbers that a
    // spreadsheet can sort.
    EXPECT_EQ(ranking_csv(ranked).toStdString(), "rank,file_name,score\r\n1,'=cmd.jpg,2.5\r\n2,b.jpg,1.0\r\n");
}

} // namespace
