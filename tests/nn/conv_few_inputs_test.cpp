// Tests of the few-input-channel convolution against the convolution written out here: each
// output the sum over (ic, ky, kx) in that order, one fused multiply-add per tap on AVX2 and
// AVX-512 and a multiply then an add on the baseline set (the product's own arithmetic), then
// the bias and the activation; compared bit for bit. Planes of widths around the run lengths
// of each set (8, 15, 16, 17, 33, 50, 65, 112), strides 1 and 2, paddings on either side, a pad
// value, 1 to 3 input channels, a 5x5 kernel, a dilation, output channel counts that leave partial row panels, the
// fused and the separate activations; on every instruction set, on 1 and 3 threads.
#include "nn/ops/conv_few_inputs.h"
#include "nn/ops/convolution.h"

#include "isa_printing.h"
#include "nn/ops/cpu_dispatch.h"
#include "tests/nn/float_bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <tuple>
#include <vector>

namespace {

using nn_test::bits_of;

struct FewCase
{
    const char* name;
    int in_w, in_h, channels, outputs;
    int kernel, stride, dilation;
    int pad_left, pad_right, pad_top, pad_bottom;
    float pad_value;
    int activation; // nn::Activation::Type
};

void PrintTo(const FewCase& c, std::ostream* os)
{
    *os << c.name;
}

const FewCase cases[] = {
    {"rgb_stem_s2_relu", 33, 29, 3, 16, 3, 2, 1, 1, 1, 1, 1, 0.f, nn::Activation::ReLU},
    {"rgb_s1_leaky", 112, 9, 3, 16, 3, 1, 1, 1, 1, 1, 1, 0.f, nn::Activation::LeakyReLU},
    {"rgb_s2_clip_odd", 65, 17, 3, 13, 3, 2, 1, 0, 1, 0, 1, 0.f, nn::Activation::Clip},
    {"rgb_s1_none_pad_value", 17, 12, 3, 7, 3, 1, 1, 2, 0, 0, 2, 0.5f, nn::Activation::None},
    {"gray_s1_width8", 8, 8, 1, 6, 3, 1, 1, 1, 1, 1, 1, 0.f, nn::Activation::ReLU},
    {"rgb_s1_width50", 50, 7, 3, 8, 3, 1, 1, 1, 1, 1, 1, 0.f, nn::Activation::ReLU},
    {"two_s2_width15", 30, 10, 2, 24, 3, 2, 1, 1, 1, 1, 1, 0.f, nn::Activation::None},
    {"two_5x5_s2", 40, 20, 2, 8, 5, 2, 1, 2, 2, 2, 2, 0.f, nn::Activation::LeakyReLU},
    {"rgb_dilated", 36, 12, 3, 5, 3, 1, 2, 2, 2, 2, 2, 0.f, nn::Activation::ReLU},
    {"rgb_1x1_s2", 34, 6, 3, 9, 1, 2, 1, 0, 0, 0, 0, 0.f, nn::Activation::Clip},
    {"rgb_wide_pads", 20, 5, 3, 16, 3, 2, 1, 3, 4, 3, 2, -1.f, nn::Activation::None},
};

// Values of varied magnitude and sign, so that any other order or rounding of the sums shows.
float value(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    const float unit = float(state >> 8) / float(1u << 24) - 0.5f;
    return unit * float(1 + (state & 7) * 13);
}

class FewInputs : public ::testing::TestWithParam<std::tuple<FewCase, nn::ops::Isa, int>>
{
};

TEST_P(FewInputs, SameBitsAsTheConvolutionWrittenOut)
{
    const FewCase& c = std::get<0>(GetParam());
    const nn::ops::Isa isa = std::get<1>(GetParam());
    const int threads = std::get<2>(GetParam());
    if (!nn::ops::force_isa(isa))
        GTEST_SKIP() << "this processor does not run " << nn::ops::isa_name(isa);

    nn::ops::ConvParams p;
    p.num_output = c.outputs;
    p.kernel_w = p.kernel_h = c.kernel;
    p.stride_w = p.stride_h = c.stride;
    p.dilation_w = p.dilation_h = c.dilation;
    p.pads.left = c.pad_left;
    p.pads.right = c.pad_right;
    p.pads.top = c.pad_top;
    p.pads.bottom = c.pad_bottom;
    p.pad_value = c.pad_value;
    p.bias_term = true;
    p.activation.type = c.activation;
    p.activation.a = c.activation == nn::Activation::Clip ? -2.f : 0.1f;
    p.activation.b = 2.5f;
    const int depth = c.channels * c.kernel * c.kernel;
    p.weight_data_size = c.outputs * depth;

    uint32_t state = 12345u + uint32_t(c.in_w * 31 + c.outputs);
    nn::Mat in(c.in_w, c.in_h, c.channels);
    for (int q = 0; q < c.channels; q++)
        for (size_t i = 0; i < in.plane_size(); i++)
            in.channel(q)[i] = value(state);
    std::vector<float> weights(size_t(p.weight_data_size));
    for (float& w : weights)
        w = value(state) * 0.25f;
    std::vector<float> bias(size_t(c.outputs));
    for (int o = 0; o < c.outputs; o++)
        bias[size_t(o)] = o % 3 == 0 ? 0.f : value(state);

    nn::ops::ConvGeometry g;
    ASSERT_TRUE(nn::ops::conv_geometry(p, c.kernel, c.kernel, c.in_w, c.in_h, g));
    ASSERT_TRUE(nn::ops::few_inputs_applies(g, c.channels)) << "the case does not reach the kernel";
    nn::ops::PreparedWeights prepared;
    nn::ops::prepare_weights(p, c.channels, weights.data(), prepared);
    nn::Option opt;
    opt.num_threads = threads;
    nn::Mat out;
    ASSERT_TRUE(nn::ops::convolution(in, p, c.kernel, c.kernel, weights.data(), weights.size(), bias.data(), out, opt,
                                     &prepared));
    ASSERT_EQ(out.w, g.out_w);
    ASSERT_EQ(out.h, g.out_h);
    ASSERT_EQ(out.c, c.outputs);

    const bool fused = isa != nn::ops::Isa::plain;
    int wrong = 0;
    for (int o = 0; o < c.outputs; o++)
        for (int oy = 0; oy < g.out_h; oy++)
            for (int ox = 0; ox < g.out_w; ox++) {
                float acc = 0.f;
                for (int q = 0; q < c.channels; q++)
                    for (int ky = 0; ky < c.kernel; ky++)
                        for (int kx = 0; kx < c.kernel; kx++) {
                            const int iy = oy * c.stride + ky * c.dilation - c.pad_top;
                            const int ix = ox * c.stride + kx * c.dilation - c.pad_left;
                            const bool inside = iy >= 0 && iy < c.in_h && ix >= 0 && ix < c.in_w;
                            const float x = inside ? in.channel(q)[size_t(iy) * c.in_w + ix] : c.pad_value;
                            const float w = weights[size_t(o) * depth + (q * c.kernel + ky) * c.kernel + kx];
                            if (fused) {
                                acc = std::fma(w, x, acc);
                            } else {
                                const float product = w * x;
                                acc = acc + product;
                            }
                        }
                // The vector stores skip a zero bias; the baseline store adds it.
                float v = acc;
                if (!fused || bias[size_t(o)] != 0.f)
                    v += bias[size_t(o)];
                if (c.activation == nn::Activation::ReLU)
                    v = v > 0.f ? v : 0.f;
                else if (c.activation == nn::Activation::Clip)
                    v = v < p.activation.a ? p.activation.a : v > p.activation.b ? p.activation.b : v;
                else if (c.activation == nn::Activation::LeakyReLU)
                    v = v > 0.f ? v : v * p.activation.a;
                const float got = out.channel(o)[size_t(oy) * g.out_w + ox];
                if (bits_of(got) != bits_of(v) && wrong++ < 5)
                    ADD_FAILURE() << "output " << o << " at (" << ox << ", " << oy << "): " << got << ", want " << v;
            }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FewInputs,
                         ::testing::Combine(::testing::ValuesIn(cases),
                                            ::testing::Values(nn::ops::Isa::plain, nn::ops::Isa::avx2,
                                                              nn::ops::Isa::avx512),
                                            ::testing::Values(1, 3)),
                         [](const auto& param_info) {
                             return std::string(std::get<0>(param_info.param).name) + "_" +
                                    nn::ops::isa_name(std::get<1>(param_info.param)) + "_" +
                                    std::to_string(std::get<2>(param_info.param)) + "threads";
                         });

// Layers outside what the kernel takes go to the packed product.
TEST(FewInputs, LeavesOtherLayersToTheProduct)
{
    nn::ops::ConvGeometry g;
    g.kernel_w = g.kernel_h = 3;
    g.in_w = g.in_h = 32;
    g.out_w = g.out_h = 32;
    g.pads.left = g.pads.right = g.pads.top = g.pads.bottom = 1;
    EXPECT_FALSE(nn::ops::few_inputs_applies(g, 16));
    g.stride_w = g.stride_h = 3;
    g.out_w = g.out_h = 11;
    EXPECT_FALSE(nn::ops::few_inputs_applies(g, 3));
    g.stride_w = g.stride_h = 1;
    g.out_w = g.out_h = 4;
    EXPECT_FALSE(nn::ops::few_inputs_applies(g, 3));
}

} // namespace
