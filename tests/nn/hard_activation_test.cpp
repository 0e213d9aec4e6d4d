// HardSwish and HardSigmoid on every instruction set this processor runs, into a fresh tensor
// and in place: every value bit for bit against the formula written out here, on widths around
// the vector sizes (so that every loop's remainder runs), and on the values where a loop could
// part from it: NaN, both infinities, both zeros, the breakpoints, the bounds the layer derives
// from alpha and beta and their float neighbours, subnormals and the largest floats.
#include "isa_printing.h"
#include "nn/layer.h"
#include "nn/mat.h"
#include "nn/ops/cpu_dispatch.h"
#include "nn/option.h"
#include "nn/param_dict.h"
#include "tests/nn/float_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using nn_test::bits_of;

struct HardCase
{
    const char* name;
    const char* type;
    float alpha;
    float beta;
};

void PrintTo(const HardCase& c, std::ostream* os)
{
    *os << c.name;
}

// The layers' formulas, one rounding per operation (this file is built for the baseline set,
// which has no fused multiply-add to merge them).
float hard_sigmoid_formula(float x, float a, float b)
{
    const float lower = -b / a;
    const float upper = lower + 1.f / a;
    if (x < lower)
        return 0.f;
    if (x > upper)
        return 1.f;
    return x * a + b;
}

float hard_swish_formula(float x, float a, float b)
{
    const float lower = -b / a;
    const float upper = lower + 1.f / a;
    if (x < lower)
        return 0.f;
    if (x > upper)
        return x;
    return x * (x * a + b);
}

// The special values first, then a ramp across both bounds.
std::vector<float> inputs(size_t count, float a, float b)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float lower = -b / a;
    const float upper = lower + 1.f / a;
    const std::vector<float> special = {std::numeric_limits<float>::quiet_NaN(),
                                        -std::numeric_limits<float>::quiet_NaN(),
                                        inf,
                                        -inf,
                                        0.f,
                                        -0.f,
                                        -3.f,
                                        3.f,
                                        std::nextafter(-3.f, 0.f),
                                        std::nextafter(-3.f, -inf),
                                        std::nextafter(3.f, 0.f),
                                        std::nextafter(3.f, inf),
                                        lower,
                                        upper,
                                        std::nextafter(lower, inf),
                                        std::nextafter(lower, -inf),
                                        std::nextafter(upper, inf),
                                        std::nextafter(upper, -inf),
                                        FLT_MAX,
                                        -FLT_MAX,
                                        FLT_MIN,
                                        -FLT_MIN,
                                        std::numeric_limits<float>::denorm_min(),
                                        -std::numeric_limits<float>::denorm_min(),
                                        1e20f,
                                        -1e20f};
    std::vector<float> v(count);
    for (size_t i = 0; i < count; i++)
        v[i] = i < special.size() ? special[i] : -4.f + 8.f * float(i) / float(count);
    return v;
}

class HardActivation : public ::testing::TestWithParam<std::tuple<HardCase, nn::ops::Isa>>
{
protected:
    void TearDown() override { nn::ops::clear_forced_isa(); }
};

TEST_P(HardActivation, EveryValueMatchesTheFormulaBitForBit)
{
    const HardCase& c = std::get<0>(GetParam());
    const nn::ops::Isa isa = std::get<1>(GetParam());
    if (!nn::ops::force_isa(isa))
        GTEST_SKIP() << "this processor does not run " << nn::ops::isa_name(isa);
    std::unique_ptr<nn::Layer> layer = nn::create_layer(c.type);
    ASSERT_TRUE(layer);
    nn::ParamDict pd;
    pd.set_float(0, c.alpha);
    pd.set_float(1, c.beta);
    nn::Status s = layer->load_param(pd);
    ASSERT_TRUE(s) << s.message();
    const bool swish = std::string(c.type) == "HardSwish";
    const nn::Option opt;

    // Widths below, at and beyond the 4, 8 and 16 lanes, a 7 x 7 plane, and two channels so
    // that each channel's loop starts on its own.
    for (const int w : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 26, 31, 33, 49, 63, 65, 100}) {
        for (const bool in_place : {false, true}) {
            SCOPED_TRACE("width " + std::to_string(w) + (in_place ? ", in place" : ", into a new tensor"));
            const int channels = 2;
            nn::Mat in(w, 1, channels);
            std::vector<std::vector<float>> given;
            for (int q = 0; q < channels; q++) {
                given.push_back(inputs(size_t(w), c.alpha, c.beta));
                if (q == 1)
                    std::reverse(given.back().begin(), given.back().end());
                std::memcpy(in.channel(q), given.back().data(), size_t(w) * sizeof(float));
            }
            std::vector<nn::Mat> bottoms = {in};
            std::vector<nn::Mat> tops(1);
            if (in_place)
                tops[0] = in;
            s = layer->forward(bottoms, tops, opt);
            ASSERT_TRUE(s) << s.message();
            ASSERT_EQ(tops[0].w, w);
            EXPECT_EQ(tops[0].same_storage(in), in_place);
            for (int q = 0; q < channels; q++)
                for (int i = 0; i < w; i++) {
                    const float x = given[size_t(q)][size_t(i)];
                    const float want =
                        swish ? hard_swish_formula(x, c.alpha, c.beta) : hard_sigmoid_formula(x, c.alpha, c.beta);
                    const float got = tops[0].channel(q)[i];
                    if (std::isnan(want))
                        EXPECT_TRUE(std::isnan(got)) << "channel " << q << " value " << i << " (" << x << ")";
                    else
                        EXPECT_EQ(bits_of(got), bits_of(want))
                            << "channel " << q << " value " << i << " (" << x << "): got " << got << ", want " << want;
                }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, HardActivation,
    ::testing::Combine(::testing::Values(HardCase{"hard_swish_one_sixth", "HardSwish", 0.166666672f, 0.5f},
                                         HardCase{"hard_swish_defaults", "HardSwish", 0.2f, 0.5f},
                                         HardCase{"hard_swish_narrow", "HardSwish", 0.5f, 0.25f},
                                         HardCase{"hard_sigmoid_one_sixth", "HardSigmoid", 0.166666672f, 0.5f},
                                         HardCase{"hard_sigmoid_defaults", "HardSigmoid", 0.2f, 0.5f},
                                         HardCase{"hard_sigmoid_narrow", "HardSigmoid", 0.5f, 0.25f}),
                       ::testing::Values(nn::ops::Isa::plain, nn::ops::Isa::avx2, nn::ops::Isa::avx512)));

} // namespace
