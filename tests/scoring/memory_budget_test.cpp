// The memory budget: TARNOVEL_MEMORY_BUDGET_MB when it is a positive number of MiB, otherwise
// half of the physical memory, at most 1 GiB.
#include "scoring/memory_budget.h"

#include <QByteArray>
#include <QtGlobal>
#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t mib = std::uint64_t(1) << 20;

TEST(DefaultMemoryBudget, HalfOfThePhysicalMemoryAtMostOneGibibyte)
{
    EXPECT_EQ(scoring::default_memory_budget(std::uint64_t(16) << 30), 1024 * mib);
    EXPECT_EQ(scoring::default_memory_budget(std::uint64_t(2) << 30), 1024 * mib);
    EXPECT_EQ(scoring::default_memory_budget(std::uint64_t(1) << 30), 512 * mib);
    EXPECT_EQ(scoring::default_memory_budget(256 * mib), 128 * mib);
    EXPECT_EQ(scoring::default_memory_budget(0), 1024 * mib); // the system does not say
}

struct Setting
{
    const char* name;
    const char* value;   // nullptr: unset
    std::uint64_t bytes; // 0: the machine's default
};

// Test names and failure messages show the case, not the struct's bytes.
void PrintTo(const Setting& c, std::ostream* os)
{
    *os << c.name;
}

class MemoryBudgetSetting : public ::testing::TestWithParam<Setting>
{
protected:
    void TearDown() override { qunsetenv("TARNOVEL_MEMORY_BUDGET_MB"); }
};

TEST_P(MemoryBudgetSetting, GivesTheBudget)
{
    qunsetenv("TARNOVEL_MEMORY_BUDGET_MB");
    const std::uint64_t machine = scoring::memory_budget_bytes();
    EXPECT_GT(machine, 0u);
    EXPECT_LE(machine, 1024 * mib);
    if (GetParam().value != nullptr) {
        qputenv("TARNOVEL_MEMORY_BUDGET_MB", GetParam().value);
    }
    EXPECT_EQ(scoring::memory_budget_bytes(), GetParam().bytes != 0 ? GetParam().bytes : machine);
}

INSTANTIATE_TEST_SUITE_P(Values, MemoryBudgetSetting,
                         ::testing::Values(Setting{"unset", nullptr, 0}, Setting{"256", "256", 256 * mib},
                                           Setting{"above_the_default", "4096", 4096 * mib},
                                           Setting{"spaces_around", " 64 ", 64 * mib}, Setting{"zero", "0", 0},
                                           Setting{"negative", "-5", 0}, Setting{"not_a_number", "lots", 0},
                                           Setting{"fraction", "1.5", 0}),
                         [](const ::testing::TestParamInfo<Setting>& param_info) {
                             return std::string(param_info.param.name);
                         });

} // namespace
