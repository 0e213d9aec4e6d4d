// Tests of im2col against the window formula written out here, value for value: row widths
// around the vector sizes (1, 15, 16, 17, 31, 33, 65), strides 1, 2 and 3, padding on either
// side and wider than the plane, a pad value, column ranges that start and end inside a row,
// and rows written at a stride wider than their length; on every instruction set this
// processor runs (AVX-512 has its own build, with a wider stride-2 gather).
#include "nn/ops/im2col.h"

#include "isa_printing.h"
#include "nn/ops/cpu_dispatch.h"
#include "window_case.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using Im2colCase = nn_test::WindowCase;

class Im2colRows : public ::testing::TestWithParam<std::tuple<Im2colCase, nn::ops::Isa>>
{
};

TEST_P(Im2colRows, MatchTheWindowFormula)
{
    const Im2colCase& c = std::get<0>(GetParam());
    const nn::ops::Isa isa = std::get<1>(GetParam());
    if (!nn::ops::force_isa(isa))
        GTEST_SKIP() << "this processor does not run " << nn::ops::isa_name(isa);
    nn::Mat in(c.in_w, c.in_h, c.channels);
    for (int q = 0; q < c.channels; q++)
        for (size_t i = 0; i < in.plane_size(); i++)
            in.channel(q)[i] = float(q * 1000 + int(i)) + 0.25f;
    const nn::ops::ConvGeometry g = nn_test::geometry(c);
    const int n = g.out_w * g.out_h;
    const int rows = c.channels * c.kernel * c.kernel;
    // The whole range, and one that starts and ends inside output rows.
    const int ranges[2][2] = {{0, n}, {g.out_w / 2 + 1, n - g.out_w / 3 - 1}};
    for (const auto& range : ranges) {
        const int n0 = range[0];
        const int n1 = range[1];
        if (n0 >= n1)
            continue;
        const size_t stride = size_t(n1 - n0) + 3;
        const float untouched = -777.f;
        std::vector<float> columns(size_t(rows) * stride, untouched);
        nn::ops::im2col(in, 0, c.channels, g, n0, n1, columns.data(), stride);
        for (int q = 0; q < c.channels; q++)
            for (int ky = 0; ky < c.kernel; ky++)
                for (int kx = 0; kx < c.kernel; kx++) {
                    const int r = (q * c.kernel + ky) * c.kernel + kx;
                    for (int t = 0; t < n1 - n0; t++) {
                        const int oy = (n0 + t) / g.out_w;
                        const int ox = (n0 + t) % g.out_w;
                        const int iy = oy * c.stride + ky - c.pad_top;
                        const int ix = ox * c.stride + kx - c.pad_left;
                        const bool inside = iy >= 0 && iy < c.in_h && ix >= 0 && ix < c.in_w;
                        const float want = inside ? in.channel(q)[size_t(iy) * c.in_w + ix] : c.pad_value;
                        ASSERT_EQ(columns[size_t(r) * stride + t], want)
                            << "range " << n0 << ".." << n1 << " row " << r << " column " << t;
                    }
                    for (size_t t = size_t(n1 - n0); t < stride; t++)
                        ASSERT_EQ(columns[size_t(r) * stride + t], untouched) << "written past row " << r;
                }
    }
    nn::ops::clear_forced_isa();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Im2colRows,
    ::testing::Combine(::testing::Values(Im2colCase{"k3s1_pad1_w17", 17, 5, 2, 3, 1, 1, 1, 1, 1, 0.f},
                                         Im2colCase{"k3s1_w1", 1, 3, 2, 3, 1, 1, 1, 1, 1, 0.f},
                                         Im2colCase{"k3s2_pad1_w15", 15, 7, 2, 3, 2, 1, 1, 1, 1, 0.f},
                                         Im2colCase{"k3s2_pad1_w16", 16, 6, 2, 3, 2, 1, 1, 1, 1, 0.f},
                                         Im2colCase{"k3s2_pad1_w31", 31, 5, 2, 3, 2, 1, 1, 1, 1, 0.5f},
                                         Im2colCase{"k3s2_no_pad_w33", 33, 5, 3, 3, 2, 0, 0, 0, 0, 0.f},
                                         Im2colCase{"k3s2_pad1_w65", 65, 4, 2, 3, 2, 1, 1, 1, 1, 0.f},
                                         Im2colCase{"k3s2_uneven_w66", 66, 5, 1, 3, 2, 0, 2, 2, 0, -1.f},
                                         Im2colCase{"k7s2_pad3_w70", 70, 9, 1, 7, 2, 3, 3, 3, 3, 0.f},
                                         Im2colCase{"k3s2_pads_wider_than_plane", 2, 2, 1, 3, 2, 4, 4, 3, 3, 0.25f},
                                         Im2colCase{"k3s3_w40", 40, 7, 2, 3, 3, 1, 1, 1, 1, 0.f}),
                       ::testing::Values(nn::ops::Isa::plain, nn::ops::Isa::avx2, nn::ops::Isa::avx512)),
    [](const ::testing::TestParamInfo<Im2colRows::ParamType>& param_info) {
        return std::string(std::get<0>(param_info.param).name) + "_" + nn::ops::isa_name(std::get<1>(param_info.param));
    });

} // namespace
