// Tests of the convolution-like layers: small hand-computed cases for the padding modes,
// dilation, groups, output padding and the pooling modes, and tables comparing every kernel
// path (im2col, 1x1, depthwise, Winograd, grouped; one and several threads) with a direct
// evaluation of the formula.
#include "layer_test_util.h"
#include "nn/ops/cpu_dispatch.h"
#include "tests/nn/float_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using nn_test::bits_of;

using layer_test::iota_tensor;
using layer_test::raw_floats;
using layer_test::run_layer;
using layer_test::shape;
using layer_test::tensor;
using layer_test::values;

// A tagged float32 array (tag 0) followed by raw float32 arrays.
std::vector<uint8_t> weights(const std::vector<float>& tagged, const std::vector<float>& raw = {})
{
    nn_test::Bytes b;
    // The tag goes before the first array and nowhere else, so a bias passed as raw follows the
    // weights with no word between. Layers that store several tagged arrays, such as Gemm and
    // MultiHeadAttention below, build their bytes by hand instead.
    b.u32(0);
    for (float f : tagged)
        b.f32(f);
    for (float f : raw)
        b.f32(f);
    return b.data;
}

// A fixed seed makes a call repeatable within one standard library. The normal distribution's
// algorithm is left to the library, so the numbers may differ elsewhere; tests must therefore
// compute their expected values from the returned vector, not from stored constants. Callers pass
// different seeds for input, weights and bias, because equal seeds would make one array a prefix
// of another.
std::vector<float> random_values(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal;
    std::vector<float> v(n);
    for (float& x : v)
        x = normal(rng);
    return v;
}

// The tolerance is absolute, not relative to the values, so a caller with large outputs has to
// scale it itself.
void expect_values(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance = 1e-5f)
{
    // A fatal assertion leaves only this helper, not the test that called it. It is needed before
    // the loop, which indexes expected by the size of actual.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); i++)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "at " << i;
}

// Runs a one-input layer and returns its only output; fails the test on an error.
nn::Mat run1(const std::string& type, const std::string& keys, const nn::Mat& input,
             const std::vector<uint8_t>& bin = {}, int threads = 1)
{
    std::vector<nn::Mat> out;
    nn::Status s = run_layer(type, keys, {input}, out, 1, bin, threads);
    // EXPECT is used because ASSERT macros cannot return from a function that has a result. After
    // an error the caller gets an empty Mat, so a test that would read elements or loop over its
    // size has to check for that first.
    EXPECT_TRUE(s) << s.message();
    return s ? out[0] : nn::Mat();
}

std::string error_of(const std::string& type, const std::string& keys, const std::vector<nn::Mat>& inputs,
                     const std::vector<uint8_t>& bin = {})
{
    // A layer that runs gives an empty string. The callers search for a non-empty fragment, so an
    // unexpected success fails their check as well.
    std::vector<nn::Mat> out;
    nn::Status s = run_layer(type, keys, inputs, out, 1, bin);
    return s ? std::string() : s.message();
}

// ---------------------------------------------------------------- Convolution: hand-computed

TEST(ConvolutionLayer, SameUpperPutsTheSmallerHalfBefore)
{
    // 3-wide window, stride 2 over [1 2 3 4]: one padding cell in total.
    const nn::Mat x = tensor({4, 1, 1}, {1, 2, 3, 4});
    const auto ones = weights({1, 1, 1});
    // Two outputs at stride 2 need (2 - 1) * 2 + 3 = 5 cells and the input has 4. With -233 the
    // zero goes after: 1+2+3 = 6 and 3+4+0 = 7.
    expect_values(values(run1("Convolution", "0=1 1=3 11=1 3=2 13=1 4=-233 6=3", x, ones)), {6, 7});
    // With -234 the same zero goes before the row: 0+1+2 = 3 and 2+3+4 = 9.
    expect_values(values(run1("Convolution", "0=1 1=3 11=1 3=2 13=1 4=-234 6=3", x, ones)), {3, 9});
}

TEST(ConvolutionLayer, PadValueFillsThePadding)
{
    const nn::Mat x = tensor({4, 1, 1}, {1, 2, 3, 4});
    // Key 4 pads both ends of the row by one cell, and 14=0 keeps the one-row height unpadded. The
    // edge windows take in the value 10 of key 18: 10+1+2 = 13 and 3+4+10 = 17, while the inner
    // ones stay 6 and 9.
    const nn::Mat y = run1("Convolution", "0=1 1=3 11=1 4=1 14=0 18=10.0 6=3", x, weights({1, 1, 1}));
    EXPECT_EQ(shape(y), (std::vector<int>{4, 1, 1}));
    expect_values(values(y), {13, 6, 9, 17});
}

TEST(ConvolutionLayer, DilationSpreadsTheKernel)
{
    const nn::Mat x = tensor({5, 1, 1}, {1, 2, 3, 4, 5});
    // With dilation 2 the three taps span 2 * (3 - 1) + 1 = 5 cells, so there is one position, and
    // it sums 1+3+5.
    expect_values(values(run1("Convolution", "0=1 1=3 11=1 2=2 12=1 6=3", x, weights({1, 1, 1}))), {9});
}

TEST(ConvolutionLayer, BiasAndFusedActivations)
{
    const nn::Mat x = tensor({3, 1, 1}, {-2, 0.5f, 9});
    const auto w = weights({1}, {-1.f});
    // A 1x1 kernel of weight 1 with bias -1 leaves x - 1, which makes the activation in the
    // following lines easy to read off. The bias is added first: the middle value 0.5 becomes -0.5
    // and is then cut or scaled as a negative.
    expect_values(values(run1("Convolution", "0=1 1=1 5=1 6=1", x, w)), {-3, -0.5f, 8});
    expect_values(values(run1("Convolution", "0=1 1=1 5=1 6=1 9=1", x, w)), {0, 0, 8});
    // The array key starts with its element count: one value, the slope 0.1, here, and two values,
    // the lower and upper bound, for the clip below.
    expect_values(values(run1("Convolution", "0=1 1=1 5=1 6=1 9=2 -23310=1,0.1", x, w)), {-0.3f, -0.05f, 8});
    expect_values(values(run1("Convolution", "0=1 1=1 5=1 6=1 9=3 -23310=2,0.0,6.0", x, w)), {0, 0, 6});
}

TEST(ConvolutionLayer, OneDimensionalInputIsAnInnerProduct)
{
    const nn::Mat x = tensor({3}, {1, 2, 3});
    // Six weights over two outputs make rows of three, one per output: (1,0,0) gives 1 + 0.5 and
    // (1,1,1) gives 6 + 0. The result is one-dimensional too.
    const nn::Mat y = run1("Convolution", "0=2 1=1 5=1 6=6", x, weights({1, 0, 0, 1, 1, 1}, {0.5f, 0}));
    EXPECT_EQ(shape(y), (std::vector<int>{2}));
    expect_values(values(y), {1.5f, 6});
}

TEST(ConvolutionLayer, GroupsSeeOnlyTheirChannels)
{
    // Two groups of two input channels and one output channel each; all weights 1.
    const nn::Mat x = tensor({1, 1, 4}, {1, 2, 3, 4});
    // Two outputs with two input channels per group need 2 * 2 = 4 weights. Output 0 sums channels
    // 1+2 and output 1 sums 3+4; a layer that ignored the groups would mix them.
    const nn::Mat y = run1("ConvolutionDepthWise", "0=2 1=1 6=4 7=2", x, weights({1, 1, 1, 1}));
    expect_values(values(y), {3, 7});
}

TEST(ConvolutionLayer, DynamicWeightsComeFromInputs)
{
    const nn::Mat x = tensor({3, 1, 1}, {1, 2, 3});
    const nn::Mat w = tensor({2, 1, 1, 1}, {1, -1}); // [kw, kh, in_c, num_output]
    const nn::Mat b = tensor({1}, {10});
    std::vector<nn::Mat> out;
    // No kernel size or weight count is given in the keys, so they have to come from the shape of
    // w. The values 1-2+10 and 2-3+10 are both 9; a kernel applied in reverse order would give 11,
    // so the tap order is tested as well.
    nn::Status s = run_layer("Convolution", "0=1 19=1", {x, w, b}, out);
    ASSERT_TRUE(s) << s.message();
    expect_values(values(out[0]), {9, 9});
}

struct BadKeys
{
    const char* name;
    const char* type;
    const char* keys;
    // A fragment of the expected message, usually the name of the key at fault. It shows that the
    // load was refused for the intended reason and not, for instance, because the weights ran out.
    const char* message_part;
};

void PrintTo(const BadKeys& c, std::ostream* os)
{
    *os << c.name;
}

class ConvolutionBadKeys : public ::testing::TestWithParam<BadKeys>
{
};

TEST_P(ConvolutionBadKeys, LoadIsRefused)
{
    const BadKeys& c = GetParam();
    nn::Net net;
    // Loading alone must fail, with no input given, so a wrong key is reported before any
    // inference. The same 64 zeros serve all the rows, whatever layer they name.
    nn::Status s = layer_test::load_layer(net, c.type, c.keys, 1, 1, weights(std::vector<float>(64, 0.f)));
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find(c.message_part), std::string::npos) << s.message();
}

// The rows break divisibility (35 weights for 4 outputs, 6 outputs in 4 groups, 6 features in 4
// heads), ranges, or sizes. In the Gemm row 2000000000 * 1000 does not fit in 32 bits, so the size
// has to be checked without a wrapping product. Names must stay unique, as they become test names.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvolutionBadKeys,
    ::testing::Values(BadKeys{"negative_num_output", "Convolution", "0=-4 1=3 6=36", "num_output"},
                      BadKeys{"billion_kernel", "Convolution", "0=1 1=1000000000 6=9", "kernel_w"},
                      BadKeys{"weight_size_not_multiple", "Convolution", "0=4 1=3 6=35", "weight_data_size"},
                      BadKeys{"zero_stride", "Convolution", "0=1 1=1 3=0 6=1", "stride_w"},
                      BadKeys{"negative_pad", "Convolution", "0=1 1=1 4=-3 6=1", "pad"},
                      BadKeys{"int8", "Convolution", "0=1 1=1 6=1 8=1", "int8"},
                      BadKeys{"group_not_dividing", "ConvolutionDepthWise", "0=6 1=1 6=24 7=4", "group"},
                      BadKeys{"unknown_activation", "Convolution", "0=1 1=1 6=1 9=42", "activation"},
                      BadKeys{"deconv_output_pad_negative", "Deconvolution", "0=1 1=1 6=1 18=-1", "output_pad_right"},
                      BadKeys{"pooling_type", "Pooling", "0=7 1=2", "pooling_type"},
                      BadKeys{"pooling_zero_kernel", "Pooling", "0=0 1=0", "kernel_w"},
                      BadKeys{"inner_product_not_multiple", "InnerProduct", "0=3 2=10", "weight_data_size"},
                      BadKeys{"inner_product_int8", "InnerProduct", "0=1 2=4 8=1", "int8"},
                      BadKeys{"gemm_huge_stored_a", "Gemm", "4=1 7=2000000000 9=1000", "constantM"},
                      BadKeys{"attention_heads_not_dividing", "MultiHeadAttention", "0=6 1=4 2=36", "num_heads"}),
    [](const ::testing::TestParamInfo<BadKeys>& param_info) { return std::string(param_info.param.name); });

TEST(ConvolutionLayer, WeightsThatDoNotFitTheInputAreAnError)
{
    // The weights are for 2 input channels; the input has 3.
    const std::string e = error_of("Convolution", "0=1 1=1 6=2", {iota_tensor({2, 2, 3})}, weights({1, 1}));
    // Two weights over one output and a 1x1 kernel mean two input channels, a number that can be
    // held against the real channel count only when an input arrives.
    EXPECT_NE(e.find("input channels"), std::string::npos) << e;
}

TEST(ConvolutionLayer, KernelLargerThanTheInputIsAnError)
{
    // Nine weights are correct for one 3x3 kernel, so loading has nothing to object to. What fails
    // is the geometry: the unpadded 2x2 plane has no position for the window.
    const std::string e =
        error_of("Convolution", "0=1 1=3 6=9", {iota_tensor({2, 2, 1})}, weights(std::vector<float>(9, 1.f)));
    EXPECT_NE(e.find("smaller than the kernel"), std::string::npos) << e;
}

// ---------------------------------------------------------------- Convolution: every kernel path

struct ConvCase
{
    const char* name;
    int in_w, in_h, in_c, out_c;
    // One stride and one dilation serve both axes, while the kernel sides and the four pads are
    // separate.
    int kernel_w, kernel_h, stride, dilation;
    int pad_left, pad_right, pad_top, pad_bottom;
    // Must divide both in_c and out_c, since the reference and the weight count use the integer
    // quotients. A value of 1 selects the Convolution layer, others ConvolutionDepthWise,
    // including the grouped row, which is not depthwise.
    int group;
};

void PrintTo(const ConvCase& c, std::ostream* os)
{
    *os << c.name;
}

// y[o][i][j] = bias[o] + sum over the group's channels and the kernel, straight from the formula.
std::vector<float> reference_conv(const ConvCase& c, const std::vector<float>& x, const std::vector<float>& w,
                                  const std::vector<float>& bias, int& out_w, int& out_h)
{
    // The cells a dilated kernel spans: width 5 with dilation 2 covers 2 * 4 + 1 = 9.
    const int ext_w = c.dilation * (c.kernel_w - 1) + 1;
    const int ext_h = c.dilation * (c.kernel_h - 1) + 1;
    // The division drops input that no full window reaches. For depthwise_3x3s2, 30 + 1 + 1 - 3 =
    // 29, and 29 / 2 + 1 = 15 columns.
    out_w = (c.in_w + c.pad_left + c.pad_right - ext_w) / c.stride + 1;
    out_h = (c.in_h + c.pad_top + c.pad_bottom - ext_h) / c.stride + 1;
    const int ic_g = c.in_c / c.group;
    const int oc_g = c.out_c / c.group;
    std::vector<float> y(size_t(c.out_c) * out_w * out_h);
    for (int o = 0; o < c.out_c; o++) {
        // Outputs are split into consecutive runs, one run per group. In depthwise_multiplier,
        // with 2 inputs, 6 outputs and 2 groups, oc_g is 3: outputs 0 to 2 read channel 0 and
        // outputs 3 to 5 read channel 1.
        const int g = o / oc_g;
        for (int i = 0; i < out_h; i++)
            for (int j = 0; j < out_w; j++) {
                // Summing in double keeps the reference's own rounding far below the tolerance,
                // whatever order the tested kernels add in.
                double sum = bias[size_t(o)];
                for (int q = 0; q < ic_g; q++)
                    for (int ky = 0; ky < c.kernel_h; ky++)
                        for (int kx = 0; kx < c.kernel_w; kx++) {
                            const int yy = i * c.stride + ky * c.dilation - c.pad_top;
                            const int xx = j * c.stride + kx * c.dilation - c.pad_left;
                            // Skipping a tap outside the plane is the same as zero padding. A case
                            // with another pad value would need a term here.
                            if (yy < 0 || yy >= c.in_h || xx < 0 || xx >= c.in_w)
                                continue;
                            // The input channel is counted over the whole tensor, group offset
                            // included, but the weight index below uses the channel within the
                            // group, because an output stores weights for its own group only.
                            const float xv = x[(size_t(g * ic_g + q) * c.in_h + yy) * c.in_w + xx];
                            const float wv = w[((size_t(o) * ic_g + q) * c.kernel_h + ky) * c.kernel_w + kx];
                            sum += double(xv) * wv;
                        }
                y[(size_t(o) * out_h + i) * out_w + j] = float(sum);
            }
    }
    return y;
}

class ConvolutionPaths : public ::testing::TestWithParam<std::tuple<ConvCase, int>>
{
};

TEST_P(ConvolutionPaths, MatchTheFormula)
{
    const ConvCase& c = std::get<0>(GetParam());
    const int threads = std::get<1>(GetParam());
    // Weights per output cover only the channels of its group: the grouped row has 4 * (6 / 2) * 3
    // * 3 = 108.
    const size_t weight_count = size_t(c.out_c) * (c.in_c / c.group) * c.kernel_w * c.kernel_h;
    const std::vector<float> x = random_values(size_t(c.in_w) * c.in_h * c.in_c, 1);
    const std::vector<float> w = random_values(weight_count, 2);
    const std::vector<float> bias = random_values(size_t(c.out_c), 3);
    int out_w = 0, out_h = 0;
    const std::vector<float> expected = reference_conv(c, x, w, bias, out_w, out_h);

    const std::string type = c.group == 1 ? "Convolution" : "ConvolutionDepthWise";
    // All four pads are written out so that uneven ones are tested. Stride and dilation are given
    // once, under keys 3 and 2, while the reference applies them to both axes, so the test also
    // relies on the vertical values following the horizontal ones.
    const std::string keys = "0=" + std::to_string(c.out_c) + " 1=" + std::to_string(c.kernel_w) +
                             " 11=" + std::to_string(c.kernel_h) + " 2=" + std::to_string(c.dilation) +
                             " 3=" + std::to_string(c.stride) + " 4=" + std::to_string(c.pad_left) +
                             " 15=" + std::to_string(c.pad_right) + " 14=" + std::to_string(c.pad_top) +
                             " 16=" + std::to_string(c.pad_bottom) + " 5=1 6=" + std::to_string(weight_count) +
                             (c.group == 1 ? "" : " 7=" + std::to_string(c.group));
    const nn::Mat y = run1(type, keys, tensor({c.in_w, c.in_h, c.in_c}, x), weights(w, bias), threads);
    EXPECT_EQ(shape(y), (std::vector<int>{out_w, out_h, c.out_c}));
    // The tolerance grows with the largest expected value and never drops below 1e-4. Winograd's
    // rounding error follows the size of the numbers it mixes, not of the single result, so a
    // small output left by cancellation could fail a tolerance relative to itself.
    float scale = 1.f;
    for (float v : expected)
        scale = std::max(scale, std::fabs(v));
    expect_values(values(y), expected, 1e-4f * scale);
}

// Sizes pick the path: channel counts, strides and plane widths are chosen to fall on the side of
// the kernel selection that the row name gives. The test compares values and not which kernel ran,
// so look at these sizes again when the selection rules change.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvolutionPaths,
    ::testing::Combine(
        ::testing::Values(ConvCase{"im2col_3x3_pad", 9, 7, 3, 5, 3, 3, 1, 1, 1, 1, 1, 1, 1},
                          ConvCase{"im2col_stride2_uneven_pads", 11, 8, 4, 6, 3, 3, 2, 1, 0, 2, 1, 0, 1},
                          // Rows long enough for the vector gather of every other column, with
                          // both edges of each row in the padding.
                          ConvCase{"im2col_stride2_wide_rows", 41, 6, 3, 5, 3, 3, 2, 1, 1, 1, 1, 1, 1},
                          ConvCase{"im2col_7x7_stride2", 37, 12, 3, 8, 7, 7, 2, 1, 3, 3, 3, 3, 1},
                          ConvCase{"non_square_kernel_dilation", 12, 10, 2, 3, 5, 3, 1, 2, 2, 2, 1, 1, 1},
                          ConvCase{"pointwise_direct", 7, 5, 8, 12, 1, 1, 1, 1, 0, 0, 0, 0, 1},
                          ConvCase{"pointwise_stride2", 7, 5, 8, 4, 1, 1, 2, 1, 0, 0, 0, 0, 1},
                          ConvCase{"winograd", 17, 19, 16, 24, 3, 3, 1, 1, 1, 1, 1, 1, 1},
                          ConvCase{"winograd_no_pad", 20, 18, 16, 16, 3, 3, 1, 1, 0, 0, 0, 0, 1},
                          ConvCase{"depthwise_3x3s1", 50, 9, 6, 6, 3, 3, 1, 1, 1, 1, 1, 1, 6},
                          ConvCase{"depthwise_3x3s1_whole_vectors", 16, 5, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 3},
                          ConvCase{"depthwise_3x3s1_narrow", 7, 7, 5, 5, 3, 3, 1, 1, 1, 1, 1, 1, 5},
                          ConvCase{"depthwise_3x3s2", 30, 9, 5, 5, 3, 3, 2, 1, 1, 1, 1, 1, 5},
                          ConvCase{"depthwise_5x5s1", 11, 12, 4, 4, 5, 5, 1, 1, 2, 2, 2, 2, 4},
                          ConvCase{"depthwise_5x5s2", 29, 14, 3, 3, 5, 5, 2, 1, 2, 2, 2, 2, 3},
                          ConvCase{"depthwise_7x7s1", 26, 8, 2, 2, 7, 7, 1, 1, 3, 3, 3, 3, 2},
                          ConvCase{"depthwise_dilated", 10, 10, 3, 3, 3, 3, 1, 2, 2, 2, 2, 2, 3},
                          ConvCase{"depthwise_multiplier", 8, 6, 2, 6, 3, 3, 1, 1, 1, 1, 1, 1, 2},
                          ConvCase{"grouped", 9, 8, 6, 4, 3, 3, 1, 1, 1, 1, 1, 1, 2},
                          // Enough work for several threads but few output columns: the columns
                          // are packed once and the rows split between threads.
                          ConvCase{"im2col_few_columns_many_rows", 5, 5, 96, 100, 3, 3, 2, 1, 1, 1, 1, 1, 1},
                          ConvCase{"winograd_few_tiles_many_rows", 16, 13, 64, 70, 3, 3, 1, 1, 1, 1, 1, 1, 1},
                          ConvCase{"pointwise_wide_plane", 64, 48, 24, 38, 1, 1, 1, 1, 0, 0, 0, 0, 1}),
        ::testing::Values(1, 4)),
    [](const ::testing::TestParamInfo<std::tuple<ConvCase, int>>& param_info) {
        // The thread count has to be part of the name, because each case appears once per count
        // and GoogleTest refuses duplicate names.
        return std::string(std::get<0>(param_info.param).name) + "_threads" +
               std::to_string(std::get<1>(param_info.param));
    });

// ---------------------------------------------------------------- Deconvolution

TEST(DeconvolutionLayer, ScatterStrideAndCuts)
{
    // [1 2] scattered with stride 2 through a 3-wide kernel of ones: full output [1 1 3 2 2].
    const nn::Mat x = tensor({2, 1, 1}, {1, 2});
    const auto ones = weights({1, 1, 1});
    const std::string base = "0=1 1=3 11=1 3=2 13=1 6=3";
    // The 1 covers cells 0 to 2 and the 2 covers cells 2 to 4, so they overlap in cell 2, which
    // holds 3.
    expect_values(values(run1("Deconvolution", base, x, ones)), {1, 1, 3, 2, 2});
    // Padding in a deconvolution removes cells: one is cut from each end of the full output. 14=0
    // keeps the single row from being cut too.
    expect_values(values(run1("Deconvolution", base + " 4=1 14=0", x, ones)), {1, 3, 2});
    // Output padding lengthens the end only. The new cell is reached by no tap and there is no
    // bias, so it is 0.
    expect_values(values(run1("Deconvolution", base + " 18=1 19=0", x, ones)), {1, 1, 3, 2, 2, 0});
    // The target size 4x1 leaves 5 - 4 = 1 cell to cut. With -233 it is taken from the end, with
    // -234 below from the beginning.
    expect_values(values(run1("Deconvolution", base + " 4=-233 20=4 21=1", x, ones)), {1, 1, 3, 2});
    expect_values(values(run1("Deconvolution", base + " 4=-234 20=4 21=1", x, ones)), {1, 3, 2, 2});
}

TEST(DeconvolutionLayer, TargetSizeWithoutSamePaddingIsAnError)
{
    // The layer and target size are those of the previous test, but without a SAME mode nothing
    // says which end to cut, so an error is expected.
    const std::string e = error_of("Deconvolution", "0=1 1=3 11=1 3=2 13=1 6=3 20=4 21=1", {tensor({2, 1, 1}, {1, 2})},
                                   weights({1, 1, 1}));
    EXPECT_NE(e.find("SAME"), std::string::npos) << e;
}

struct DeconvCase
{
    const char* name;
    int in_w, in_h, in_c, out_c;
    // Each number applies to both axes. The pad is cut from all four sides, whereas output_pad
    // adds cells on the right and at the bottom only.
    int kernel, stride, dilation, pad, output_pad;
    int group;
};

void PrintTo(const DeconvCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeconvolutionPaths : public ::testing::TestWithParam<DeconvCase>
{
};

TEST_P(DeconvolutionPaths, MatchTheFormula)
{
    const DeconvCase& c = GetParam();
    const int ic_g = c.in_c / c.group;
    const int oc_g = c.out_c / c.group;
    const size_t weight_count = size_t(c.out_c) * ic_g * c.kernel * c.kernel;
    const std::vector<float> x = random_values(size_t(c.in_w) * c.in_h * c.in_c, 4);
    const std::vector<float> w = random_values(weight_count, 5);
    const std::vector<float> bias = random_values(size_t(c.out_c), 6);
    // PyTorch's size rule, then the scatter written out.
    const int ext = c.dilation * (c.kernel - 1) + 1;
    // For output_padding, (4 - 1) * 2 + 3 + 1 = 10 cells in full, and 10 - 2 * 1 = 8 remain after
    // the cut.
    const int full_w = (c.in_w - 1) * c.stride + ext + c.output_pad;
    const int full_h = (c.in_h - 1) * c.stride + ext + c.output_pad;
    const int out_w = full_w - 2 * c.pad;
    const int out_h = full_h - 2 * c.pad;
    // The uncut output is built first, so the scatter needs no bounds checks: its furthest cell,
    // (in_w - 1) * stride + ext - 1, is inside full_w.
    std::vector<double> full(size_t(c.out_c) * full_w * full_h);
    for (int o = 0; o < c.out_c; o++) {
        const int g = o / oc_g;
        // The bias is laid down before the scatter, so a cell that no tap reaches, as in the
        // output padding, still holds the bias.
        for (size_t k = 0; k < size_t(full_w) * full_h; k++)
            full[size_t(o) * full_w * full_h + k] = bias[size_t(o)];
        for (int q = 0; q < ic_g; q++)
            for (int i = 0; i < c.in_h; i++)
                for (int j = 0; j < c.in_w; j++)
                    for (int ky = 0; ky < c.kernel; ky++)
                        for (int kx = 0; kx < c.kernel; kx++) {
                            const int yy = i * c.stride + ky * c.dilation;
                            const int xx = j * c.stride + kx * c.dilation;
                            // The loops push an input cell out to the outputs, yet the weights are
                            // ordered output first, then group channel, ky, kx, as for
                            // Convolution. In the grouped row output 4 belongs to group 4 / 3 = 1
                            // and reads channels 2 and 3.
                            full[(size_t(o) * full_h + yy) * full_w + xx] +=
                                double(x[(size_t(g * ic_g + q) * c.in_h + i) * c.in_w + j]) *
                                w[((size_t(o) * ic_g + q) * c.kernel + ky) * c.kernel + kx];
                        }
    }
    std::vector<float> expected;
    // Cutting happens here by starting pad cells in. For output_padding columns 1 to 8 of 10 are
    // kept, and column 9, which the scatter never touches, falls away with the right pad.
    for (int o = 0; o < c.out_c; o++)
        for (int i = 0; i < out_h; i++)
            for (int j = 0; j < out_w; j++)
                expected.push_back(float(full[(size_t(o) * full_h + i + c.pad) * full_w + j + c.pad]));

    const std::string type = c.group == 1 ? "Deconvolution" : "DeconvolutionDepthWise";
    // Pad and output padding are written under one key each, and the reference applies them to
    // both axes, so the layer has to carry them over to the vertical ones.
    const std::string keys =
        "0=" + std::to_string(c.out_c) + " 1=" + std::to_string(c.kernel) + " 2=" + std::to_string(c.dilation) +
        " 3=" + std::to_string(c.stride) + " 4=" + std::to_string(c.pad) + " 18=" + std::to_string(c.output_pad) +
        " 5=1 6=" + std::to_string(weight_count) + (c.group == 1 ? "" : " 7=" + std::to_string(c.group));
    for (int threads : {1, 3}) {
        const nn::Mat y = run1(type, keys, tensor({c.in_w, c.in_h, c.in_c}, x), weights(w, bias), threads);
        EXPECT_EQ(shape(y), (std::vector<int>{out_w, out_h, c.out_c}));
        expect_values(values(y), expected, 1e-4f);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DeconvolutionPaths,
                         ::testing::Values(DeconvCase{"stride2_pad1", 5, 4, 3, 2, 4, 2, 1, 1, 0, 1},
                                           DeconvCase{"output_padding", 4, 3, 2, 3, 3, 2, 1, 1, 1, 1},
                                           DeconvCase{"dilation", 3, 3, 2, 2, 3, 1, 2, 0, 0, 1},
                                           DeconvCase{"depthwise", 4, 5, 4, 4, 3, 2, 1, 1, 1, 4},
                                           DeconvCase{"grouped", 4, 4, 4, 6, 2, 2, 1, 0, 0, 2}),
                         [](const ::testing::TestParamInfo<DeconvCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// ---------------------------------------------------------------- Pooling

struct PoolCase
{
    const char* name;
    std::vector<int> in_shape; // iota input
    // Pooling numbers its keys differently from Convolution: here 2 is the stride and 3 the
    // padding, where Convolution has dilation and stride.
    const char* keys;
    std::vector<int> out_shape;
    // Row by row, channel after channel. The averages depend on the divisor: in the 3x3 case the
    // top-left window sums to 0+1+3+4 = 8, which gives 8 / 4 = 2 when padding is not counted and 8
    // / 9 when it is.
    std::vector<float> expected;
};

void PrintTo(const PoolCase& c, std::ostream* os)
{
    *os << c.name;
}

class PoolingModes : public ::testing::TestWithParam<PoolCase>
{
};

TEST_P(PoolingModes, GiveTheHandComputedValues)
{
    const PoolCase& c = GetParam();
    for (int threads : {1, 2}) {
        // Adaptive windows may overlap and differ in size: 5 to 3 columns averages cells 0-1, 1-3
        // and 3-4, giving 0.5, 2 and 3.5. Both thread counts must agree with the same table.
        const nn::Mat y = run1("Pooling", c.keys, iota_tensor(c.in_shape), {}, threads);
        EXPECT_EQ(shape(y), c.out_shape);
        expect_values(values(y), c.expected);
    }
}

// Inputs are 0, 1, 2, ... row by row. The 3x3 case: 0 1 2 / 3 4 5 / 6 7 8.
INSTANTIATE_TEST_SUITE_P(
    Table, PoolingModes,
    ::testing::Values(
        PoolCase{"max_2x2_stride2", {4, 4, 1}, "0=0 1=2 2=2 5=1", {2, 2, 1}, {5, 7, 13, 15}},
        PoolCase{"max_padding_is_never_chosen", {2, 2, 1}, "0=0 1=3 2=1 3=1 5=1", {2, 2, 1}, {3, 3, 3, 3}},
        // Average, 3x3 window, stride 2, pad 1 over 3x3: the top-left window holds 0 1 3 4.
        PoolCase{"avg_without_pad_count", {3, 3, 1}, "0=1 1=3 2=2 3=1 5=1 6=0", {2, 2, 1}, {2, 3, 5, 6}},
        PoolCase{"avg_with_pad_count",
                 {3, 3, 1},
                 "0=1 1=3 2=2 3=1 5=1 6=1",
                 {2, 2, 1},
                 {8.f / 9, 12.f / 9, 20.f / 9, 24.f / 9}},
        // Full mode adds a tail so the last window fits: 5 wide, 2-window, stride 2 gives 3 columns.
        PoolCase{"full_mode_tail", {5, 1, 1}, "0=0 1=2 11=1 2=2 12=1 5=0", {3, 1, 1}, {1, 3, 4}},
        PoolCase{"valid_mode_drops_the_tail", {5, 1, 1}, "0=0 1=2 11=1 2=2 12=1 5=1", {2, 1, 1}, {1, 3}},
        // The tail cell is not counted in an average without pad count.
        PoolCase{"full_mode_avg_tail", {5, 1, 1}, "0=1 1=2 11=1 2=2 12=1 5=0", {3, 1, 1}, {0.5f, 2.5f, 4}},
        // SAME_UPPER: 4 wide, 3-window, stride 2: one cell of padding after; SAME_LOWER: before.
        PoolCase{"same_upper", {4, 1, 1}, "0=0 1=3 11=1 2=2 12=1 5=2", {2, 1, 1}, {2, 3}},
        PoolCase{"same_lower", {4, 1, 1}, "0=0 1=3 11=1 2=2 12=1 5=3", {2, 1, 1}, {1, 3}},
        // In the SAME modes the average counts the SAME padding (the pad keys locate the input).
        PoolCase{"same_upper_avg_counts_padding", {4, 1, 1}, "0=1 1=3 11=1 2=2 12=1 5=2", {2, 1, 1}, {1, 5.f / 3}},
        PoolCase{"global_max_is_1d", {2, 2, 3}, "0=0 4=1", {3}, {3, 7, 11}},
        PoolCase{"global_avg_is_1d", {2, 2, 3}, "0=1 4=1", {3}, {1.5f, 5.5f, 9.5f}},
        // Adaptive 5 -> 3 columns: windows [0,2), [1,4), [3,5).
        PoolCase{"adaptive_avg", {5, 1, 1}, "0=1 7=1 8=3 18=1", {3, 1, 1}, {0.5f, 2, 3.5f}},
        PoolCase{"adaptive_max", {5, 1, 1}, "0=0 7=1 8=3 18=1", {3, 1, 1}, {1, 3, 4}},
        PoolCase{"adaptive_keep_size", {3, 2, 1}, "0=1 7=1 8=-233 18=1", {3, 1, 1}, {1.5f, 2.5f, 3.5f}}),
    [](const ::testing::TestParamInfo<PoolCase>& param_info) { return std::string(param_info.param.name); });

// Global average pooling, bit for bit against its sum written out (eight partial sums of every
// eighth value, added pairwise, then the last values one by one, divided by the count), on
// every instruction set and thread count: channel counts around the four channels summed
// together, planes shorter than, equal to and longer than eight values.
TEST(GlobalAveragePooling, SameBitsAsTheEightPartialSums)
{
    std::mt19937 rng(9);
    std::normal_distribution<float> normal(0.f, 3.f);
    for (nn::ops::Isa isa : {nn::ops::Isa::plain, nn::ops::Isa::avx2, nn::ops::Isa::avx512}) {
        // force_isa returns false for an instruction set the processor cannot run; such a set is
        // passed over, not counted as a failure.
        if (!nn::ops::force_isa(isa))
            continue;
        for (int channels : {1, 3, 4, 5, 9})
            for (const int wh : {1, 2, 3, 7, 9, 15}) {
                SCOPED_TRACE(std::string(nn::ops::isa_name(isa)) + " " + std::to_string(channels) + " channels of " +
                             std::to_string(wh) + "x" + std::to_string(wh + 1));
                // The planes have 2, 6, 12, 56, 90 and 240 values. The first two never fill a
                // block of eight, 56 and 240 are whole blocks, and 12 and 90 leave tails of 4 and
                // 2.
                const int n = wh * (wh + 1);
                std::vector<float> in(size_t(n) * channels);
                for (float& v : in)
                    v = normal(rng);
                std::vector<float> want;
                for (int q = 0; q < channels; q++) {
                    const float* p = in.data() + size_t(q) * n;
                    // part[k] collects the values whose index is k modulo 8, as one lane of an
                    // eight-wide vector would. With fewer than eight values all stay zero and the
                    // tail loop does the whole sum.
                    float part[8] = {};
                    int i = 0;
                    for (; i + 8 <= n; i += 8)
                        for (int k = 0; k < 8; k++)
                            part[k] += p[i + k];
                    // Float addition is not associative, so this exact pairing is part of what is
                    // tested. Regrouping the parentheses, or adding the tail before the partial
                    // sums, can change the last bit.
                    float sum =
                        ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
                    for (; i < n; i++)
                        sum += p[i];
                    // A true division: multiplying by 1 / n rounds twice and may differ in the
                    // last bit.
                    want.push_back(sum / float(n));
                }
                for (int threads : {1, 3}) {
                    const nn::Mat y = run1("Pooling", "0=1 4=1", tensor({wh, wh + 1, channels}, in), {}, threads);
                    const std::vector<float> got = values(y);
                    ASSERT_EQ(got.size(), want.size());
                    for (size_t q = 0; q < want.size(); q++)
                        ASSERT_EQ(bits_of(got[q]), bits_of(want[q]))
                            << "channel " << q << ", " << threads << " threads: " << got[q] << " vs " << want[q];
                }
            }
    }
    // The last set that was forced stays in effect after the loops, so it is released here for the
    // tests that follow in the same process.
    nn::ops::clear_forced_isa();
}

// Max pooling against the window loop in padded coordinates (outside the input is -FLT_MAX),
// on planes of odd sizes, for the window shapes with their own loops and a generic one.
struct MaxPoolCase
{
    const char* name;
    int w, h;
    // The pads are ordered left, top, right, bottom, unlike ConvCase, which has left, right, top,
    // bottom. The rows are positional, so a row copied from one table to the other would still
    // compile.
    int kernel_w, kernel_h, stride_w, stride_h, pad_left, pad_top, pad_right, pad_bottom;
    int pad_mode; // 0 full, 1 valid
};

void PrintTo(const MaxPoolCase& c, std::ostream* os)
{
    *os << c.name;
}

class MaxPoolWindows : public ::testing::TestWithParam<MaxPoolCase>
{
};

TEST_P(MaxPoolWindows, MatchTheWindowLoop)
{
    const MaxPoolCase& c = GetParam();
    const int channels = 3;
    std::vector<float> in(size_t(c.w) * c.h * channels);
    // Whole numbers from -50 to 50 in scattered order: -50, -9, 32, -28 and so on. As 101 is prime
    // and does not divide 7919, a run of 101 cells has no repeats. The negative values let padding
    // wrongly taken as zero show up as a maximum.
    for (size_t i = 0; i < in.size(); i++)
        in[i] = float((i * 7919) % 101) - 50.f;
    const std::string keys = "0=0 1=" + std::to_string(c.kernel_w) + " 11=" + std::to_string(c.kernel_h) +
                             " 2=" + std::to_string(c.stride_w) + " 12=" + std::to_string(c.stride_h) +
                             " 3=" + std::to_string(c.pad_left) + " 13=" + std::to_string(c.pad_top) +
                             " 14=" + std::to_string(c.pad_right) + " 15=" + std::to_string(c.pad_bottom) +
                             " 5=" + std::to_string(c.pad_mode);
    for (int threads : {1, 3}) {
        const nn::Mat y = run1("Pooling", keys, tensor({c.w, c.h, channels}, in), {}, threads);
        // The expected list takes its size from y. With an empty result both lists would be empty
        // and compare equal, so the test has to stop here.
        ASSERT_FALSE(y.empty());
        std::vector<float> want;
        for (int q = 0; q < channels; q++)
            for (int i = 0; i < y.h; i++)
                for (int j = 0; j < y.w; j++) {
                    // This value remains when a window has no input cell. In pad_wider_than_window
                    // the first 2-wide window covers columns -3 and -2 of the input, so the layer
                    // has to return -FLT_MAX there.
                    float m = -FLT_MAX;
                    for (int ky = 0; ky < c.kernel_h; ky++)
                        for (int kx = 0; kx < c.kernel_w; kx++) {
                            // The range check covers the extra cells of full mode too. In
                            // k3_s2_full_tail the seventh window starts at column 12 of 14 and
                            // reaches column 14, one past the end.
                            const int iy = i * c.stride_h + ky - c.pad_top;
                            const int ix = j * c.stride_w + kx - c.pad_left;
                            if (iy >= 0 && iy < c.h && ix >= 0 && ix < c.w)
                                m = std::max(m, in[(size_t(q) * c.h + iy) * c.w + ix]);
                        }
                    want.push_back(m);
                }
        // Exact comparison is right here, since a maximum returns one of its inputs without
        // rounding.
        EXPECT_EQ(values(y), want) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, MaxPoolWindows,
                         ::testing::Values(MaxPoolCase{"k3_s2_pad1", 13, 11, 3, 3, 2, 2, 1, 1, 1, 1, 1},
                                           MaxPoolCase{"k3_s2_full_tail", 14, 10, 3, 3, 2, 2, 0, 0, 0, 0, 0},
                                           MaxPoolCase{"k2_s2", 9, 7, 2, 2, 2, 2, 0, 0, 0, 0, 0},
                                           MaxPoolCase{"k3_s1_pad1", 8, 5, 3, 3, 1, 1, 1, 1, 1, 1, 1},
                                           MaxPoolCase{"k2_s1", 6, 6, 2, 2, 1, 1, 0, 0, 0, 0, 1},
                                           MaxPoolCase{"k5x3_s3x2_uneven_pads", 17, 9, 5, 3, 3, 2, 2, 1, 0, 2, 1},
                                           MaxPoolCase{"pad_wider_than_window", 4, 4, 2, 2, 2, 2, 3, 3, 3, 3, 1}),
                         [](const ::testing::TestParamInfo<MaxPoolCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// ---------------------------------------------------------------- InnerProduct

TEST(InnerProductLayer, VectorRowsAndFlattening)
{
    const auto w = weights({1, 2, 3, -1, 0, 1}, {0.5f, -0.5f}); // W[2][3], bias
    const std::string keys = "0=2 1=1 2=6";
    const nn::Mat v = run1("InnerProduct", keys, tensor({3}, {1, 1, 1}), w);
    EXPECT_EQ(shape(v), (std::vector<int>{2}));
    // Weights are stored one row per output: 1+2+3+0.5 = 6.5 and -1+0+1-0.5 = -0.5.
    expect_values(values(v), {6.5f, -0.5f});

    // Shapes are given width first, so {3, 2} is two rows of three. Each row goes through the
    // layer by itself; the second, (0,1,0), picks out the middle weights: 2 + 0.5 and 0 - 0.5.
    const nn::Mat rows = run1("InnerProduct", keys, tensor({3, 2}, {1, 1, 1, 0, 1, 0}), w);
    EXPECT_EQ(shape(rows), (std::vector<int>{2, 2}));
    expect_values(values(rows), {6.5f, -0.5f, 2.5f, -0.5f});

    // A 3-D input (channels with gaps between them) is flattened in (c, h, w) order.
    const nn::Mat flat = run1("InnerProduct", keys + " 9=1", tensor({1, 1, 3}, {1, 1, 1}), w);
    EXPECT_EQ(shape(flat), (std::vector<int>{2}));
    // 9=1 adds a ReLU, which turns the -0.5 of the earlier result into 0.
    expect_values(values(flat), {6.5f, 0});
}

TEST(InnerProductLayer, InputOfTheWrongSizeIsAnError)
{
    // The input length is derived, 6 weights / 2 outputs = 3, and the message has to state that
    // number.
    const std::string e = error_of("InnerProduct", "0=2 2=6", {tensor({4}, {1, 2, 3, 4})}, weights({1, 2, 3, 4, 5, 6}));
    EXPECT_NE(e.find("expect 3"), std::string::npos) << e;
}

TEST(InnerProductLayer, ManyThreadsGiveTheSameResult)
{
    // 257 outputs do not divide evenly between 8 threads (8 * 32 + 1), so one share has to differ
    // from the others.
    const int in = 300, out = 257;
    const std::vector<float> w = random_values(size_t(in) * out, 7);
    const std::vector<float> b = random_values(size_t(out), 8);
    const nn::Mat x = tensor({in}, random_values(size_t(in), 9));
    const std::string keys = "0=" + std::to_string(out) + " 1=1 2=" + std::to_string(in * out);
    const std::vector<float> one = values(run1("InnerProduct", keys, x, weights(w, b), 1));
    const std::vector<float> many = values(run1("InnerProduct", keys, x, weights(w, b), 8));
    expect_values(many, one, 1e-4f);
    // Agreement between thread counts would not reveal an error they share, so the first output is
    // also checked against its own sum.
    double sum = b[0];
    for (int k = 0; k < in; k++)
        sum += double(w[size_t(k)]) * x[size_t(k)];
    EXPECT_NEAR(one[0], sum, 1e-3);
}

// ---------------------------------------------------------------- Gemm and MatMul

TEST(GemmLayer, StoredTransposedBAndPerColumnC)
{
    // As converters write Linear on a sequence: A [K=2, M=2] input, B stored [N=3][K=2], C per column.
    const nn::Mat a = tensor({2, 2}, {1, 2, 3, 4});
    // Both B and C carry their own tag, which the weights helper cannot write for a second array.
    nn_test::Bytes b;
    b.u32(0);
    for (float f : {1.f, 0.f, 0.f, 1.f, 1.f, 1.f})
        b.f32(f);
    b.u32(0);
    for (float f : {10.f, 20.f, 30.f})
        b.f32(f);
    // 3=1 marks B as transposed, and 7, 8 and 9 give M, N and K, since stored arrays have no
    // shape. The stored rows of B are (1,0), (0,1) and (1,1), so the row (1,2) of A gives 1, 2, 3
    // and (3,4) gives 3, 4, 7; C then adds 10, 20, 30 by column.
    const nn::Mat y = run1("Gemm", "2=0 3=1 4=0 5=1 6=1 7=2 8=3 9=2 10=4", a, b.data);
    EXPECT_EQ(shape(y), (std::vector<int>{3, 2}));
    expect_values(values(y), {11, 22, 33, 13, 24, 37});
}

TEST(GemmLayer, InputsAlphaBetaAndTransposedOutput)
{
    const nn::Mat a = tensor({2, 2}, {1, 3, 2, 4}); // transA: A = [[1 2] [3 4]]
    const nn::Mat b = tensor({2, 2}, {1, 0, 0, 1});
    const nn::Mat c = tensor({2, 2}, {1, 1, 1, 1}); // full C
    std::vector<nn::Mat> out;
    // Alpha, key 0, also scales the C term here: the first value is 2 * (1 + 0.5 * 1) = 3, where
    // alpha on the product alone would give 2.5.
    nn::Status s = run_layer("Gemm", "0=2.0 1=0.5 2=1", {a, b, c}, out);
    ASSERT_TRUE(s) << s.message();
    expect_values(values(out[0]), {3, 5, 7, 9}); // 2 * (0.5 * 1 + A)
    // A is read transposed, multiplied by the identity and written transposed, so the values of a
    // come back in their stored order.
    s = run_layer("Gemm", "2=1 14=1", {a, b}, out);
    ASSERT_TRUE(s) << s.message();
    expect_values(values(out[0]), {1, 3, 2, 4}); // Aᵀ laid out [w=M, h=N]
}

TEST(GemmLayer, InnerSizesThatDifferAreAnError)
{
    std::vector<nn::Mat> out;
    // Read width first, A is 2 rows by 3 columns and B has 2 rows, so 3 meets 2.
    nn::Status s = run_layer("Gemm", "", {iota_tensor({3, 2}), iota_tensor({2, 2})}, out);
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find("inner sizes"), std::string::npos) << s.message();
}

struct MatMulCase
{
    const char* name;
    // Width first, as for tensor: {3, 2} has 2 rows and 3 columns. A one-dimensional A acts as a
    // row and a one-dimensional B as a column.
    std::vector<int> a_shape, b_shape;
    const char* keys;
    // The dimension added for a vector is dropped again: (0,1) times [[0 1 2] [3 4 5]] has shape
    // {3}. Two vectors leave one element, 0*0 + 1*1 + 2*2 = 5.
    std::vector<int> out_shape;
    std::vector<float> expected;
};

void PrintTo(const MatMulCase& c, std::ostream* os)
{
    *os << c.name;
}

class MatMulShapes : public ::testing::TestWithParam<MatMulCase>
{
};

TEST_P(MatMulShapes, FollowMatmulRules)
{
    const MatMulCase& c = GetParam();
    std::vector<nn::Mat> out;
    nn::Status s = run_layer("MatMul", c.keys, {iota_tensor(c.a_shape), iota_tensor(c.b_shape)}, out);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(shape(out[0]), c.out_shape);
    expect_values(values(out[0]), c.expected);
}

// iota: A [[0 1] [2 3]] for {2, 2}; B likewise.
INSTANTIATE_TEST_SUITE_P(
    Table, MatMulShapes,
    ::testing::Values(MatMulCase{"matrix_matrix", {2, 2}, {2, 2}, "", {2, 2}, {2, 3, 6, 11}},
                      MatMulCase{"trans_b", {2, 2}, {2, 2}, "0=1", {2, 2}, {1, 3, 3, 13}},
                      MatMulCase{"vector_matrix", {2}, {3, 2}, "", {3}, {3, 4, 5}},
                      MatMulCase{"matrix_vector", {2, 3}, {2}, "", {3}, {1, 3, 5}},
                      MatMulCase{"vector_vector", {3}, {3}, "", {1}, {5}},
                      // Two batches of [[0 1] [2 3]] and [[4 5] [6 7]] times [[0 1] [2 3]].
                      MatMulCase{"batch_broadcast", {2, 2, 2}, {2, 2}, "", {2, 2, 2}, {2, 3, 6, 11, 10, 19, 14, 27}}),
    [](const ::testing::TestParamInfo<MatMulCase>& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------- MultiHeadAttention

TEST(MultiHeadAttentionLayer, MatchesTheFormula)
{
    // The query and key lengths differ, so code that swaps them cannot give the right shape or
    // values.
    const int e = 4, heads = 2, lq = 3, lk = 5;
    const std::vector<float> wq = random_values(size_t(e) * e, 10), wk = random_values(size_t(e) * e, 11);
    const std::vector<float> wv = random_values(size_t(e) * e, 12), wo = random_values(size_t(e) * e, 13);
    const std::vector<float> bq = random_values(size_t(e), 14), bk = random_values(size_t(e), 15);
    const std::vector<float> bv = random_values(size_t(e), 16), bo = random_values(size_t(e), 17);
    const std::vector<float> q = random_values(size_t(lq) * e, 18), kv = random_values(size_t(lk) * e, 19);
    nn_test::Bytes bin;
    // The file order is weight then bias, for query, key, value and output in turn. The weight
    // matrices carry a tag and the biases are raw; the pointer comparison below tells them apart.
    for (const auto* pair : {&wq, &bq, &wk, &bk, &wv, &bv, &wo, &bo}) {
        const bool tagged = pair == &wq || pair == &wk || pair == &wv || pair == &wo;
        if (tagged)
            bin.u32(0);
        for (float f : *pair)
            bin.f32(f);
    }
    // Computes W x + b for each row, with W stored one row per output. It serves the three input
    // projections and, at the end, the output projection.
    auto project = [&](const std::vector<float>& x, int rows, const std::vector<float>& w,
                       const std::vector<float>& b) {
        std::vector<double> y(size_t(rows) * e);
        for (int r = 0; r < rows; r++)
            for (int o = 0; o < e; o++) {
                double s = b[size_t(o)];
                for (int k = 0; k < e; k++)
                    s += double(x[size_t(r) * e + k]) * w[size_t(o) * e + k];
                y[size_t(r) * e + o] = s;
            }
        return y;
    };
    const auto Q = project(q, lq, wq, bq), K = project(kv, lk, wk, bk), V = project(kv, lk, wv, bv);
    const int d = e / heads;
    // With 4 features in 2 heads d is 2, so the factor is about 0.707. It depends on the size of a
    // head, not on the full width e.
    const double scale = 1.0 / std::sqrt(double(d));
    std::vector<float> attended(size_t(lq) * e);
    // Head h works on columns h * d to h * d + d - 1 of Q, K and V, so head 1 uses columns 2 and
    // 3. Writing its result to the same columns of attended joins the heads without a separate
    // step.
    for (int h = 0; h < heads; h++)
        for (int i = 0; i < lq; i++) {
            std::vector<double> s(lk);
            double mx = -1e30, sum = 0;
            for (int j = 0; j < lk; j++) {
                s[size_t(j)] = 0;
                for (int f = 0; f < d; f++)
                    s[size_t(j)] += Q[size_t(i) * e + h * d + f] * scale * K[size_t(j) * e + h * d + f];
                mx = std::max(mx, s[size_t(j)]);
            }
            // Subtracting the maximum makes the largest exponential 1, so none can overflow, and
            // the ratios between the weights stay the same. The scores are overwritten with
            // unnormalised weights while sum gathers their total for the division below.
            for (int j = 0; j < lk; j++)
                sum += (s[size_t(j)] = std::exp(s[size_t(j)] - mx));
            for (int f = 0; f < d; f++) {
                double acc = 0;
                for (int j = 0; j < lk; j++)
                    acc += s[size_t(j)] / sum * V[size_t(j) * e + h * d + f];
                attended[size_t(i) * e + h * d + f] = float(acc);
            }
        }
    const auto out = project(attended, lq, wo, bo);
    const std::vector<float> expected(out.begin(), out.end());

    std::vector<nn::Mat> result;
    // Two inputs are given: the first is the query, and the second serves as both key and value,
    // which is why the reference projects kv twice. 2=16 is the size of one weight matrix, 4 * 4.
    nn::Status s =
        run_layer("MultiHeadAttention", "0=4 1=2 2=16", {tensor({e, lq}, q), tensor({e, lk}, kv)}, result, 1, bin.data);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(shape(result[0]), (std::vector<int>{e, lq}));
    expect_values(values(result[0]), expected, 1e-4f);
}

} // namespace
