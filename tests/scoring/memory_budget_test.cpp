// The memory budget: TARNOVEL_MEMORY_BUDGET_MB when it is a positive number of MiB, otherwise
// half of the physical memory, at most 1 GiB.
#include "scoring/memory_budget.h"
#include "scoring/photo_header.h"

#include <QByteArray>
#include <QtGlobal>
#include <gtest/gtest.h>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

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

// A photo's working memory: file + 4 bytes per pixel + the larger of a turned copy of the
// frame (3 per pixel) and the decoder's coefficient buffers.
TEST(PhotoWorkingBytes, FileFramesAndTheLargerOfATurnedCopyAndTheCoefficients)
{
    // 24 MP (6000 x 4000), a 3 MB file.
    EXPECT_EQ(scoring::photo_working_bytes(3000000, 6000, 4000), 3000000u + 168000000u);
    // Progressive 4:2:0: the coefficients (3 bytes per pixel) take no more than the copy.
    EXPECT_EQ(scoring::photo_working_bytes(3000000, 6000, 4000, 72000000), 3000000u + 168000000u);
    // Progressive 4:4:4: 6 bytes per pixel of coefficients.
    EXPECT_EQ(scoring::photo_working_bytes(3000000, 6000, 4000, 144000000), 3000000u + 96000000u + 144000000u);
    EXPECT_EQ(scoring::photo_working_bytes(0, 0, 0), 0u);
    // Absurd sizes saturate instead of wrapping round to something small.
    const std::uint64_t most = std::uint64_t(std::numeric_limits<std::int64_t>::max() / 4);
    EXPECT_EQ(scoring::photo_working_bytes(0, std::uint64_t(1) << 32, std::uint64_t(1) << 32), most);
    EXPECT_EQ(scoring::photo_working_bytes(~std::uint64_t(0), 10, 10), most);
    EXPECT_EQ(scoring::photo_working_bytes(0, 10, 10, ~std::uint64_t(0)), most);
}

struct CoefficientCase
{
    const char* name;
    int channels;
    bool progressive;
    std::int64_t bytes; // by hand: 8 x 8 blocks per component x 64 coefficients x 2 bytes
};

void PrintTo(const CoefficientCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecoderBuffer : public ::testing::TestWithParam<CoefficientCase>
{
};

// A 64 x 48 picture: 8 x 6 luma blocks; with 4:2:0 chroma (the encoder's default for colour),
// 4 x 3 blocks for each of the two chroma components.
TEST_P(DecoderBuffer, IsTheWholePicturesCoefficientsForAProgressiveJpegOnly)
{
    const CoefficientCase& c = GetParam();
    const cv::Mat picture(48, 64, c.channels == 1 ? CV_8UC1 : CV_8UC3, cv::Scalar(40, 90, 160));
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_PROGRESSIVE, c.progressive ? 1 : 0}));
    const scoring::PhotoHeader header =
        scoring::read_photo_header(QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())), true);
    EXPECT_EQ(header.width, 64);
    EXPECT_EQ(header.height, 48);
    EXPECT_EQ(header.decoder_buffer_bytes, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Jpegs, DecoderBuffer,
                         ::testing::Values(CoefficientCase{"baseline_colour", 3, false, 0},
                                           CoefficientCase{"progressive_colour", 3, true, (48 + 12 + 12) * 128},
                                           CoefficientCase{"progressive_grey", 1, true, 48 * 128}),
                         [](const ::testing::TestParamInfo<CoefficientCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

} // namespace
