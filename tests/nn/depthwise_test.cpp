// Tests of the depthwise kernels against a direct sum written out here: every kernel size and
// stride with its own loops, odd and even widths (partial last vectors), planes narrower and
// shorter than the kernel, symmetric, asymmetric and non-zero padding, every fused activation,
// one and several threads, on every instruction set this processor runs. The input channels
// sit between channels of NaN and the output channels between channels of a marker value, so
// a read past a plane's edge or a write past an output plane shows.
#include "nn/ops/depthwise.h"

#include "isa_printing.h"
#include "nn/ops/cpu_dispatch.h"
#include "tests/nn/float_bits.h"
#include "window_case.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using nn_test::bits_of;

using DepthwiseCase = nn_test::WindowCase;

struct ActivationCase
{
    const char* name;
    int type;
    // The meaning depends on type: a is the negative slope for LeakyReLU, a and b are the lower
    // and upper bounds for Clip, and the slope and offset of the gate for HardSwish. The other
    // types ignore both.
    float a, b;
};

const ActivationCase activations[] = {
    {"none", nn::Activation::None, 0.f, 0.f},
    {"relu", nn::Activation::ReLU, 0.f, 0.f},
    {"leaky", nn::Activation::LeakyReLU, 0.1f, 0.f},
    {"clip", nn::Activation::Clip, -0.5f, 0.75f},
    {"sigmoid", nn::Activation::Sigmoid, 0.f, 0.f},
    {"mish", nn::Activation::Mish, 0.f, 0.f},
    {"hard_swish", nn::Activation::HardSwish, 1.f / 6.f, 0.5f},
};

// The activations as the format defines them, in double precision.
double activate(const ActivationCase& a, double v)
{
    // None takes the default branch and returns v unchanged. So would a type added to the table
    // without a case here, and its comparison would then be against the identity.
    switch (a.type) {
    case nn::Activation::ReLU:
        return v > 0 ? v : 0;
    case nn::Activation::LeakyReLU:
        return v > 0 ? v : v * a.a;
    case nn::Activation::Clip:
        return std::min(std::max(v, double(a.a)), double(a.b));
    case nn::Activation::Sigmoid:
        return 1 / (1 + std::exp(-v));
    case nn::Activation::Mish:
        // log1p keeps its precision when exp(v) is tiny, where log(1 + exp(v)) would round to zero
        // for very negative v.
        return v * std::tanh(std::log1p(std::exp(v)));
    case nn::Activation::HardSwish:
        // With a = 1/6 and b = 0.5 the gate is 0 at v = -3 and 1 at v = 3, so v = 1 gives 1 *
        // 0.6667 and v = -4 gives 0.
        return v * std::min(std::max(v * a.a + a.b, 0.0), 1.0);
    default:
        return v;
    }
}

class DepthwiseKernels : public ::testing::TestWithParam<std::tuple<DepthwiseCase, nn::ops::Isa>>
{
protected:
    // Runs after a failed assertion or a skip in the body as well, so a forced set cannot leak
    // into the next test.
    void TearDown() override { nn::ops::clear_forced_isa(); }
};

TEST_P(DepthwiseKernels, MatchTheDirectSum)
{
    const DepthwiseCase& c = std::get<0>(GetParam());
    const nn::ops::Isa isa = std::get<1>(GetParam());
    if (!nn::ops::force_isa(isa))
        GTEST_SKIP() << "this processor does not run " << nn::ops::isa_name(isa);

    const nn::ops::ConvGeometry g = nn_test::geometry(c);
    ASSERT_GT(g.out_w, 0);
    ASSERT_GT(g.out_h, 0);

    std::mt19937 rng(5);
    std::normal_distribution<float> normal;
    // Channels of NaN around the input, and NaN in the gaps between its planes.
    nn::Mat padded_in(c.in_w, c.in_h, c.channels + 2);
    for (size_t i = 0; i < padded_in.cstep * size_t(padded_in.c); i++)
        padded_in.data()[i] = std::numeric_limits<float>::quiet_NaN();
    nn::Mat in = padded_in.outer_range(1, c.channels);
    for (int q = 0; q < c.channels; q++)
        for (size_t i = 0; i < in.plane_size(); i++)
            in.channel(q)[i] = normal(rng);
    const int taps = c.kernel * c.kernel;
    std::vector<float> weights(size_t(c.channels) * taps), bias(size_t(c.channels));
    for (float& v : weights)
        v = normal(rng);
    for (float& v : bias)
        v = normal(rng);

    const float marker = -777.f;
    for (const ActivationCase& a : activations) {
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::string(a.name) + ", " + std::to_string(threads) + " threads");
            nn::Mat padded_out(g.out_w, g.out_h, c.channels + 2);
            for (size_t i = 0; i < padded_out.cstep * size_t(padded_out.c); i++)
                padded_out.data()[i] = marker;
            nn::Mat out = padded_out.outer_range(1, c.channels);
            nn::Activation act;
            act.type = a.type;
            act.a = a.a;
            act.b = a.b;
            nn::ops::depthwise_conv(in, g, weights.data(), bias.data(), act, out, threads);

            for (size_t i = 0; i < padded_out.cstep; i++) {
                ASSERT_EQ(padded_out.channel(0)[i], marker) << "written before the first channel";
                ASSERT_EQ(padded_out.channel(c.channels + 1)[i], marker) << "written after the last channel";
            }
            for (int q = 0; q < c.channels; q++) {
                for (size_t i = out.plane_size(); i < out.cstep; i++)
                    ASSERT_EQ(out.channel(q)[i], marker) << "written into the gap after channel " << q;
                const float* w = weights.data() + size_t(q) * taps;
                for (int oy = 0; oy < g.out_h; oy++)
                    for (int ox = 0; ox < g.out_w; ox++) {
                        double sum = bias[size_t(q)];
                        double magnitude = std::fabs(sum);
                        for (int ky = 0; ky < c.kernel; ky++)
                            for (int kx = 0; kx < c.kernel; kx++) {
                                const int iy = oy * c.stride - c.pad_top + ky;
                                const int ix = ox * c.stride - c.pad_left + kx;
                                const bool inside = iy >= 0 && iy < c.in_h && ix >= 0 && ix < c.in_w;
                                const double x = inside ? in.channel(q)[size_t(iy) * c.in_w + ix] : double(c.pad_value);
                                sum += x * w[ky * c.kernel + kx];
                                magnitude += std::fabs(x * w[ky * c.kernel + kx]);
                            }
                        const double expected = activate(a, sum);
                        const float got = out.channel(q)[size_t(oy) * g.out_w + ox];
                        ASSERT_NEAR(got, expected, 1e-5 * (1 + magnitude))
                            << "channel " << q << " at " << ox << "," << oy;
                    }
            }
        }
    }
}

// On the sets with fused multiply-adds every vector kernel sums an output the same way: each
// kernel row on its own (the first row onto the bias), one multiply-add per tap in column
// order, then the rows in order. Written out here in single precision, that order gives the
// kernels' bits exactly, whichever kernel a plane's shape picks.
class DepthwiseRowOrder : public DepthwiseKernels
{
};

TEST_P(DepthwiseRowOrder, SameBitsAsTheRowOrder)
{
    const DepthwiseCase& c = std::get<0>(GetParam());
    const nn::ops::Isa isa = std::get<1>(GetParam());
    if (!nn::ops::force_isa(isa))
        GTEST_SKIP() << "this processor does not run " << nn::ops::isa_name(isa);

    const nn::ops::ConvGeometry g = nn_test::geometry(c);
    std::mt19937 rng(11);
    std::normal_distribution<float> normal;
    nn::Mat in(c.in_w, c.in_h, c.channels);
    for (int q = 0; q < c.channels; q++)
        for (size_t i = 0; i < in.plane_size(); i++)
            in.channel(q)[i] = normal(rng);
    const int k = c.kernel;
    std::vector<float> weights(size_t(c.channels) * k * k), bias(size_t(c.channels));
    for (float& v : weights)
        v = normal(rng);
    for (float& v : bias)
        v = normal(rng);

    for (const ActivationCase& a : activations) {
        if (a.type != nn::Activation::None && a.type != nn::Activation::ReLU && a.type != nn::Activation::Clip)
            continue;
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(a.name) + ", " + std::to_string(threads) + " threads");
            nn::Mat out(g.out_w, g.out_h, c.channels);
            nn::Activation act;
            act.type = a.type;
            act.a = a.a;
            act.b = a.b;
            nn::ops::depthwise_conv(in, g, weights.data(), bias.data(), act, out, threads);
            for (int q = 0; q < c.channels; q++) {
                const float* w = weights.data() + size_t(q) * k * k;
                for (int oy = 0; oy < g.out_h; oy++)
                    for (int ox = 0; ox < g.out_w; ox++) {
                        float sum = 0.f;
                        for (int ky = 0; ky < k; ky++) {
                            float part = 0.f;
                            for (int kx = 0; kx < k; kx++) {
                                const int iy = oy * c.stride - c.pad_top + ky;
                                const int ix = ox * c.stride - c.pad_left + kx;
                                const bool inside = iy >= 0 && iy < c.in_h && ix >= 0 && ix < c.in_w;
                                const float x = inside ? in.channel(q)[size_t(iy) * c.in_w + ix] : c.pad_value;
                                const float wx = w[ky * k + kx];
                                if (kx == 0)
                                    part = ky == 0 ? std::fma(x, wx, bias[size_t(q)]) : x * wx;
                                else
                                    part = std::fma(x, wx, part);
                            }
                            sum = ky == 0 ? part : sum + part;
                        }
                        // As the vector instructions compare: max(a, b) = a > b ? a : b.
                        if (a.type == nn::Activation::ReLU)
                            sum = 0.f > sum ? 0.f : sum;
                        else if (a.type == nn::Activation::Clip) {
                            sum = a.a > sum ? a.a : sum;
                            sum = a.b < sum ? a.b : sum;
                        }
                        const float got = out.channel(q)[size_t(oy) * g.out_w + ox];
                        ASSERT_EQ(bits_of(got), bits_of(sum))
                            << "channel " << q << " at " << ox << "," << oy << ": " << got << " against " << sum;
                    }
            }
        }
    }
}

// Widths are chosen around the vector widths (4, 8, 16 lanes; stride 2 reads twice as many
// columns): planes with inner vectors on every set, odd and even widths, last vectors with a
// single lane, planes narrower or shorter than the kernel, and pads wider than the kernel.
const DepthwiseCase depthwise_cases[] = {
    {"k3s1_pad1_wide", 50, 9, 3, 3, 1, 1, 1, 1, 1, 0.f},
    {"k3s1_pad1_seven", 7, 7, 5, 3, 1, 1, 1, 1, 1, 0.f},
    {"k3s1_seven_many", 7, 7, 19, 3, 1, 1, 1, 1, 1, 0.f},
    {"k3s1_seven_pad_value", 7, 7, 3, 3, 1, 1, 1, 1, 1, 0.5f},
    {"k3s1_seven_asymmetric", 7, 7, 3, 3, 1, 0, 2, 2, 0, 0.f},
    {"k3s1_seven_no_pad", 7, 7, 3, 3, 1, 0, 0, 0, 0, 0.f},
    {"k3s1_seven_by_six", 7, 6, 3, 3, 1, 1, 1, 1, 1, 0.f},
    {"k3s1_fourteen", 14, 14, 17, 3, 1, 1, 1, 1, 1, 0.f},
    {"k3s1_fourteen_pad_value", 14, 14, 2, 3, 1, 1, 1, 1, 1, -0.75f},
    {"k3s1_one_pixel", 1, 1, 3, 3, 1, 1, 1, 1, 1, 0.f},
    {"k3s1_no_pad_odd", 35, 5, 2, 3, 1, 0, 0, 0, 0, 0.f},
    {"k3s1_one_lane_tail", 17, 4, 2, 3, 1, 1, 1, 1, 1, 0.f},
    {"k3s1_asymmetric", 40, 6, 2, 3, 1, 0, 2, 2, 0, 0.f},
    {"k3s1_pad_value", 20, 6, 2, 3, 1, 1, 1, 1, 1, 0.5f},
    {"k3s1_tiny", 2, 2, 3, 3, 1, 1, 1, 1, 1, 0.f},
    {"k3s1_pads_wider_than_plane", 3, 2, 2, 3, 1, 4, 4, 3, 3, 0.25f},
    {"k3s1_many_vectors", 100, 3, 2, 3, 1, 1, 1, 1, 1, 0.f},
    {"k3s2_pad1_odd", 57, 11, 3, 3, 2, 1, 1, 1, 1, 0.f},
    {"k3s2_pad1_even", 56, 8, 3, 3, 2, 1, 1, 1, 1, 0.f},
    {"k3s2_asymmetric", 64, 7, 2, 3, 2, 0, 1, 0, 1, 0.f},
    {"k3s2_fourteen", 14, 14, 4, 3, 2, 1, 1, 1, 1, 0.f},
    {"k3s2_one_pixel", 1, 1, 3, 3, 2, 1, 1, 1, 1, 0.f},
    {"k3s2_pad_value", 23, 9, 2, 3, 2, 1, 1, 1, 1, -1.5f},
    {"k5s1_pad2", 30, 6, 3, 5, 1, 2, 2, 2, 2, 0.f},
    {"k5s1_fourteen", 14, 14, 3, 5, 1, 2, 2, 2, 2, 0.f},
    {"k5s1_tiny", 3, 4, 2, 5, 1, 2, 2, 2, 2, 0.f},
    {"k5s1_seven", 7, 7, 17, 5, 1, 2, 2, 2, 2, 0.f},
    {"k5s2_fourteen", 14, 14, 3, 5, 2, 2, 2, 2, 2, 0.f},
    {"k5s2_pad2_odd", 45, 9, 2, 5, 2, 2, 2, 2, 2, 0.f},
    {"k5s2_pad2_even", 28, 28, 2, 5, 2, 2, 2, 2, 2, 0.f},
    {"k5s2_asymmetric", 20, 10, 2, 5, 2, 1, 2, 1, 2, 0.f},
    {"k5s2_pad_value", 17, 9, 2, 5, 2, 2, 2, 2, 2, -1.25f},
    {"k5s2_tiny", 2, 3, 2, 5, 2, 2, 2, 2, 2, 0.f},
    {"k7s1_pad3", 19, 5, 2, 7, 1, 3, 3, 3, 3, 0.f},
    {"k7s2_pad3", 23, 9, 2, 7, 2, 3, 3, 3, 3, 0.f},
    // Shapes without a vector kernel of their own.
    {"k4s1_plain_loop", 12, 6, 2, 4, 1, 1, 2, 1, 2, 0.f},
    {"k3s3_plain_loop", 16, 10, 2, 3, 3, 1, 1, 1, 1, 0.5f},
};

// The shapes with a vector kernel of their own, whose summation order the row-order test
// writes out.
std::vector<DepthwiseCase> vector_kernel_cases()
{
    std::vector<DepthwiseCase> picked;
    for (const DepthwiseCase& c : depthwise_cases)
        if ((c.kernel == 3 || c.kernel == 5 || c.kernel == 7) && c.stride <= 2)
            picked.push_back(c);
    return picked;
}

std::string case_and_isa(const ::testing::TestParamInfo<DepthwiseKernels::ParamType>& param_info)
{
    return std::string(std::get<0>(param_info.param).name) + "_" + nn::ops::isa_name(std::get<1>(param_info.param));
}

INSTANTIATE_TEST_SUITE_P(Table, DepthwiseKernels,
                         ::testing::Combine(::testing::ValuesIn(depthwise_cases),
                                            ::testing::Values(nn::ops::Isa::plain, nn::ops::Isa::avx2,
                                                              nn::ops::Isa::avx512)),
                         case_and_isa);

// The sets with fused multiply-adds only: the baseline multiplies and adds separately.
INSTANTIATE_TEST_SUITE_P(Table, DepthwiseRowOrder,
                         ::testing::Combine(::testing::ValuesIn(vector_kernel_cases()),
                                            ::testing::Values(nn::ops::Isa::avx2, nn::ops::Isa::avx512)),
                         case_and_isa);

} // namespace
