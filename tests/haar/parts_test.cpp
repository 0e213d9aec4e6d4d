// The detector's parts against the facts they must reproduce: the cascade as loaded, the scale
// schedule and stripe rule, the exact resize, and the variance threshold.
#include "haar/cascade.h"
#include "haar/isa.h"
#include "haar/resize.h"
#include "haar/scale_plan.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks the building blocks of the detector one by one, so that a difference from OpenCV can be
// traced to a single part. The loaded cascade is held against known counts, and the scale plan
// against known numbers of scales, windows and dropped rows. The resize is compared pixel by pixel
// with cv::resize, and the integer variance threshold with the floating-point test it replaces.
// Only the cascade test needs the cascade file; the photo and the seeded noise images serve the
// resize.
TEST(HaarCascade, LoadsTheFrontalFaceCascadeWithItsShapesAndExactSums)
{
    const std::string path = haar_test::cascade_path();
    if (!haar_test::exists(path)) {
        GTEST_SKIP() << "no cascade at " << path;
    }
    haar::Cascade cascade;
    std::string message;
    ASSERT_EQ(haar::load_cascade(path, cascade, message), haar::LoadResult::exact) << message;
    ASSERT_EQ(cascade.stages.size(), 22u);
    int stumps = 0, kinds[haar::feature_kind_count] = {};
    std::vector<int> fixed;
    for (size_t i = 0; i < cascade.stages.size(); ++i) {
        const haar::Stage& stage = cascade.stages[i];
        stumps += int(stage.stumps.size());
        for (int k = 0; k < haar::feature_kind_count; ++k) {
            kinds[k] += stage.kind_count[k];
        }
        if (stage.fixed_point) {
            fixed.push_back(int(i));
        }
    }
    // The kinds below add up to the same number, 715 + 1060 + 360 = 2135, so no stump is missed or
    // counted under two kinds.
    EXPECT_EQ(stumps, 2135);
    EXPECT_EQ(kinds[0], 715);            // (-1, 2)
    EXPECT_EQ(kinds[1], 1060);           // (-1, 3)
    EXPECT_EQ(kinds[2] + kinds[3], 360); // (-1, 2, 2), both diagonals
    // Stage 13 follows a gap, so the flag has to be read per stage and not as a leading run of
    // stages.
    EXPECT_EQ(fixed, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 13}));
    // The file's first stage threshold, minus 1e-5 in float.
    EXPECT_EQ(cascade.stages[0].threshold, float(8.2268941402435303e-01) - 1e-5f);
}

long window_count(const std::vector<haar::ScaleLevel>& levels)
{
    long total = 0;
    for (const haar::ScaleLevel& l : levels) {
        // Widened before multiplying, so that the product is not formed in int.
        total += long(l.positions) * l.rows;
    }
    return total;
}

int levels_with_dropped_rows(const std::vector<haar::ScaleLevel>& levels)
{
    int n = 0;
    for (const haar::ScaleLevel& l : levels) {
        // A window 20 high fits at height + 1 - 20 rows, for example one row at height 20. A
        // smaller row_limit means rows were dropped; the level counts once, however many they are.
        n += l.row_limit < l.height + 1 - 20 ? 1 : 0;
    }
    return n;
}

TEST(HaarScalePlan, TwentyFourMegapixelsHave56ScalesAndNoDroppedRow)
{
    const auto levels = haar::plan_scales(6000, 4000, 20, 1.1);
    // 4000 / 20 = 200 is the largest usable scale. 1.1^55 is about 189 and 1.1^56 about 208, so
    // exponents 0 to 55 remain, which makes 56.
    ASSERT_EQ(levels.size(), 56u);
    int step2 = 0;
    for (const haar::ScaleLevel& l : levels) {
        step2 += l.step == 2 ? 1 : 0;
    }
    // Step 2 belongs to scales below 2: 1.1^7 is about 1.95 and 1.1^8 about 2.14, which leaves
    // exponents 0 to 7.
    EXPECT_EQ(step2, 8);
    EXPECT_EQ(levels_with_dropped_rows(levels), 0);
    EXPECT_NEAR(double(window_count(levels)), 55.9e6, 0.05e6);
    EXPECT_EQ(levels[0].width, 6000);
    EXPECT_EQ(levels[0].window, 20);
}

TEST(HaarScalePlan, StripeRuleDropsTheLastRowWhereItShould)
{
    EXPECT_EQ(levels_with_dropped_rows(haar::plan_scales(500, 334, 20, 1.1)), 1);
    // 334 / 20 = 16.7 lies between 1.1^29, about 15.9, and 1.1^30, about 17.4, hence 30 scales.
    EXPECT_EQ(haar::plan_scales(500, 334, 20, 1.1).size(), 30u);
    // At most 51 pixels wide there is one stripe: an odd working height 2q + 1 with q >= 1 at
    // step 2 loses its last row.
    for (int h = 40; h <= 47; ++h) {
        for (const haar::ScaleLevel& l : haar::plan_scales(40, h, 20, 1.1)) {
            const int range = l.height + 1 - 20;
            // Height 40 at step 2 has range 21: rows 0 to 18 are scanned and row 20 is lost, so
            // the limit is 20. A range of 1 keeps its only row.
            const bool drops = l.step == 2 && range % 2 == 1 && range >= 3;
            EXPECT_EQ(l.row_limit, drops ? range - 1 : range) << "40x" << h << " scale " << l.scale;
        }
    }
    // At scale 1 a height of 45 gives range 26, which is even, so the dropped rows come from
    // smaller levels.
    EXPECT_GE(levels_with_dropped_rows(haar::plan_scales(40, 45, 20, 1.1)), 2);
}

TEST(HaarScalePlan, ImagesSmallerThanTheWindowHaveNoScale)
{
    EXPECT_TRUE(haar::plan_scales(19, 30, 20, 1.1).empty());
    EXPECT_TRUE(haar::plan_scales(30, 19, 20, 1.1).empty());
    // The exact window size gives one scale with one position; the next scale would already be
    // smaller than the window.
    ASSERT_EQ(haar::plan_scales(20, 20, 20, 1.1).size(), 1u);
    EXPECT_EQ(haar::plan_scales(20, 20, 20, 1.1)[0].positions, 1);
}

TEST(HaarScalePlan, RoundingIsHalfToEven)
{
    // Rounding halves up would give 3 here, and rounding them away from zero would give -1 for
    // -0.5 below.
    EXPECT_EQ(haar::round_float(2.5f), 2);
    EXPECT_EQ(haar::round_float(3.5f), 4);
    EXPECT_EQ(haar::round_double(-0.5), 0);
}

// The fixed seed gives the same pixels on every run. The upper bound of fill is exclusive, so
// values are 0 to 255.
cv::Mat noise(int w, int h, int seed)
{
    cv::Mat m(h, w, CV_8UC1);
    cv::RNG rng{uint64(seed)};
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// Every scale of the schedule of several sources, plus the 2 x 2 and copy cases, on every build.
TEST(HaarResize, EqualsOpenCVsExactBilinearAtEveryScale)
{
    std::vector<cv::Mat> sources = {noise(101, 77, 1), noise(40, 47, 2), noise(333, 211, 3), noise(21, 640, 4)};
    TARNOVEL_GTEST_DATA(rocket, "photos/rocket.jpg");
    const cv::Mat photo = haar_test::program_grey(rocket);
    ASSERT_FALSE(photo.empty()) << rocket;
    sources.push_back(photo);
    // Each row function is passed in explicitly, so one run covers every build the processor
    // supports, not just the one chosen by default.
    const std::pair<haar::Isa, haar::RowResizer::RowFunction> row_functions[] = {
        {haar::Isa::plain, haar::resize_row_plain},
        {haar::Isa::avx2, haar::resize_row_avx2},
        {haar::Isa::avx512, haar::resize_row_avx512}};
    int pairs = 0;
    for (const cv::Mat& src : sources) {
        std::vector<cv::Size> sizes;
        for (const haar::ScaleLevel& l : haar::plan_scales(src.cols, src.rows, 20, 1.1)) {
            sizes.emplace_back(l.width, l.height);
        }
        sizes.emplace_back(src.cols / 2, src.rows / 2);
        // Keeps the width and changes only the height.
        sizes.emplace_back(src.cols, std::max(1, src.rows - 3));
        for (const cv::Size& size : sizes) {
            cv::Mat expected;
            cv::resize(src, expected, size, 0, 0, cv::INTER_LINEAR_EXACT);
            for (const auto& [isa, row_function] : row_functions) {
                // Calling a row function the processor lacks instructions for would crash the
                // test.
                if (!haar::isa_supported(isa)) {
                    continue;
                }
                const cv::Mat ours = haar::resize_exact(src, size.width, size.height, row_function);
                // NORM_INF is the largest difference of any pixel, so 0 means the images are
                // identical.
                ASSERT_EQ(cv::norm(ours, expected, cv::NORM_INF), 0.0)
                    << haar::isa_name(isa) << ": " << src.cols << "x" << src.rows << " -> " << size.width << "x"
                    << size.height;
            }
            ++pairs;
        }
    }
    // Guards against a plan that returns few or no scales, with which the loops would pass almost
    // without comparing.
    EXPECT_GT(pairs, 50);
}

TEST(HaarResize, HalfSizeIsTheRoundedTwoByTwoMean)
{
    const cv::Mat src = noise(64, 48, 5);
    const haar::ResizePlan plan = haar::plan_resize(64, 48, 32, 24);
    EXPECT_EQ(plan.mode, haar::ResizePlan::Mode::half);
    const cv::Mat ours = haar::resize_exact(src, 32, 24);
    const int sum = src.at<uchar>(0, 0) + src.at<uchar>(0, 1) + src.at<uchar>(1, 0) + src.at<uchar>(1, 1);
    // Adding 2 before the shift rounds halves up: a sum of 10 gives 3, a sum of 9 gives 2.
    EXPECT_EQ(ours.at<uchar>(0, 0), (sum + 2) >> 2);
}

// OpenCV keeps a window when 324 * (float)(1 / sqrt(N)) < 0.1 (in double); the detector tests
// N >= 3240^2 + 1 instead. The test is monotone in N, so the boundary decides everything.
bool opencv_keeps(double n)
{
    // Written as a negation so that NaN is turned away along with zero and negative values, before
    // the root and the division.
    if (!(n > 0)) {
        return false;
    }
    // At N = 3240^2 = 10497600 exact arithmetic gives 324 / 3240 = 0.1, the limit itself, so the
    // rounding to float decides that case.
    const float factor = float(1.0 / std::sqrt(n));
    return 324.0 * double(factor) < 0.1;
}

TEST(HaarVariance, IntegerThresholdIsOpenCVsTest)
{
    EXPECT_FALSE(opencv_keeps(10497600.0));
    EXPECT_TRUE(opencv_keeps(10497601.0));
    // Covers 200000 integers on each side of the boundary, all of which a double holds exactly.
    for (double n = 10497601.0 - 200000; n < 10497601.0 + 200000; n += 1) {
        ASSERT_EQ(opencv_keeps(n), n >= 10497601.0) << n;
    }
}

} // namespace
