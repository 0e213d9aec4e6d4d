// Tensor views and block copies: channel ranges that share a buffer, and the strided copy
// behind Concat, Slice, Crop and Permute compared with a plain element loop.
#include "nn/layers/tensor_view.h"
#include "nn/mat.h"

#include "layer_test_util.h"

#include <gtest/gtest.h>

#include <vector>

using layer_test::iota_tensor;
using layer_test::values;

namespace {

// Sizes run innermost axis first, so the last entry of shape is the axis that gets cut. In each
// case view_shape equals shape with that entry replaced by count.
struct RangeCase
{
    const char* name;
    std::vector<int> shape; // w[, h[, d, ]c]
    int first;
    int count;
    std::vector<int> view_shape;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name for a failing
// parameter.
void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class OuterRange : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P(OuterRange, SharesTheBufferAndHoldsTheRightValues)
{
    const RangeCase& c = GetParam();
    const nn::Mat m = iota_tensor(c.shape);
    const nn::Mat v = m.outer_range(c.first, c.count);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(layer_test::shape(v), c.view_shape);
    // Elements in one step of the outermost axis. For {3, 3, 5} that is 45 / 5 = 9, so first 1 and
    // count 3 expect elements 9 to 35 of the flattened tensor. This needs total() to leave out the
    // gaps between channels.
    const size_t per_outer = m.total() / size_t(m.dims >= 3 ? m.c : m.dims == 2 ? m.h : m.w);
    const std::vector<float> all = values(m);
    const std::vector<float> want(all.begin() + long(per_outer) * c.first,
                                  all.begin() + long(per_outer) * (c.first + c.count));
    EXPECT_EQ(values(v), want);
    // Equal values alone would also pass for a copy, so the start address is compared too.
    // channel() and row() locate it, since per_outer ignores channel gaps.
    const float* expected_start = m.dims >= 3 ? m.channel(c.first) : m.dims == 2 ? m.row(c.first) : m.data() + c.first;
    EXPECT_EQ(v.data(), expected_start) << "a view, not a copy";
    EXPECT_EQ(values(v.clone()), want);
}

// "last_channel" and "elements" end exactly at the tensor's edge (2 + 1 = 3, 3 + 7 = 10), the
// largest range that must still be accepted.
INSTANTIATE_TEST_SUITE_P(Shapes, OuterRange,
                         ::testing::Values(RangeCase{"channels_with_gaps", {3, 3, 5}, 1, 3, {3, 3, 3}},
                                           RangeCase{"last_channel", {4, 2, 3}, 2, 1, {4, 2, 1}},
                                           RangeCase{"channels_of_4d", {2, 3, 2, 4}, 2, 2, {2, 3, 2, 2}},
                                           RangeCase{"rows", {5, 4}, 1, 2, {5, 2}},
                                           RangeCase{"elements", {10}, 3, 7, {7}}),
                         [](const ::testing::TestParamInfo<RangeCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// A bad range is reported as an empty Mat. With 4 channels, first 3 and count 2 would end at 5,
// one past the end.
TEST(OuterRange, RefusesRangesThatDoNotFit)
{
    const nn::Mat m = iota_tensor({2, 2, 4});
    EXPECT_TRUE(m.outer_range(-1, 2).empty());
    EXPECT_TRUE(m.outer_range(3, 2).empty());
    EXPECT_TRUE(m.outer_range(0, 0).empty());
    EXPECT_TRUE(m.outer_range(0, 5).empty());
    EXPECT_TRUE(nn::Mat().outer_range(0, 1).empty());
}

TEST(OuterRange, KeepsTheBufferAliveAfterTheTensorGoes)
{
    nn::Mat v;
    {
        // m is destroyed at the closing brace, so from there only v can keep the buffer alive.
        // Channels hold 3 elements, so channel 2 starts at value 6.
        const nn::Mat m = iota_tensor({3, 1, 4});
        v = m.outer_range(2, 2);
    }
    EXPECT_EQ(values(v), (std::vector<float>{6, 7, 8, 9, 10, 11}));
    // Flattening has to give consecutive values even if the channels are padded apart in the
    // buffer.
    const nn::Mat flat = v.reshape(6);
    EXPECT_EQ(values(flat), (std::vector<float>{6, 7, 8, 9, 10, 11}));
}

// copy_block against the obvious four nested loops, for layouts where axes merge, where they do
// not (channel gaps, transposes), and on one and several threads (the large cases split).
struct CopyCase
{
    const char* name;
    std::vector<int> size;      // 4 axes, outer first
    // Axes of size one are never stepped along, so their stride can be 0.
    std::vector<size_t> ss, ds; // element strides
};

void PrintTo(const CopyCase& c, std::ostream* os)
{
    *os << c.name;
}

class CopyBlock : public ::testing::TestWithParam<std::tuple<CopyCase, int>>
{
};

// Length of the smallest buffer that reaches the last element. For "channel_gaps": 23 * 52 + 6 * 7
// + 6 * 1 + 1 = 1245, with no padding after the last channel. Every size must be at least 1,
// because 0 - 1 would wrap around in size_t.
size_t span(const std::vector<int>& size, const std::vector<size_t>& stride)
{
    size_t last = 0;
    for (int i = 0; i < 4; i++)
        last += size_t(size[i] - 1) * stride[i];
    return last + 1;
}

TEST_P(CopyBlock, MatchesAnElementLoop)
{
    const CopyCase& c = std::get<0>(GetParam());
    nn::Option opt;
    opt.num_threads = std::get<1>(GetParam());
    // Each element holds its own index, so a misplaced one shows up. The largest buffer has 300000
    // elements, which float still represents exactly.
    std::vector<float> src(span(c.size, c.ss));
    for (size_t i = 0; i < src.size(); i++)
        src[i] = float(i);
    // No source value is negative, so -1 marks untouched targets and the final comparison also
    // catches writes into the gaps.
    std::vector<float> got(span(c.size, c.ds), -1.f), want(got);
    for (int a = 0; a < c.size[0]; a++)
        for (int b = 0; b < c.size[1]; b++)
            for (int y = 0; y < c.size[2]; y++)
                for (int x = 0; x < c.size[3]; x++)
                    want[a * c.ds[0] + b * c.ds[1] + y * c.ds[2] + x * c.ds[3]] =
                        src[a * c.ss[0] + b * c.ss[1] + y * c.ss[2] + x * c.ss[3]];
    nn::copy_block(src.data(), c.ss.data(), got.data(), c.ds.data(), c.size.data(), opt);
    EXPECT_EQ(got, want);
}

// "gap_only_in_target" has dense source channels (7 * 7 = 49) but target channels 52 apart, so
// axes may merge only when both sides are contiguous. "transposed" steps 128 elements in the
// source along its innermost axis.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CopyBlock,
    ::testing::Combine(
        ::testing::Values(CopyCase{"dense_channels_merge", {1, 48, 28, 28}, {0, 784, 28, 1}, {0, 784, 28, 1}},
                          CopyCase{"channel_gaps", {1, 24, 7, 7}, {0, 52, 7, 1}, {0, 52, 7, 1}},
                          CopyCase{"gap_only_in_target", {1, 6, 7, 7}, {0, 49, 7, 1}, {0, 52, 7, 1}},
                          CopyCase{"rows_of_a_wider_tensor", {2, 3, 5, 4}, {120, 40, 8, 1}, {60, 20, 4, 1}},
                          CopyCase{"transposed", {1, 16, 128, 129}, {0, 16512, 1, 128}, {0, 16512, 129, 1}},
                          CopyCase{"single_long_run", {1, 1, 1, 300000}, {0, 0, 0, 1}, {0, 0, 0, 1}},
                          CopyCase{"size_one_axes", {1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}}),
        ::testing::Values(1, 4)),
    [](const ::testing::TestParamInfo<std::tuple<CopyCase, int>>& param_info) {
        // The thread count keeps names unique, as each layout runs twice.
        return std::string(std::get<0>(param_info.param).name) + "_" + std::to_string(std::get<1>(param_info.param)) +
               "_threads";
    });

} // namespace
