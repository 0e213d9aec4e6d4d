// Tests of each Winograd tile size against the convolution formula evaluated in double
// precision: tile remainders, odd plane sizes, 1 x 1 and 2 x 2 planes, uneven padding, a pad
// value, channel counts that are not multiples of the product's blocks, rows of tiles that
// cross the product's panels, several blocks of tiles, fused and separate activations; on
// every instruction set this processor runs and on one and several threads.
#include "isa_printing.h"
#include "nn/ops/conv_params.h"
#include "nn/ops/cpu_dispatch.h"
#include "nn/ops/winograd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct WinogradCase
{
    const char* name;
    int in_w, in_h, in_c, out_c;
    int pad_left, pad_right, pad_top, pad_bottom;
    float pad_value;
    int activation; // the format's activation type: 0 none, 1 ReLU, 2 leaky ReLU
};

// Failure messages show the case's name, not the struct's bytes.
void PrintTo(const WinogradCase& c, std::ostream* os)
{
    *os << c.name;
}

// Rounding error allowed per tile size, relative to the sum of the magnitudes of the terms of
// each output value (a few times the worst seen on these cases). The larger tiles' transforms
// multiply by up to 32 and add more terms, so they round more; a wrong coefficient or a
// misplaced tile gives errors near 1.
double tolerance(int tile)
{
    return tile == 2 ? 5e-7 : tile == 4 ? 5e-6 : 2e-5;
}

using Param = std::tuple<WinogradCase, int, nn::ops::Isa, int>; // case, tile, instruction set, threads

std::string param_name(const Param& p)
{
    return std::string(std::get<0>(p).name) + "_F" + std::to_string(std::get<1>(p)) + "_" +
           nn::ops::isa_name(std::get<2>(p)) + "_threads" + std::to_string(std::get<3>(p));
}

class WinogradTiles : public ::testing::TestWithParam<Param>
{
};

TEST_P(WinogradTiles, MatchTheFormula)
{
    const WinogradCase& c = std::get<0>(GetParam());
    const int tile = std::get<1>(GetParam());
    const nn::ops::Isa isa = std::get<2>(GetParam());
    const int threads = std::get<3>(GetParam());
    if (!nn::ops::force_isa(isa))
        GTEST_SKIP() << "this processor cannot run the " << nn::ops::isa_name(isa) << " loops";

    std::mt19937 rng(5);
    std::normal_distribution<float> normal;
    const size_t plane = size_t(c.in_w) * c.in_h;
    std::vector<float> x(plane * c.in_c), w(size_t(c.out_c) * c.in_c * 9), bias(size_t(c.out_c));
    for (float& v : x)
        v = normal(rng);
    for (float& v : w)
        v = normal(rng);
    for (float& v : bias)
        v = normal(rng);

    nn::ops::ConvParams p;
    p.num_output = c.out_c;
    p.kernel_w = p.kernel_h = 3;
    p.pads = {c.pad_left, c.pad_right, c.pad_top, c.pad_bottom};
    p.pad_value = c.pad_value;
    p.activation.type = c.activation;
    p.activation.a = 0.1f;
    nn::ops::ConvGeometry g;
    ASSERT_TRUE(nn::ops::conv_geometry(p, 3, 3, c.in_w, c.in_h, g));

    nn::Mat in(c.in_w, c.in_h, c.in_c);
    for (int ch = 0; ch < c.in_c; ch++)
        std::copy(x.begin() + ch * plane, x.begin() + (ch + 1) * plane, in.channel(ch));
    nn::ops::WinogradWeights weights;
    nn::ops::winograd_transform(w.data(), c.out_c, c.in_c, weights, {tile});
    nn::Mat out(g.out_w, g.out_h, c.out_c);
    nn::ops::winograd_conv(in, g, weights, tile, bias.data(), p.activation, out, threads);
    nn::ops::clear_forced_isa();

    for (int o = 0; o < c.out_c; o++)
        for (int i = 0; i < g.out_h; i++)
            for (int j = 0; j < g.out_w; j++) {
                double sum = bias[size_t(o)], magnitude = std::fabs(bias[size_t(o)]);
                for (int q = 0; q < c.in_c; q++)
                    for (int ky = 0; ky < 3; ky++)
                        for (int kx = 0; kx < 3; kx++) {
                            const int yy = i + ky - c.pad_top;
                            const int xx = j + kx - c.pad_left;
                            const bool inside = yy >= 0 && yy < c.in_h && xx >= 0 && xx < c.in_w;
                            const double xv = inside ? x[q * plane + size_t(yy) * c.in_w + xx] : c.pad_value;
                            const double term = xv * w[((size_t(o) * c.in_c + q) * 3 + ky) * 3 + kx];
                            sum += term;
                            magnitude += std::fabs(term);
                        }
                if (c.activation == 1)
                    sum = sum > 0 ? sum : 0;
                else if (c.activation == 2)
                    sum = sum > 0 ? sum : sum * 0.1;
                const double got = out.channel(o)[size_t(i) * g.out_w + j];
                const double allowed = tolerance(tile) * magnitude + 1e-6;
                const double ratio = std::fabs(got - sum) / allowed;
                ASSERT_FALSE(std::isnan(got)) << "at channel " << o << " (" << j << ", " << i << ")";
                ASSERT_LE(ratio, 1.0) << "at channel " << o << " (" << j << ", " << i << "): got " << got
                                      << ", expected " << sum;
            }
}

const WinogradCase cases[] = {
    {"tile_remainders", 17, 19, 16, 24, 1, 1, 1, 1, 0.f, 1},
    {"odd_sizes_and_channels", 13, 11, 19, 21, 1, 1, 1, 1, 0.f, 0},
    {"plane_1x1", 1, 1, 16, 16, 1, 1, 1, 1, 0.f, 0},
    {"plane_2x2", 2, 2, 16, 17, 1, 1, 1, 1, 0.f, 1},
    {"no_padding", 10, 9, 16, 16, 0, 0, 0, 0, 0.f, 0},
    {"uneven_padding_and_pad_value", 12, 10, 17, 18, 2, 0, 1, 3, 0.5f, 0},
    {"long_rows_across_panels", 150, 5, 16, 16, 1, 1, 1, 1, 0.f, 1},
    {"channels_off_the_blocks", 15, 15, 37, 29, 1, 1, 1, 1, 0.f, 2},
    {"several_blocks", 40, 40, 64, 64, 1, 1, 1, 1, 0.f, 1},
};

INSTANTIATE_TEST_SUITE_P(
    Table, WinogradTiles,
    ::testing::Combine(::testing::ValuesIn(cases), ::testing::Values(2, 4, 6),
                       ::testing::Values(nn::ops::Isa::plain, nn::ops::Isa::avx2, nn::ops::Isa::avx512),
                       ::testing::Values(1, 4)),
    [](const ::testing::TestParamInfo<Param>& param_info) { return param_name(param_info.param); });

} // namespace
