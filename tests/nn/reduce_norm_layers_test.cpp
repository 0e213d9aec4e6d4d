// Reductions and normalisations: Reduction (ops, axes, keepdims, fixbug0), Softmax on each
// axis, LayerNorm's group choice, GroupNorm, InstanceNorm and Normalize.
#include "layer_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

using layer_test::expect_values_near;
using layer_test::iota_tensor;
using layer_test::run_layer;
using layer_test::shape;
using layer_test::tensor;
using layer_test::values;

namespace {

// Runs single reduction and normalisation layers on tiny tensors and compares the result with
// values worked out by hand. Inputs mostly count up from 0, and weights are passed as raw floats
// in the order the layer reads them. Reduction and LayerNorm are driven by tables, the other
// layers by direct calls. Bad settings are checked at two points: load_layer for faults visible in
// the keys alone, run_layer for those that may need the input's shape.
struct ReductionCase
{
    const char* name;
    const char* keys;
    // Shapes are written with w first, so {3, 2, 2} is w=3, h=2, c=2. Axis numbers in the keys run
    // the other way, from the outermost: for this input axis 0 is c, 1 is h and 2 is w.
    std::vector<int> in;
    std::vector<int> out;
    // For example, sum_channels adds 0..5 to 6..11 position by position, giving 0+6 = 6, 1+7 = 8
    // and so on to 16. mean_hw averages each channel: 15/6 = 2.5 and 51/6 = 8.5.
    std::vector<float> expected;
};

void PrintTo(const ReductionCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReductionTable : public ::testing::TestWithParam<ReductionCase>
{
};

TEST_P(ReductionTable, ReducesTheAxes)
{
    const ReductionCase& c = GetParam();
    std::vector<nn::Mat> out;
    nn::Status s = run_layer("Reduction", c.keys, {iota_tensor(c.in)}, out);
    ASSERT_TRUE(s) << s.message();
    // The keepdims rows hold the same values as their partners, so only the shape tells them
    // apart: {3, 2} against {3, 2, 1}.
    EXPECT_EQ(shape(out[0]), c.out);
    expect_values_near(values(out[0]), c.expected);
}

// Input [w=3, h=2, c=2] holding 0..11: (c, h, w) = 6c + 3h + w.
INSTANTIATE_TEST_SUITE_P(
    Table, ReductionTable,
    ::testing::Values(
        ReductionCase{"sum_all", "0=0", {3, 2, 2}, {1}, {66}},
        ReductionCase{"sum_all_keepdims", "0=0 4=1", {3, 2, 2}, {1, 1, 1}, {66}},
        ReductionCase{"sum_channels", "0=0 1=0 -23303=1,0 5=1", {3, 2, 2}, {3, 2}, {6, 8, 10, 12, 14, 16}},
        ReductionCase{
            "sum_channels_keepdims", "0=0 1=0 -23303=1,0 4=1 5=1", {3, 2, 2}, {3, 2, 1}, {6, 8, 10, 12, 14, 16}},
        ReductionCase{"mean_hw_to_1d", "0=3 1=0 -23303=2,1,2 5=1", {3, 2, 2}, {2}, {2.5f, 8.5f}},
        ReductionCase{"mean_hw_keepdims", "0=3 1=0 -23303=2,1,2 4=1 5=1", {3, 2, 2}, {1, 1, 2}, {2.5f, 8.5f}},
        // Reducing h leaves (c, w): a 2-D [w=3, h=2].
        ReductionCase{"max_h", "0=4 1=0 -23303=1,1 5=1", {3, 2, 2}, {3, 2}, {3, 4, 5, 9, 10, 11}},
        ReductionCase{"min_w_negative_axis", "0=5 1=0 -23303=1,-1 5=1", {3, 2, 2}, {2, 2}, {0, 3, 6, 9}},
        ReductionCase{"prod_w", "0=6 1=0 -23303=1,2 4=1 5=1", {3, 2, 1}, {1, 2, 1}, {0, 60}},
        ReductionCase{"sum_abs_with_coeff", "0=1 2=0.5", {2}, {1}, {0.5f}},
        ReductionCase{"sum_square", "0=2", {3}, {1}, {5}}, ReductionCase{"l1", "0=7", {3}, {1}, {3}},
        ReductionCase{"l2", "0=8", {3}, {1}, {2.2360680f}}, ReductionCase{"log_sum", "0=9", {3}, {1}, {1.0986123f}},
        ReductionCase{"log_sum_exp", "0=10", {3}, {1}, {2.4076059f}},
        // 1-D is always reduced over w, whatever the axes say.
        ReductionCase{"1d_ignores_reduce_all", "0=0 1=0 -23303=1,0 5=1", {4}, {1}, {6}},
        // 4-D [w=2, h=1, d=2, c=2]: reduce d and keep it.
        ReductionCase{"4d_depth_keepdims", "0=0 1=0 -23303=1,1 4=1 5=1", {2, 1, 2, 2}, {2, 1, 1, 2}, {2, 4, 10, 12}}));

TEST(Reduction, RefusesAxesWithoutFixbug0AndBadOps)
{
    nn::Net net;
    // The keys name an axis list but lack 5=1, the flag that the table rows with axes carry. The
    // layer must refuse to load and say which flag is missing.
    nn::Status s = layer_test::load_layer(net, "Reduction", "0=0 1=0 -23303=1,0");
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find("fixbug0"), std::string::npos) << s.message();
    // The table uses operations up to 10, so 11 is the first one past them.
    EXPECT_FALSE(layer_test::load_layer(net, "Reduction", "0=11"));
    EXPECT_FALSE(layer_test::load_layer(net, "Reduction", "0=0 4=2"));
    std::vector<nn::Mat> out;
    // Key 1=0 turns off reducing everything, yet no axes are given, so there is nothing to reduce
    // over.
    EXPECT_FALSE(run_layer("Reduction", "0=0 1=0", {iota_tensor({3, 2, 2})}, out));
    // A 3-D input has axes 0 to 2, so axis 3 does not exist.
    EXPECT_FALSE(run_layer("Reduction", "0=0 1=0 -23303=1,3 5=1", {iota_tensor({3, 2, 2})}, out));
}

TEST(Softmax, NormalisesAlongEachAxis)
{
    // [w=2, h=1, c=2] = channels (0, 1) and (2, 3).
    const nn::Mat in = iota_tensor({2, 1, 2});
    const float e1 = 1.f / (1.f + std::exp(-1.f)); // softmax of (0, 1) at 1
    const float e2 = 1.f / (1.f + std::exp(-2.f)); // softmax of (0, 2) at 2
    std::vector<nn::Mat> out;
    // Axis 0 pairs the channels: (0, 2) and (1, 3). Softmax depends only on differences, and both
    // pairs differ by 2, so both give 1 - e2 and e2.
    ASSERT_TRUE(run_layer("Softmax", "0=0 1=1", {in}, out));
    expect_values_near(values(out[0]), {1 - e2, 1 - e2, e2, e2});
    ASSERT_TRUE(run_layer("Softmax", "0=1 1=1", {in}, out)); // h of size 1
    expect_values_near(values(out[0]), {1, 1, 1, 1});
    // Axis 2 is w, which pairs (0, 1) and (2, 3), each 1 apart. Axis -1 below counts from the end
    // and must give the same.
    ASSERT_TRUE(run_layer("Softmax", "0=2 1=1", {in}, out));
    expect_values_near(values(out[0]), {1 - e1, e1, 1 - e1, e1});
    ASSERT_TRUE(run_layer("Softmax", "0=-1 1=1", {in}, out));
    expect_values_near(values(out[0]), {1 - e1, e1, 1 - e1, e1});
    // 2-D: axis 0 runs down the columns.
    ASSERT_TRUE(run_layer("Softmax", "0=0", {tensor({2, 2}, {0, 5, 2, 5})}, out));
    // The columns are (0, 2) and (5, 5), so the first splits by e2 and the second evenly.
    expect_values_near(values(out[0]), {1 - e2, 0.5f, e2, 0.5f});
    // Large values do not overflow.
    ASSERT_TRUE(run_layer("Softmax", "0=0", {tensor({2}, {1000, 1000})}, out));
    // exp(1000) is infinite in float, and infinity divided by infinity would give NaN, so the
    // layer cannot exponentiate the raw values.
    expect_values_near(values(out[0]), {0.5f, 0.5f});
}

TEST(Softmax, RefusesAnAxisWithoutFixbug0)
{
    nn::Net net;
    nn::Status s = layer_test::load_layer(net, "Softmax", "0=1");
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find("fixbug0"), std::string::npos) << s.message();
    // Axis 0 loads without the flag, so the missing key alone is not an error.
    EXPECT_TRUE(layer_test::load_layer(net, "Softmax", "0=0"));
}

// Key 0 is the number of values normalised as one group. gamma and beta have that many entries
// each, so weights is twice as long, or empty where 2=0 turns them off.
struct LayerNormCase
{
    const char* name;
    const char* keys;
    std::vector<int> in;
    std::vector<float> weights; // gamma then beta
    std::vector<float> expected;
};

void PrintTo(const LayerNormCase& c, std::ostream* os)
{
    *os << c.name;
}

class LayerNormGroups : public ::testing::TestWithParam<LayerNormCase>
{
};

TEST_P(LayerNormGroups, NormalisesTheChosenGroup)
{
    const LayerNormCase& c = GetParam();
    std::vector<nn::Mat> out;
    nn::Status s = run_layer("LayerNorm", c.keys, {iota_tensor(c.in)}, out, 1, layer_test::raw_floats(c.weights));
    ASSERT_TRUE(s) << s.message();
    expect_values_near(values(out[0]), c.expected, 1e-4f);
}

// A pair (a, a+1) normalises to (-1, 1) with eps 0; four consecutive values to +-1.3416, +-0.4472.
const float r1 = 1.3416408f, r2 = 0.4472136f;
// The variance divides by the count, not by one less: four consecutive values give (2.25 + 0.25 +
// 0.25 + 2.25) / 4 = 1.25, and 1.5 / sqrt(1.25) = 1.3416. On {2, 2, 2} a size of 2 equals w and
// picks rows, while 4 equals w*h and picks planes. In gamma_beta_by_position the pair (-1, 1)
// becomes -1*2 + 10 = 8 and 1*3 + 20 = 23.
INSTANTIATE_TEST_SUITE_P(
    Table, LayerNormGroups,
    ::testing::Values(
        LayerNormCase{"2d_rows", "0=2 1=0.0", {2, 2}, {1, 1, 0, 0}, {-1, 1, -1, 1}},
        LayerNormCase{"3d_rows_when_size_is_w", "0=2 1=0.0", {2, 2, 2}, {1, 1, 0, 0}, {-1, 1, -1, 1, -1, 1, -1, 1}},
        LayerNormCase{"3d_plane_otherwise",
                      "0=4 1=0.0",
                      {2, 2, 2},
                      {1, 1, 1, 1, 0, 0, 0, 0},
                      {-r1, -r2, r2, r1, -r1, -r2, r2, r1}},
        LayerNormCase{"4d_d_plane", "0=2 1=0.0", {1, 2, 2, 2}, {1, 1, 0, 0}, {-1, 1, -1, 1, -1, 1, -1, 1}},
        LayerNormCase{"4d_whole_channel",
                      "0=4 1=0.0",
                      {1, 2, 2, 2},
                      {1, 1, 1, 1, 0, 0, 0, 0},
                      {-r1, -r2, r2, r1, -r1, -r2, r2, r1}},
        LayerNormCase{"gamma_beta_by_position", "0=2 1=0.0", {2, 1}, {2, 3, 10, 20}, {8, 23}},
        LayerNormCase{"no_affine", "0=2 1=0.0 2=0", {2, 1}, {}, {-1, 1}},
        LayerNormCase{"1d_whole", "0=4 1=0.0 2=0", {4}, {}, {-r1, -r2, r2, r1}}));

TEST(LayerNorm, RefusesAnAffineSizeThatDoesNotFit)
{
    std::vector<nn::Mat> out;
    // The six weights fit an affine size of 3, so only the input reveals the mismatch: 3 is
    // neither w = 2 nor w*h = 4.
    nn::Status s =
        run_layer("LayerNorm", "0=3", {iota_tensor({2, 2, 2})}, out, 1, layer_test::raw_floats({1, 1, 1, 0, 0, 0}));
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find("affine_size"), std::string::npos) << s.message();
    nn::Net net;
    // A size of 0 with the affine part on is refused from the keys alone.
    EXPECT_FALSE(layer_test::load_layer(net, "LayerNorm", "0=0 2=1"));
}

TEST(GroupNorm, StatisticsPerGroupAffinePerChannel)
{
    // 4 channels of 1 value: groups (0, 1) and (2, 3) each normalise to (-1, 1).
    std::vector<nn::Mat> out;
    // After normalising, gamma (1, 2, 3, 4) and beta (0, 0, 0, 10) apply by channel, not by group:
    // -1, 2, -3 and 4 + 10 = 14.
    ASSERT_TRUE(run_layer("GroupNorm", "0=2 1=4 2=0.0", {iota_tensor({1, 1, 4})}, out, 1,
                          layer_test::raw_floats({1, 2, 3, 4, 0, 0, 0, 10})));
    expect_values_near(values(out[0]), {-1, 2, -3, 14}, 1e-4f);
    // The keys declare four channels and the input has six. Six would divide into two groups, so
    // it is the channel count that must be compared.
    EXPECT_FALSE(run_layer("GroupNorm", "0=2 1=4", {iota_tensor({1, 1, 6})}, out, 1,
                           layer_test::raw_floats({1, 1, 1, 1, 0, 0, 0, 0})));
    nn::Net net;
    // Four channels cannot be split into three groups, which the keys already show.
    EXPECT_FALSE(layer_test::load_layer(net, "GroupNorm", "0=3 1=4"));
}

TEST(InstanceNorm, EachChannelOnItsOwn)
{
    std::vector<nn::Mat> out;
    // Both channels, (0, 1) and (2, 3), normalise to (-1, 1). The second is then scaled by 3 and
    // shifted by 1, giving -2 and 4.
    ASSERT_TRUE(
        run_layer("InstanceNorm", "0=2 1=0.0", {iota_tensor({2, 1, 2})}, out, 1, layer_test::raw_floats({1, 3, 0, 1})));
    expect_values_near(values(out[0]), {-1, 1, -2, 4}, 1e-4f);
}

TEST(Normalize, AcrossChannelsPerPosition)
{
    // Position 0 holds (3, 4) over the two channels, position 1 holds (0, 5).
    const nn::Mat in = tensor({2, 1, 2}, {3, 0, 4, 5});
    std::vector<nn::Mat> out;
    ASSERT_TRUE(
        run_layer("Normalize", "0=0 1=1 2=1.000000e-12 3=1 4=1 9=1", {in}, out, 1, layer_test::raw_floats({2.f})));
    // Both positions have norm 5, and one shared scale of 2 applies: 3/5*2 = 1.2, 4/5*2 = 1.6 and
    // 5/5*2 = 2. Values are listed channel by channel, so position 0 fills the first and third
    // places.
    expect_values_near(values(out[0]), {1.2f, 0, 1.6f, 2});
    // Across the whole tensor, per-channel scales: norm sqrt(9 + 16 + 25) = sqrt(50).
    ASSERT_TRUE(run_layer("Normalize", "0=1 1=0 2=0.0 3=2 4=1", {in}, out, 1, layer_test::raw_floats({1.f, 10.f})));
    const float n = std::sqrt(50.f);
    // The second channel's scale of 10 turns its 4 and 5 into 40 and 50 before the shared norm
    // divides them.
    expect_values_near(values(out[0]), {3 / n, 0, 40 / n, 50 / n});
    // Per channel plane.
    ASSERT_TRUE(run_layer("Normalize", "0=1 1=1 2=0.0 3=1 4=0", {in}, out, 1, layer_test::raw_floats({1.f})));
    // Each channel has its own norm here: 3 for (3, 0) and sqrt(16 + 25) for (4, 5).
    expect_values_near(values(out[0]), {1, 0, 4 / std::sqrt(41.f), 5 / std::sqrt(41.f)});
}

} // namespace
